// Stop requests over POSIX signals: while held, SIGINT, SIGTERM and SIGHUP
// (those not ignored) run a handler that records the signal, installed
// without SA_RESTART so that a blocking write or wait it interrupts returns
// with EINTR; a second one puts the action from before the hold back and
// raises the signal again.
//
// Hold and release on the main thread; the handler runs on whichever thread
// the signal reaches and only stores one lock-free atomic.
#include <signal.h>

#include <atomic>

#include "platform/stop_requests.h"

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int STOP_SIGNAL_COUNT = sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0];

std::atomic<int> stopRequest{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

int holds = 0;
struct sigaction before[STOP_SIGNAL_COUNT];

extern "C" void recordStopRequest(int signal) {
    if (stopRequest.load(std::memory_order_relaxed) == 0) {
        stopRequest.store(signal, std::memory_order_relaxed);
        return;
    }
    // The second request: as if nothing were held (sigaction and raise are
    // safe in a handler; `before` was filled before the handler was set).
    for (int k = 0; k < STOP_SIGNAL_COUNT; ++k)
        if (STOP_SIGNALS[k] == signal) sigaction(signal, &before[k], nullptr);
    raise(signal);
}

}  // namespace

void platformHoldStopRequests() {
    if (holds++ > 0) return;
    stopRequest.store(0, std::memory_order_relaxed);
    struct sigaction record {};
    record.sa_handler = recordStopRequest;
    sigemptyset(&record.sa_mask);
    record.sa_flags = 0;  // no SA_RESTART
    for (int k = 0; k < STOP_SIGNAL_COUNT; ++k) {
        sigaction(STOP_SIGNALS[k], nullptr, &before[k]);
        if (before[k].sa_handler != SIG_IGN) sigaction(STOP_SIGNALS[k], &record, nullptr);
    }
}

void platformReleaseStopRequests() {
    if (holds == 0 || --holds > 0) return;
    for (int k = 0; k < STOP_SIGNAL_COUNT; ++k) sigaction(STOP_SIGNALS[k], &before[k], nullptr);
}

int platformStopRequest() { return stopRequest.load(std::memory_order_relaxed); }
