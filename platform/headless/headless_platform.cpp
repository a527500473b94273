// Headless platform: no window and no events. Used by the offline renderer,
// where nothing sets a tick and the event pump is never asked for an event,
// and by tests that need the core without a window.
#include <chrono>
#include <thread>

#include "platform/platform.h"

bool platformPumpOneEvent() { return false; }

uint64_t platformCounterFrequency() { return 1000000000ull; }

uint64_t platformCounter() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void platformSleepMilliseconds(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
