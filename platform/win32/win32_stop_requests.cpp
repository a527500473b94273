// Stop requests over Windows: a console control handler (SetConsoleCtrlHandler)
// while held. Ctrl+C and Ctrl+Break are recorded as SIGINT (2), the console
// window being closed as SIGHUP (1), the user logging off or the system
// shutting down as SIGTERM (15). A pipe write to a child that the main thread
// is blocked in is cancelled (CancelSynchronousIo), so that it returns early.
// A second request while one is pending is passed on to the default handler,
// which ends the process at once.
//
// The handler runs on a thread the system starts for it. For the close,
// log-off and shut-down events the system ends the process as soon as the
// handler returns, so the handler waits there instead, and the main thread
// cleans up and ends the process itself (within the few seconds the system
// allows). Hold and release on the main thread; the handle of the thread
// that holds is read by the handler's thread and closed by the releasing
// one, so a lock keeps it open while the handler cancels with it.
#include <windows.h>

#include <atomic>

#include "platform/stop_requests.h"

namespace {

constexpr int STOP_HANG_UP = 1;    // SIGHUP
constexpr int STOP_INTERRUPT = 2;  // SIGINT
constexpr int STOP_TERMINATE = 15; // SIGTERM

std::atomic<int> stopRequest{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from the handler's thread");
int holds = 0;                  // main thread only
SRWLOCK heldThreadLock = SRWLOCK_INIT;
HANDLE heldThread = nullptr;    // the thread that holds, for cancelling its writes (under the lock)

BOOL WINAPI takeStopRequest(DWORD event) {
    int request = STOP_INTERRUPT;
    bool systemEndsUs = false;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            request = STOP_INTERRUPT;
            break;
        case CTRL_CLOSE_EVENT:
            request = STOP_HANG_UP;
            systemEndsUs = true;
            break;
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            request = STOP_TERMINATE;
            systemEndsUs = true;
            break;
        default:
            return FALSE;
    }
    int none = 0;
    if (!stopRequest.compare_exchange_strong(none, request)) return FALSE;  // the second one
    AcquireSRWLockExclusive(&heldThreadLock);
    if (heldThread != nullptr) CancelSynchronousIo(heldThread);
    ReleaseSRWLockExclusive(&heldThreadLock);
    if (systemEndsUs) Sleep(INFINITE);  // the main thread ends the process
    return TRUE;
}

}  // namespace

void platformHoldStopRequests() {
    if (holds++ > 0) return;
    stopRequest.store(0);
    HANDLE thread = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0,
                        FALSE, DUPLICATE_SAME_ACCESS) == 0)
        thread = nullptr;
    AcquireSRWLockExclusive(&heldThreadLock);
    heldThread = thread;
    ReleaseSRWLockExclusive(&heldThreadLock);
    SetConsoleCtrlHandler(takeStopRequest, TRUE);
}

void platformReleaseStopRequests() {
    if (holds == 0 || --holds > 0) return;
    SetConsoleCtrlHandler(takeStopRequest, FALSE);
    // A handler still running may be about to cancel: it sees the handle
    // taken away under the lock, never a closed one.
    AcquireSRWLockExclusive(&heldThreadLock);
    const HANDLE thread = heldThread;
    heldThread = nullptr;
    ReleaseSRWLockExclusive(&heldThreadLock);
    if (thread != nullptr) CloseHandle(thread);
}

int platformStopRequest() { return stopRequest.load(); }
