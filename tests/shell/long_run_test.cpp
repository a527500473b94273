// Long playback runs in simulated time (tests/support/playback_simulation.h):
// the playback loop, the callback and the device ring over a simulated sound
// device, with seeded seeks, pauses, restarts and scale and language changes,
// across the wrap of the device's 32-bit position. Minutes of song time here;
// bench/bench_long_run.cpp runs the hour.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/playback_simulation.h"

namespace {

struct LongRunCase {
    const char* name;
    SimulationConfig config;
};

SimulationConfig runOf(int32_t fps, double song, double run, double warmUp, uint32_t passMicros) {
    SimulationConfig config;
    config.framesPerSecond = fps;
    config.songSeconds = song;
    config.runSeconds = run;
    config.warmUpSeconds = warmUp;
    config.passMicros = passMicros;
    config.secondsBeforeWrap = run / 2;
    config.seed = static_cast<uint32_t>(fps);
    return config;
}

TEST(LongRuns, PlayedAsCalledThroughSeeksPausesAndWrapsWithFlatMemory) {
    const LongRunCase cases[] = {
        {"60 fps for 90 s", runOf(60, 40.0, 90.0, 30.0, 500)},
        {"1000 fps for 20 s", runOf(1000, 8.0, 20.0, 5.0, 1000)},
        {"48000 fps for 6 s", runOf(48000, 1.0, 6.0, 2.0, 1000)},
    };
    for (const LongRunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SimulationResult r = runPlaybackSimulation(c.config);
        const uint64_t expectedCallbacks =
            static_cast<uint64_t>(c.config.runSeconds * c.config.framesPerSecond);
        // The device ran at its rate and the ring kept up with it.
        EXPECT_GE(r.callbacks, expectedCallbacks);
        EXPECT_LE(r.callbacks, expectedCallbacks + expectedCallbacks / 20 + 10);
        EXPECT_GT(r.passes, 0u);
        EXPECT_GT(r.playingCallbacks, r.callbacks / 10) << "the script hardly ever played";
        EXPECT_GE(r.positionWraps, 1u);
        EXPECT_GE(r.ringPasses, 3u);
        EXPECT_GT(r.seeks, 0u);
        EXPECT_GT(r.toggles, 0u);
        EXPECT_GT(r.restarts, 0u);
        EXPECT_EQ(r.wrongBytes, 0u) << "the device played bytes the callback did not write there";
        EXPECT_EQ(r.frameDrift, 0) << "playFrame moved other than once per playing callback";
        EXPECT_EQ(r.leadViolations, 0u);
        EXPECT_EQ(r.pastMark, 0u);
        EXPECT_EQ(r.soundSideAllocations, 0u) << "the sound side allocated after the warm-up";
        EXPECT_EQ(r.liveBytesHigh, r.liveBytesLow) << "memory in use grew after the warm-up";
    }
    resetProgramState();
}

}  // namespace
