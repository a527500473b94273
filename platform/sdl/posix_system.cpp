// Counter, sleep and threads of the SDL platform, over POSIX: the counter is
// the monotonic clock in nanoseconds; threads are detached pthreads. Any
// thread.
#include <pthread.h>
#include <time.h>

#include <cerrno>

#include "platform/platform.h"

namespace {
constexpr uint64_t NANOSECONDS_PER_SECOND = 1000000000ull;

struct ThreadStart {
    void (*entry)(void*);
    void* argument;
};

void* runThread(void* start) {
    const ThreadStart s = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    s.entry(s.argument);
    return nullptr;
}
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

bool platformStartThread(void (*entry)(void*), void* argument, size_t stackBytes) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackBytes > 0) pthread_attr_setstacksize(&attributes, stackBytes);
    auto* start = new ThreadStart{entry, argument};
    pthread_t thread;
    const int result = pthread_create(&thread, &attributes, runThread, start);
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        delete start;
        return false;
    }
    return true;
}
