// Frame pacing and the rate meters, on the scripted counter of the headless
// platform: every counter reading returns the scripted value and then adds
// the scripted step, so the busy-wait of paceFrame ends and the number of
// ticks it waited can be read back exactly.
#include <gtest/gtest.h>

#include "platform/headless/scripted_platform.h"
#include "shell/pacing.h"

namespace {

void useScriptedCounter(uint64_t frequency, uint64_t start, uint64_t step) {
    resetScriptedPlatform();
    scriptedPlatform.scriptedCounter = true;
    scriptedPlatform.counterFrequency = frequency;
    scriptedPlatform.counterValue = start;
    scriptedPlatform.counterStep = step;
}

TEST(ShellPacing, PacePeriodIsOneSixtiethRoundedToTheNearestTick) {
    const struct {
        uint64_t frequency;
        uint64_t period;
    } rows[] = {{10000000, 166667}, {1000000000, 16666667}, {60, 1}, {89, 1}, {90, 2}, {6000, 100}};
    for (const auto& row : rows) {
        useScriptedCounter(row.frequency, 1000000, 0);
        initTiming();
        EXPECT_EQ(shell.pacing.pacePeriod, row.period) << "frequency " << row.frequency;
    }
}

TEST(ShellPacing, RateFromElapsedTicks) {
    const struct {
        const char* name;
        uint64_t frequency;
        uint64_t elapsed;
        uint32_t rate;
    } rows[] = {
        {"60 per second exactly", 6000, 6000, 6000},
        {"30 per second", 6000, 12000, 3000},
        {"one period per interval at 10 MHz", 10000000, 60 * 166667, 6000},
        {"12000 / 14 truncates to 857, halved rounding up to 429", 1, 14, 429},
        {"no time at all", 1000000000, 0, 0xFFFFFFFFu},
        // 1.2e13 / 2 = 6e12 keeps its low 32 bits: 6e12 - 1396 x 2^32
        {"a huge rate keeps the low 32 bits", 1000000000, 1, 4225654784u},
    };
    for (const auto& row : rows)
        EXPECT_EQ(rateFromElapsed(row.frequency, row.elapsed), row.rate) << row.name;
}

TEST(ShellPacing, RingsStartAsASixtyPerSecondHistory) {
    useScriptedCounter(6000, 1000000, 0);
    initTiming();
    // The newest reading is one period before the time read at set-up.
    EXPECT_EQ(shell.pacing.imageTimes.times[RATE_READINGS - 1], 1000000u - 100u);
    EXPECT_EQ(shell.pacing.audioTimes.times[0], 1000000u - 61u * 100u);
    // A measurement one period after set-up spans exactly 60 periods.
    scriptedPlatform.counterValue = 1000000;
    measureImageRate();
    EXPECT_EQ(shell.imageRate.load(), 6000u);
    scriptedPlatform.counterValue = 1000000;
    measureAudioRate();
    EXPECT_EQ(shell.audioRate.load(), 6000u);
}

TEST(ShellPacing, MeterFollowsTheCallRate) {
    useScriptedCounter(6000, 500000, 0);
    initTiming();
    // 61 calls 200 ticks apart (30 per second) replace the whole history.
    for (int k = 1; k <= RATE_READINGS; ++k) {
        scriptedPlatform.counterValue = 500000 + 200u * k;
        measureAudioRate();
    }
    EXPECT_EQ(shell.audioRate.load(), 3000u);
    // 61 readings within one tick: no time has passed.
    for (int k = 0; k < RATE_READINGS; ++k) measureAudioRate();
    EXPECT_EQ(shell.audioRate.load(), 0xFFFFFFFFu);
    // The image meter is a separate ring.
    EXPECT_NE(shell.imageRate.load(), 0xFFFFFFFFu);
}

TEST(ShellPacing, OnTimeCallerWaitsForTheStartOfItsNextSlot) {
    useScriptedCounter(6000, 100000, 1);
    initTiming();  // paceReference = 100000
    const uint64_t reference = shell.pacing.paceReference;
    for (uint64_t pass = 1; pass <= 5; ++pass) {
        paceFrame();
        // The wait ends on the first reading at or past the slot boundary.
        EXPECT_EQ(scriptedPlatform.counterValue - 1, reference + pass * 100) << "pass " << pass;
        EXPECT_EQ(shell.pacing.paceReference, reference + pass * 100) << "pass " << pass;
    }
}

TEST(ShellPacing, StalledCallerGetsEightPassesWithoutWaitingThenOnePerSlot) {
    useScriptedCounter(6000, 100000, 1);
    initTiming();
    paceFrame();
    // One second (60 slots) of stall.
    scriptedPlatform.counterValue += 6000;
    for (int pass = 1; pass <= 8; ++pass) {
        const uint64_t before = scriptedPlatform.counterValue;
        paceFrame();
        // No waiting: one reading for the meter and one for "now".
        EXPECT_EQ(scriptedPlatform.counterValue - before, 2u) << "pass " << pass;
    }
    const uint64_t before = scriptedPlatform.counterValue;
    paceFrame();
    EXPECT_GT(scriptedPlatform.counterValue - before, 50u) << "the ninth pass waits for its slot";
    EXPECT_LE(scriptedPlatform.counterValue - before, 103u);
}

}  // namespace
