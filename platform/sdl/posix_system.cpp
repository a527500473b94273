// Counter and sleep of the SDL platform, over POSIX: the counter is the
// monotonic clock in nanoseconds (threads: platform/posix/). Any thread.
#include <time.h>

#include <cerrno>

#include "platform/platform.h"

namespace {
constexpr uint64_t NANOSECONDS_PER_SECOND = 1000000000ull;

}  // namespace

uint64_t platformCounterFrequency() { return NANOSECONDS_PER_SECOND; }

uint64_t platformCounter() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND +
           static_cast<uint64_t>(now.tv_nsec);
}

void platformSleepMilliseconds(uint32_t milliseconds) {
    timespec wait;
    wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

