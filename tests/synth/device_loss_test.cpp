// A sound device that goes away, or is merely slow, on the scripted
// platform: the device thread's turns against a stand-in device in
// simulated time, with the real playback callback, the rate meter and the
// loading screens behind it.
//
// The stand-in plays what the ring queued at 96000 bytes per second (one
// millisecond per sleep of the ring thread), never past the written mark,
// and keeps what each device it opened heard. At a given moment it fails in
// one of the ways real devices do: its position stands still (and it says
// it is lost only when asked, as waveOut does under Wine), its position
// cannot be told, it refuses what is written, or it is removed (and cannot
// be opened until it is back). What must hold, whatever the way:
//   - the callback never stops: after the device is given up on it comes at
//     the stream's nominal rate from the counter, and the measured audio
//     rate is 60 frames per second again;
//   - the lost device is closed once, and opening is tried about once a
//     second until it works;
//   - the device opened again plays the song from the frame the callback
//     was at, frame after frame, and playFrame moved by exactly one per call
//     over the whole run;
//   - while the song loads (either phase) every call draws the loading
//     screen, and while playback is paused every call plays silence; in
//     both the position stands still.
// A device that is merely slow instead (it takes its first buffer and then
// plays nothing for two seconds, as a sound server's idle sink does with a
// new stream, or it stands still for a while in the middle of the song, and
// says it is well when asked) is never given up: the callback waits for it,
// and it hears every frame once, in order.
// And the playback loop serves the window while no tick comes, so that a
// quit ends the program with status 0 even then.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include "shell/playback_loop.h"
#include "synth/audio_callback.h"
#include "synth/audio_device.h"
#include "synth/frame_rate.h"
#include "synth/sample_convert.h"
#include "synth/synthesizer.h"
#include "tests/support/player_state.h"

namespace {

constexpr uint64_t NANOS_PER_MS = 1000000;
constexpr uint32_t BYTES_PER_MS = 96;  // 48000 Hz mono 16-bit

enum class Failure { none, positionFrozen, positionFails, writesFail, removed };

struct Queued {
    SoundBlock* block;
    uint64_t start;  // stream byte where the block starts
};

// One device the stand-in opened: what it played.
struct OpenedDevice {
    SoundHandle handle = 0;
    std::vector<int16_t> heard;
    uint64_t openedAt = 0;  // ns
};

struct StandIn {
    uint64_t clock = 0;  // ns, the ring thread's time and the counter

    Failure failure = Failure::none;
    uint64_t failAt = UINT64_MAX;  // ns: the device open then fails
    uint64_t backAt = 0;           // ns: opens fail before this
    bool failed = false;           // the open device has failed
    bool lost = false;             // ... and says so

    // The device open now.
    bool open = false;
    SoundHandle nextHandle = 10;
    std::deque<Queued> queue;
    uint64_t played = 0;     // stream bytes played
    uint64_t queuedEnd = 0;  // stream byte where the queue ends
    uint32_t writtenMark = 0;
    std::vector<OpenedDevice> devices;

    // A slow device (no failure): from holdFrom to holdUntil (ns) it plays
    // nothing, bar the first holdFirstBytes of its open at once (a sink that
    // takes a stream's first buffer and asks for more only seconds later).
    uint64_t holdFrom = UINT64_MAX;
    uint64_t holdUntil = 0;
    uint64_t holdFirstBytes = 0;

    uint32_t opensTried = 0;
    std::vector<SoundHandle> closed;
    std::vector<uint64_t> checkTimes;  // ns: when the ring asked the device

