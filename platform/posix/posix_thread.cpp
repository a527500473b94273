// Threads for both platforms (the players' and the headless one): detached
// POSIX threads with a chosen stack size. Any thread may start one.
#include <pthread.h>

#include "platform/platform.h"

namespace {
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

bool platformStartThread(void (*entry)(void*), void* argument, size_t stackBytes) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackBytes > 0 && pthread_attr_setstacksize(&attributes, stackBytes) != 0) {
        // A size the system refuses (below its minimum): the default stack
        // serves as long as it is at least as large, otherwise no thread.
        size_t defaultBytes = 0;
        if (pthread_attr_getstacksize(&attributes, &defaultBytes) != 0 || defaultBytes < stackBytes) {
            pthread_attr_destroy(&attributes);
            return false;
        }
    }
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
