// Tests of the stop requests: SIGHUP, SIGINT and SIGTERM recorded while held
// (this process sends them to itself, so a failure to hold them ends the
// test), holds that nest, a second request that ends the process, a signal
// ignored before the hold that stays ignored, the actions back once released.
//
// Test thread only; the death test runs in a child process of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "platform/stop_requests.h"

namespace {

void (*actionOf(int signal))(int) {
    struct sigaction now;
    sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

TEST(StopRequests, RecordedWhileHeld) {
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        platformHoldStopRequests();
        EXPECT_EQ(platformStopRequest(), 0) << "a new hold starts afresh";
        raise(signal);  // recorded, not fatal
        EXPECT_EQ(platformStopRequest(), signal);
        platformReleaseStopRequests();
        EXPECT_EQ(platformStopRequest(), signal) << "readable after the release";
        EXPECT_EQ(actionOf(signal), SIG_DFL);
    }
}

TEST(StopRequests, HoldsNest) {
    platformHoldStopRequests();
    platformHoldStopRequests();
    raise(SIGINT);
    platformReleaseStopRequests();  // the inner hold: still held, nothing forgotten
    EXPECT_NE(actionOf(SIGINT), SIG_DFL);
    EXPECT_EQ(platformStopRequest(), SIGINT);
    platformHoldStopRequests();
    EXPECT_EQ(platformStopRequest(), SIGINT) << "only the outermost hold forgets";
    platformReleaseStopRequests();
    platformReleaseStopRequests();
    EXPECT_EQ(actionOf(SIGINT), SIG_DFL);
    platformReleaseStopRequests();  // one release too many changes nothing
    EXPECT_EQ(actionOf(SIGINT), SIG_DFL);
}

TEST(StopRequests, ASecondRequestEndsTheProcess) {
    EXPECT_EXIT(
        {
            platformHoldStopRequests();
            raise(SIGTERM);
            raise(SIGTERM);
            std::exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
}

TEST(StopRequests, AnIgnoredSignalStaysIgnored) {
    signal(SIGHUP, SIG_IGN);  // as under nohup
    platformHoldStopRequests();
    raise(SIGHUP);
    EXPECT_EQ(platformStopRequest(), 0);
    platformReleaseStopRequests();
    EXPECT_EQ(actionOf(SIGHUP), SIG_IGN);
    signal(SIGHUP, SIG_DFL);
}

}  // namespace