    // What the callback was called with.
    std::vector<uint64_t> callTimes;      // ns
    std::vector<int32_t> callFrames;      // playFrame before the call
    std::vector<size_t> callDevice;       // devices.size() at the call
    std::vector<uint32_t> callRates;      // the audio rate measured by the call
};

StandIn standIn;

void failIfDue() {
    StandIn& s = standIn;
    if (!s.open || s.failed || s.clock < s.failAt) return;
    s.failed = true;
    // A removed device says so at once; the others when they are asked.
    if (s.failure == Failure::removed) s.lost = true;
}

void playOneMillisecond() {
    StandIn& s = standIn;
    failIfDue();
    // A failed device plays nothing more; one that refuses writes plays
    // what it was given before.
    if (!s.open || (s.failed && s.failure != Failure::writesFail)) return;
    uint64_t bytes = BYTES_PER_MS;
    if (s.clock >= s.holdFrom && s.clock < s.holdUntil) {
        if (s.played >= s.holdFirstBytes) return;
        bytes = s.holdFirstBytes - s.played;
    }
    while (bytes > 0 && !s.queue.empty()) {
        const uint32_t ready = s.writtenMark - static_cast<uint32_t>(s.played);
        if (ready == 0 || ready > 0x80000000u) break;
        Queued& head = s.queue.front();
        const uint64_t end = head.start + head.block->length;
        uint64_t take = std::min({bytes, end - s.played, uint64_t{ready}});
        const uint8_t* from = head.block->data + (s.played - head.start);
        for (uint64_t i = 0; i + 1 < take; i += 2)
            s.devices.back().heard.push_back(static_cast<int16_t>(from[i] | (from[i + 1] << 8)));
        s.played += take;
        bytes -= take;
        if (s.played == end) {
            head.block->queued.store(false);
            s.queue.pop_front();
        }
    }
}

int32_t standInOpen(const SoundFormat&, SoundHandle* handle) {
    StandIn& s = standIn;
    *handle = 0;
    s.opensTried += 1;
    // Gone from the failure until it is back (removed; the other failures
    // leave the device there to be opened again at once).
    const bool available = s.clock < s.failAt || s.clock >= s.backAt;
    if (!available || s.open) return 2;
    s.open = true;
    s.failed = false;
    s.lost = false;
    s.queue.clear();
    s.played = 0;
    s.queuedEnd = 0;
    s.writtenMark = 0;
    OpenedDevice device;
    device.handle = s.nextHandle++;
    device.openedAt = s.clock;
    s.devices.push_back(device);
    *handle = device.handle;
    // A device that comes back stays well.
    if (s.clock >= s.failAt) s.failAt = UINT64_MAX;
    return 0;
}
void standInPrepare(SoundHandle, SoundBlock* block) { block->prepared = true; }
void standInQueue(SoundHandle, SoundBlock* block) {
    StandIn& s = standIn;
    failIfDue();
    if (s.failed && s.failure == Failure::writesFail) {
        s.lost = true;  // refused
        return;
    }
    block->queued.store(true);
    s.queue.push_back({block, s.queuedEnd});
    s.queuedEnd += block->length;
}
bool standInIsQueued(SoundHandle, const SoundBlock* block) { return block->queued.load(); }
uint32_t standInPosition(SoundHandle) {
    StandIn& s = standIn;
    failIfDue();
    if (s.failed && s.failure == Failure::positionFails) s.lost = true;  // could not tell
    return static_cast<uint32_t>(s.played);  // a failed device's stands still
}
void standInWritten(SoundHandle, uint32_t streamBytes) {
    StandIn& s = standIn;
    failIfDue();
    if (s.failed && s.failure == Failure::writesFail) {
        s.lost = true;  // refused
        return;
    }
    s.writtenMark = streamBytes;
}
bool standInLost(SoundHandle) { return standIn.lost; }
// Asked, a failed device says it is lost; a slow one that it is well.
bool standInCheck(SoundHandle) {
    StandIn& s = standIn;
    s.checkTimes.push_back(s.clock);
    failIfDue();
    if (s.failed) s.lost = true;
    return s.lost;
}
void standInClose(SoundHandle handle) {
    standIn.closed.push_back(handle);
    standIn.open = false;
    standIn.queue.clear();
}
void standInPause(SoundHandle) {}
void standInRestart(SoundHandle) {}
bool standInStartThread(void (*)(void*), void*, size_t) { return true; }  // the test turns it
void standInSleep(uint32_t milliseconds) {
    for (uint32_t k = 0; k < milliseconds; ++k) {
        standIn.clock += NANOS_PER_MS;
        playOneMillisecond();
    }
}
uint64_t standInCounter() { return standIn.clock; }
uint64_t standInFrequency() { return 1000000000ull; }

const SoundDeviceOps STAND_IN_OPS = {
    standInOpen,    standInPrepare,     standInQueue,       standInIsQueued,  standInPosition,
    standInPause,   standInRestart,     standInStartThread, standInSleep,     standInCounter,
    standInFrequency, standInWritten,   standInLost,        standInClose,     standInCheck};

// Records the call, then lets the real callback fill the chunk; the rate
// meter reads the same clock.
void standInCallback(void* userData, uint8_t* destination, int32_t length) {
    StandIn& s = standIn;
    s.callTimes.push_back(s.clock);
    s.callFrames.push_back(shell.playFrame.load());
    s.callDevice.push_back(s.devices.size());
    scriptedPlatform.counterValue = s.clock;
    audioCallback(userData, destination, length);
    s.callRates.push_back(shell.audioRate.load());
}

// A song whose every sample tells where it is, ten seconds long.
void distinctSong() {
    songSamples.resize(size_t{800} * 600);
    for (size_t i = 0; i < songSamples.size(); ++i)
        songSamples[i] = static_cast<float>(static_cast<int32_t>(i % 1999) - 999) / 1000.0f;
}

std::vector<int16_t> songFrames(int32_t first, size_t sampleCount) {
    std::vector<int16_t> samples;
    for (size_t i = 0; i < sampleCount; ++i) {
        const int64_t g = int64_t{first} * 800 + static_cast<int64_t>(i);
        samples.push_back(g >= 0 && g < static_cast<int64_t>(songSamples.size())
                              ? floatToPcm16(songSamples[static_cast<size_t>(g)])
                              : int16_t{0});
    }
    return samples;
}

// What the program is doing all the while.
enum class Stage { reading, synthesis, paused, playing };

// Resets the program and the stand-in (whose failure and holds the caller
// has set in `device`), starts the device on the stand-in as the driver
// does, in `stage`, and begins the device thread.
void beginRun(DeviceThread& thread, Stage stage, const StandIn& device, FrameRate& rate) {
    resetPlayerState();
    scriptedPlatform.counterStep = 0;
    scriptedPlatform.counterFrequency = 1000000000ull;
    scriptedPlatform.counterValue = 0;
    initTiming();
    distinctSong();
    shell.loadingPhase.store(stage == Stage::reading     ? 1
                             : stage == Stage::synthesis ? 2
                                                         : 0);
    shell.paused.store(stage == Stage::paused);
    shell.playFrame.store(0);

    standIn = device;
    AudioSpec stream;
    stream.sampleRate = 48000;
    stream.format = AUDIO_FORMAT_S16;
    stream.channels = 1;
    rate = frameRateFor(60);  // the stream's user data for the run
    stream.samples = static_cast<uint16_t>(rate.samplesPerFrame);
    stream.callback = standInCallback;
    stream.userData = &rate;
    const int32_t started = startAudioDeviceWith(STAND_IN_OPS, stream, nullptr);
    EXPECT_EQ(started, device.failAt == 0 ? 2 : 0);
    deviceThreadBegin(thread, audioDevice);
}

// Runs the device thread for `seconds` of simulated time.
void runDeviceThread(DeviceThread& thread, double seconds) {
    const uint64_t end = static_cast<uint64_t>(seconds * 1e9);
    uint64_t turns = 0;
    while (standIn.clock < end && turns++ < 50000000) deviceThreadStep(thread);
}

// The longest the callback stood between two calls, in seconds.
double longestCallGap() {
    const StandIn& s = standIn;
    double longest = 0;
    for (size_t k = 1; k < s.callTimes.size(); ++k)
        longest = std::max(longest, (s.callTimes[k] - s.callTimes[k - 1]) / 1e9);
    return longest;
}

struct Case {
    const char* name;
    Failure failure;
    double failAt;        // s; 0 with `removed`: no device at the start
    double backAt;        // s: opens work again from then
    Stage stage;
    bool askedFirst;      // the device says it is lost only when asked
};

TEST(DeviceLoss, TheCallbackNeverStopsAndTheDeviceComesBackAtTheCurrentFrame) {
    const double check = DEVICE_CHECK_MS / 1000.0;
    const double frame = 1.0 / 60;
    const Case cases[] = {
        {"position frozen", Failure::positionFrozen, 1.0, 1.0, Stage::playing, true},
        {"position cannot be told", Failure::positionFails, 1.0, 1.0, Stage::playing, false},
        {"writes refused", Failure::writesFail, 1.0, 1.0, Stage::playing, false},
        {"device removed, back 2.5 s later", Failure::removed, 1.0, 3.5, Stage::playing, false},
        {"no device at the start, one from 1.5 s", Failure::removed, 0.0, 1.5, Stage::playing,
         false},
        {"device removed while the song is read", Failure::removed, 1.0, 3.5, Stage::reading,
         false},
        {"position frozen while the song is read", Failure::positionFrozen, 1.0, 1.0,
         Stage::reading, true},
        {"device removed during the synthesis", Failure::removed, 1.0, 3.5, Stage::synthesis,
         false},
        {"writes refused while paused", Failure::writesFail, 1.0, 1.0, Stage::paused, false},
        {"position frozen while paused", Failure::positionFrozen, 1.0, 1.0, Stage::paused, true},
    };
    constexpr double RUN_SECONDS = 6.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn device;
        device.failure = c.failure;
        device.failAt = static_cast<uint64_t>(c.failAt * 1e9);
        device.backAt = static_cast<uint64_t>(c.backAt * 1e9);
        DeviceThread thread;
        FrameRate rate;
        beginRun(thread, c.stage, device, rate);
        runDeviceThread(thread, RUN_SECONDS);

        const StandIn& s = standIn;
        const size_t calls = s.callTimes.size();
        ASSERT_GT(calls, 0u);
        // Never standing longer than it takes to find the loss (a question
        // DEVICE_CHECK_MS after the position stopped, for a device that says
        // so only when asked), and the nominal rate over the run as a whole
        // (less what that costs).
        const double detect = c.askedFirst ? check : 0.0;
        const double longestGap = detect + 2 * frame;
        EXPECT_LE(longestCallGap(), longestGap);
        EXPECT_GE(calls, static_cast<size_t>((RUN_SECONDS - longestGap) * 60) - 2);
        // Each open calls ahead by a lead's pre-fill (6 frames), and each
        // loss drops what was called ahead.
        EXPECT_LE(calls, static_cast<size_t>(RUN_SECONDS * 60) + 4 * 6 + 2);
        EXPECT_EQ(s.checkTimes.empty(), !c.askedFirst) << "asked only when its position stood still";
        // A second on the clock without a device: 60 calls, and the rate
        // meter says 60.00 at its end; and again at the end of the run.
        const double lostFrom = c.failAt + detect;
        if (c.backAt - lostFrom >= 1.2) {
            const uint64_t from = static_cast<uint64_t>((lostFrom + 0.1) * 1e9);
            size_t inSecond = 0;
            uint32_t rateThen = 0;
            for (size_t k = 0; k < calls; ++k) {
                if (s.callTimes[k] < from || s.callTimes[k] >= from + 1000000000ull) continue;
                inSecond += 1;
                rateThen = s.callRates[k];
            }
            EXPECT_NEAR(static_cast<double>(inSecond), 60.0, 1.0);
            EXPECT_NEAR(rateThen, 6000.0, 20.0) << "on the clock";
        }
        EXPECT_NEAR(shell.audioRate.load(), 6000.0, 20.0) << "at the end of the run";

        // One device given up on (none when there was none), closed once;
        // opens tried about once a second while there was none.
        const size_t expectedDevices = c.failAt == 0.0 ? 1 : 2;
        ASSERT_EQ(s.devices.size(), expectedDevices);
        if (c.failAt == 0.0) {
            EXPECT_TRUE(s.closed.empty());
        } else {
            ASSERT_EQ(s.closed.size(), 1u);
            EXPECT_EQ(s.closed[0], s.devices[0].handle);
        }
        EXPECT_EQ(thread.devicesLost, s.closed.size());
        const double withoutDevice = s.devices.back().openedAt / 1e9 - lostFrom;
        EXPECT_LE(withoutDevice, std::max(c.backAt - lostFrom, 0.0) + 1.01);
        // Tried a second after the loss and every second after a failed try.
        EXPECT_EQ(thread.opensTried,
                  static_cast<uint64_t>(std::max(1.0, std::ceil(c.backAt - lostFrom))));
        EXPECT_TRUE(thread.withDevice);
        EXPECT_EQ(audioDevice.handle.load(), s.devices.back().handle);

        const std::vector<int16_t>& heard = s.devices.back().heard;
        EXPECT_GE(heard.size(), size_t{48000} * 3 / 2) << "a second and a half heard at least";
        if (c.stage != Stage::playing) {
            // Loading: a screen at every call; paused: none. Either way the
            // position where it was, and silence from the device opened again.
            const bool loading = c.stage == Stage::reading || c.stage == Stage::synthesis;
            EXPECT_EQ(scriptedPlatform.presentCount.load(), loading ? calls : 0u);
            EXPECT_EQ(shell.playFrame.load(), 0);
            EXPECT_EQ(heard, std::vector<int16_t>(heard.size(), 0));
            continue;
        }
        // Playing: one frame per call, none skipped or repeated.
        EXPECT_EQ(shell.playFrame.load(), static_cast<int32_t>(calls));
        for (size_t k = 0; k < calls; ++k) ASSERT_EQ(s.callFrames[k], static_cast<int32_t>(k));
        // The device opened again plays the song from the frame of its first
        // call on (its ring's pre-fill), with nothing stale before it.
        size_t first = 0;
        while (first < calls && s.callDevice[first] < expectedDevices) ++first;
        ASSERT_LT(first, calls);
        EXPECT_EQ(heard, songFrames(s.callFrames[first], heard.size()));
    }
}

