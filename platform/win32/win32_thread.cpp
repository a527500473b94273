// Threads for both Windows platforms (the players' and the headless one):
// detached threads from CreateThread with a chosen stack reserve. Any thread
// may start one.
#include <windows.h>

#include "platform/platform.h"

namespace {
struct ThreadStart {
    void (*entry)(void*);
    void* argument;
};

DWORD WINAPI runThread(LPVOID start) {
    const ThreadStart s = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    s.entry(s.argument);
    return 0;
}
}  // namespace

bool platformStartThread(void (*entry)(void*), void* argument, size_t stackBytes) {
    auto* start = new ThreadStart{entry, argument};
    // The size is the stack's reserve (address space), not memory committed
    // up front; 0 takes the executable's default.
    const HANDLE thread = CreateThread(nullptr, stackBytes, runThread, start,
                                       stackBytes > 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0,
                                       nullptr);
    if (thread == nullptr) {
        delete start;
        return false;
    }
    CloseHandle(thread);  // detached: nobody waits for it
    return true;
}
