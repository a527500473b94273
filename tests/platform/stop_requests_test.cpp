// Tests of the stop requests: SIGHUP, SIGINT and SIGTERM recorded while held
// (this process sends them to itself, so a failure to hold them ends the
// test), holds that nest, and the actions back once released.
//
// Test thread only.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/stop_requests.h"

namespace {

TEST(StopRequests, RecordedWhileHeldAndNested) {
    platformHoldStopRequests();
    EXPECT_EQ(platformStopRequest(), 0);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        raise(signal);  // recorded, not fatal
        EXPECT_EQ(platformStopRequest(), signal);
    }
    // An inner hold neither forgets nor, released, lets signals through.
    platformHoldStopRequests();
    EXPECT_EQ(platformStopRequest(), SIGTERM);
    platformReleaseStopRequests();
    raise(SIGINT);
    EXPECT_EQ(platformStopRequest(), SIGINT);
    platformReleaseStopRequests();
    EXPECT_EQ(platformStopRequest(), SIGINT) << "readable after the release";
    struct sigaction after;
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
    // A new hold starts afresh.
    platformHoldStopRequests();
    EXPECT_EQ(platformStopRequest(), 0);
    platformReleaseStopRequests();
}

}  // namespace