TEST(DeviceLoss, ASlowDeviceIsWaitedForAndHearsEveryFrameInOrder) {
    const double check = DEVICE_CHECK_MS / 1000.0;
    const double frame = 1.0 / 60;
    const struct {
        const char* name;
        double holdFrom;          // s
        double holdUntil;         // s
        uint64_t holdFirstBytes;  // taken at once when the hold begins at the open
        Stage stage;
    } cases[] = {
        // A PulseAudio null sink that no client keeps at a low latency: the
        // first buffer (1024 bytes, what SDL's driver hands on) at the open,
        // the next request at the end of the sink's two-second block.
        {"first request 1.95 s after the open, playing", 0.0, 1.95, 1024, Stage::playing},
        {"first request 1.95 s after the open, reading", 0.0, 1.95, 1024, Stage::reading},
        {"standing still for 1.5 s in the song", 2.0, 3.5, 0, Stage::playing},
        {"standing still for 3 s while paused", 1.0, 4.0, 0, Stage::paused},
    };
    constexpr double RUN_SECONDS = 6.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn device;
        device.holdFrom = static_cast<uint64_t>(c.holdFrom * 1e9);
        device.holdUntil = static_cast<uint64_t>(c.holdUntil * 1e9);
        device.holdFirstBytes = c.holdFirstBytes;
        DeviceThread thread;
        FrameRate rate;
        beginRun(thread, c.stage, device, rate);
        runDeviceThread(thread, RUN_SECONDS);

        const StandIn& s = standIn;
        const size_t calls = s.callTimes.size();
        // Never given up, never closed, no second open.
        EXPECT_EQ(s.devices.size(), 1u);
        EXPECT_TRUE(s.closed.empty());
        EXPECT_EQ(thread.devicesLost, 0u);
        EXPECT_EQ(thread.opensTried, 0u);
        EXPECT_TRUE(thread.withDevice);
        // Asked every DEVICE_CHECK_MS while it stood still with sound to play.
        const double hold = c.holdUntil - c.holdFrom;
        EXPECT_NEAR(static_cast<double>(s.checkTimes.size()), hold / check, 1.0);
        EXPECT_EQ(thread.ring.checksAsked, s.checkTimes.size());
        // The callback waited for it (standing no longer than the hold), and
        // followed it at 60 frames per second otherwise.
        EXPECT_LE(longestCallGap(), hold + 2 * frame);
        EXPECT_GE(calls, static_cast<size_t>((RUN_SECONDS - hold) * 60) - 2);
        EXPECT_LE(calls, static_cast<size_t>((RUN_SECONDS - hold) * 60) + 6 + 2);
        EXPECT_NEAR(shell.audioRate.load(), 6000.0, 20.0) << "at the end of the run";
        const std::vector<int16_t>& heard = s.devices[0].heard;
        EXPECT_GE(heard.size(), static_cast<size_t>((RUN_SECONDS - hold - 0.2) * 48000));
        if (c.stage != Stage::playing) {
            const bool loading = c.stage == Stage::reading;
            EXPECT_EQ(scriptedPlatform.presentCount.load(), loading ? calls : 0u);
            EXPECT_EQ(shell.playFrame.load(), 0);
            EXPECT_EQ(heard, std::vector<int16_t>(heard.size(), 0));
            continue;
        }
        // Every frame once, in order, from the first: what the callback
        // played and what the device heard.
        EXPECT_EQ(shell.playFrame.load(), static_cast<int32_t>(calls));
        for (size_t k = 0; k < calls; ++k) ASSERT_EQ(s.callFrames[k], static_cast<int32_t>(k));
        EXPECT_EQ(heard, songFrames(0, heard.size()));
    }
}

// The playback loop waits for a tick that never comes (no device thread at
// all): the wait serves the window, and a quit ends the program.
TEST(DeviceLossDeathTest, AQuitWhileNoTickComesEndsPlaybackWithStatus0) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            resetPlayerState();
            scriptedPlatform.scriptedCounter = false;  // the real clock and real sleeps
            shell.loadingPhase.store(0);
            shell.tickPending.store(false);
            scriptedPlatform.quitAtNextPump = true;
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(5));
                std::_Exit(4);  // the wait never served the window
            }).detach();
            playbackPass();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
