// The playback callback in each of its states: the loading phases (silence,
// the phase's screen drawn and presented, the position standing still),
// paused, and playing (the frame at playFrame converted, silence outside the
// song, one frame of advance per call), plus the tick and the audio meter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/loading_screens.h"
#include "synth/audio_callback.h"
#include "synth/synthesizer.h"
#include "tests/support/player_state.h"

namespace {

constexpr uint8_t UNTOUCHED = 0xAB;

// One call for a chunk of `samplesPerFrame` samples at the rate in force, as
// the player's stream makes it; returns the samples.
std::vector<int16_t> callOnce() {
    FrameRate rate = shellFrameRate();
    std::vector<uint8_t> chunk(2 * static_cast<size_t>(rate.samplesPerFrame), UNTOUCHED);
    audioCallback(&rate, chunk.data(), static_cast<int32_t>(chunk.size()));
    std::vector<int16_t> samples(chunk.size() / 2);
    std::memcpy(samples.data(), chunk.data(), chunk.size());
    return samples;
}

bool silent(const std::vector<int16_t>& samples) {
    for (int16_t s : samples)
        if (s != 0) return false;
    return true;
}

// A song of 3 frames (2 grid rows and the trailing block) at 12000 frames
// per second: 4 samples per frame.
void useSmallSong() {
    applyFrameRate(12000);
    songSamples = {0.5f, -0.5f, 0.25f, -0.25f,          // frame 0
                   1.0f, -1.0f, -0.00001f, -0.00125f,   // frame 1
                   0.9999f, 0.0f, 0.1f, -0.1f};         // frame 2, the trailing block
}

std::vector<uint32_t> screenOf(void (*draw)()) {
    draw();
    return frameBuffer.pixels;
}

TEST(AudioCallback, LoadingPhasesAreSilentShowTheirScreenAndHoldThePosition) {
    for (uint8_t phase : {uint8_t{1}, uint8_t{2}}) {
        resetPlayerState();
        useSmallSong();
        shell.fileSize.store(40960);
        shell.progressCount.store(12288);
        shell.loadingPhase.store(phase);
        shell.paused.store(false);
        shell.playFrame.store(1);
        scriptedPlatform.keepPictures = true;
        for (uint64_t call = 1; call <= 3; ++call) {
            EXPECT_TRUE(silent(callOnce())) << "phase " << int{phase};
            EXPECT_EQ(shell.playFrame.load(), 1) << "phase " << int{phase};
            EXPECT_EQ(scriptedPlatform.presentCount.load(), call) << "phase " << int{phase};
        }
        const std::vector<uint32_t> shown = scriptedPlatform.lastPicture;
        EXPECT_TRUE(shown == screenOf(phase == 1 ? drawFirstPhaseScreen : drawSecondPhaseScreen))
            << "phase " << int{phase} << " presented the wrong screen";
        EXPECT_FALSE(shown == screenOf(phase == 1 ? drawSecondPhaseScreen : drawFirstPhaseScreen))
            << "phase " << int{phase};
    }
}

// The sound thread never waits for the picture: while the main thread holds
// the drawing lock (it draws the first playback picture), a call during the
// last moments of loading skips the screen and returns at once.
TEST(AudioCallback, ALoadingCallNeverWaitsForTheDrawingLock) {
    resetPlayerState();
    useSmallSong();
    shell.loadingPhase.store(2);
    std::atomic<bool> locked{false};
    std::atomic<bool> release{false};
    std::thread mainThread([&] {
        std::lock_guard<std::mutex> drawing(shell.drawLock);
        locked.store(true);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!locked.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(silent(callOnce()));
    EXPECT_TRUE(shell.tickPending.load());
    EXPECT_EQ(scriptedPlatform.presentCount.load(), 0u) << "drew while the main thread held the lock";
    release.store(true);
    mainThread.join();
    callOnce();
    EXPECT_EQ(scriptedPlatform.presentCount.load(), 1u);
}

TEST(AudioCallback, PausedIsSilentAndHoldsThePosition) {
    resetPlayerState();
    useSmallSong();
    shell.loadingPhase.store(0);
    shell.paused.store(true);
    shell.playFrame.store(1);
    for (int call = 0; call < 3; ++call) EXPECT_TRUE(silent(callOnce()));
    EXPECT_EQ(shell.playFrame.load(), 1);
    EXPECT_EQ(scriptedPlatform.presentCount.load(), 0u);
}

TEST(AudioCallback, PlayingConvertsTheFrameAtPlayFrameAndAdvances) {
    resetPlayerState();
    useSmallSong();
    shell.loadingPhase.store(0);
    shell.paused.store(false);
    const struct {
        int32_t playFrame;
        std::vector<int16_t> samples;
    } rows[] = {
        {-2, {0, 0, 0, 0}},
        {-1, {0, 0, 0, 0}},
        {0, {16384, -16384, 8192, -8192}},
        // +-1.0 clamp to the 16-bit range; small negatives floor to -1 and -41
        {1, {32767, -32768, -1, -41}},
        // the trailing block plays; 0.9999 floors to 32764, -0.1 to -3277
        {2, {32764, 0, 3276, -3277}},
        {3, {0, 0, 0, 0}},
        {4, {0, 0, 0, 0}},
    };
    shell.playFrame.store(-2);
    for (const auto& row : rows) {
        ASSERT_EQ(shell.playFrame.load(), row.playFrame);
        EXPECT_EQ(callOnce(), row.samples) << "playFrame " << row.playFrame;
    }
    EXPECT_EQ(shell.playFrame.load(), 5) << "past the end the position keeps counting";
    EXPECT_EQ(scriptedPlatform.presentCount.load(), 0u) << "playback never presents";
}

TEST(AudioCallback, EveryCallRaisesTheTickAndMeasuresTheAudioRate) {
    resetPlayerState();
    useSmallSong();
    const struct {
        uint8_t loadingPhase;
        bool paused;
    } states[] = {{1, true}, {2, true}, {0, true}, {0, false}};
    for (const auto& state : states) {
        shell.loadingPhase.store(state.loadingPhase);
        shell.paused.store(state.paused);
        for (bool alreadySet : {false, true}) {
            shell.tickPending.store(alreadySet);
            scriptedPlatform.counterValue += 1000;
            const uint64_t now = scriptedPlatform.counterValue;
            callOnce();
            EXPECT_TRUE(shell.tickPending.load())
                << "phase " << int{state.loadingPhase} << " paused " << state.paused;
            EXPECT_EQ(shell.pacing.audioTimes.times[RATE_READINGS - 1], now)
                << "phase " << int{state.loadingPhase} << " paused " << state.paused;
        }
    }
}

}  // namespace
