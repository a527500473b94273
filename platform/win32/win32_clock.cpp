// Counter and sleep of the Windows player: the performance counter, and
// Sleep with the system timer at its finest period (1 ms) so that a sleep of
// 1 ms does not last a whole default timer tick of about 15.6 ms. Any
// thread. (The headless platform keeps its own scripted counter.)
#include <windows.h>

#include "platform/platform.h"

namespace {
// Asked for once, for the life of the process; Windows gives the period
// back when the process ends.
void useFineTimer() {
    static const bool asked = [] {
        timeBeginPeriod(1);
        return true;
    }();
    (void)asked;
}
}  // namespace

uint64_t platformCounterFrequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);  // never fails on Windows XP and later
    return static_cast<uint64_t>(frequency.QuadPart);
}

uint64_t platformCounter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart);
}

void platformSleepMilliseconds(uint32_t milliseconds) {
    useFineTimer();
    Sleep(milliseconds);
}
