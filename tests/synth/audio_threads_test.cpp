// The program's two threads meeting for real, for ThreadSanitizer (the tests
// also pass without it; under it, every unordered access fails them):
//   - the playback callback running on a thread of its own, as the device
//     thread runs it, while the main thread loads a song, synthesizes it with
//     workers, hands the frame buffer over from the loading screens to the
//     main view, unpauses, seeks and pauses: the shell state's hand-overs
//     (loadingPhase, paused, playFrame, tickPending, the 64-bit counters) and
//     the samples;
//   - the device thread's ring against a fake sound device that plays the
//     queued blocks from a thread of its own, the way the SDL platform's
//     device does, with the same lock, flags and position;
//   - the same device removed and back: the device thread closes it (its
//     player thread ends), calls the callback from the clock, opens it again
//     (a new player thread), while the main thread asks for the device to
//     play all the while.
//
// Threads: the test thread is the main thread; each test starts the other
// threads it needs. The device thread has no stop operation, so the fake
// parks it for good once a test is over.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "display/frame_buffer.h"
#include "display/intensity_table.h"
#include "display/main_view.h"
#include "display/string_sets.h"
#include "platform/headless/scripted_platform.h"
#include "shell/pacing.h"
#include "shell/program_state.h"
#include "synth/audio_callback.h"
#include "synth/audio_device.h"
#include "synth/oscillator_table.h"
#include "synth/sample_convert.h"
#include "synth/synthesizer.h"
#include "tests/support/midi_songs.h"
#include "tools/songgen/midi_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits (1 ms at a time) until `done` holds or `seconds` have passed.
template <typename Condition>
bool waitUntil(Condition done, double seconds = 60.0) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// ---- The callback on its own thread --------------------------------------------

// What the callback thread produced: one chunk of samples per call, in order.
struct CallbackRun {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> calls{0};
    std::vector<std::vector<int16_t>> chunks;  // callback thread only until joined
};

void callbackThread(CallbackRun& run) {
    FrameRate rate = shellFrameRate();  // chosen before the thread starts
    std::vector<uint8_t> chunk(2 * static_cast<size_t>(rate.samplesPerFrame));
    while (!run.stop.load(std::memory_order_acquire)) {
        audioCallback(&rate, chunk.data(), static_cast<int32_t>(chunk.size()));
        std::vector<int16_t> samples(chunk.size() / 2);
        std::memcpy(samples.data(), chunk.data(), chunk.size());
        run.chunks.push_back(std::move(samples));
        run.calls.fetch_add(1, std::memory_order_release);
#ifdef _WIN32
        // A sleep shorter than a millisecond is only a yield on Windows, which
        // would let the callback race through the song before the test's
        // waits see it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#else
        std::this_thread::sleep_for(std::chrono::microseconds(200));
#endif
    }
}

// Frame `frame` of the song as the callback plays it (silence outside).
std::vector<int16_t> songFrame(int64_t frame) {
    const int64_t n = shell.samplesPerFrame;
    std::vector<int16_t> samples(static_cast<size_t>(n), 0);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t g = frame * n + i;
        if (g >= 0 && g < static_cast<int64_t>(songSamples.size()))
            samples[static_cast<size_t>(i)] = floatToPcm16(songSamples[static_cast<size_t>(g)]);
    }
    return samples;
}

bool isSilent(const std::vector<int16_t>& samples) {
    for (const int16_t s : samples)
        if (s != 0) return false;
    return true;
}

// Draws the main view as the playback loop does, holding the drawing lock.
void drawPlaybackPicture() {
    std::lock_guard<std::mutex> drawing(shell.drawLock);
    drawMainView(shell.playFrame.load(std::memory_order_relaxed), STEPS_PER_OCTAVE, shellFrameRate());
    presentFrame();
}

TEST(HostileThreads, TheCallbackThreadFollowsLoadingSynthesisAndPlayback) {
    // A program that has passed the chooser at 600 frames per second (80
    // samples per frame), with the callback running from now on.
    resetTestState(600);
    installPlayerHooks();
    scriptedPlatform.keepPictures = true;
    initTiming();

    DenseSongParameters p;
    p.noteCount = 400;
    p.trackCount = 4;
    p.seconds = 4.0;
    p.seed = 3;
    const Bytes file = generateDenseSong(p);

    CallbackRun run;
    std::thread audio(callbackThread, std::ref(run));

    // First phase: the callback draws the first loading screen meanwhile.
    ASSERT_TRUE(waitUntil([&] { return run.calls.load() >= 3; }));
    shell.fileSize.store(file.size(), std::memory_order_relaxed);
    ASSERT_EQ(loadSongBytes(file.data(), file.size()).outcome, LoadOutcome::completed);
    ASSERT_GT(frameGrid.rows.size(), 0u);
    // Second phase with three workers; it ends paused before frame 0.
    runSynthesisPhase(shellFrameRate(), 3);
    ASSERT_EQ(shell.loadingPhase.load(), 0);
    ASSERT_TRUE(shell.paused.load());
    // The main view takes the frame buffer over from the loading screens.
    drawPlaybackPicture();
    const std::vector<uint32_t> pausedPicture = scriptedPlatform.lastPicture;

    // Unpause (every call made so far was before it), let the second of
    // silence and part of the song play, seek back, play on, pause.
    const uint64_t callsBeforeUnpause = run.calls.load(std::memory_order_acquire);
    shell.paused.store(false, std::memory_order_release);
    constexpr int32_t SEEK = 60;
    ASSERT_TRUE(waitUntil([] { return shell.playFrame.load() >= 200; }));
    drawPlaybackPicture();
    shell.playFrame.fetch_sub(SEEK, std::memory_order_relaxed);
    ASSERT_TRUE(waitUntil([] { return shell.playFrame.load() >= 400; }));
    drawPlaybackPicture();
    shell.paused.store(true, std::memory_order_release);
    const uint64_t callsBeforePause = run.calls.load(std::memory_order_acquire);
    ASSERT_TRUE(waitUntil([&] { return run.calls.load() >= callsBeforePause + 20; }));
    run.stop.store(true, std::memory_order_release);
    audio.join();
    const int32_t finalFrame = shell.playFrame.load();

    // Before the unpause: silence only.
    for (uint64_t k = 0; k < callsBeforeUnpause; ++k)
        ASSERT_TRUE(isSilent(run.chunks[k])) << "call " << k << " sounded before the unpause";
    // From the unpause on: the song's frames in order from the second of
    // silence, except for one step back by the seek, then silence while
    // paused. The call that raced the pause may still play one frame.
    // Silent stretches of the song make some chunks ambiguous (the frame
    // before the seek and the one after it can both be silence), so every
    // reading that fits the chunks so far is followed: with or without the
    // seek taken, and where it left the position.
    struct Reading {
        int64_t frame;
        bool seekSeen;
        uint64_t playedCalls;
        bool operator==(const Reading&) const = default;
    };
    std::vector<Reading> readings = {{-shell.framesPerSecond, false, 0}};
    for (uint64_t k = callsBeforeUnpause; k < run.chunks.size(); ++k) {
        const std::vector<int16_t>& chunk = run.chunks[k];
        std::vector<Reading> next;
        auto keep = [&next](const Reading& r) {
            if (std::find(next.begin(), next.end(), r) == next.end()) next.push_back(r);
        };
        for (const Reading& r : readings) {
            if (chunk == songFrame(r.frame)) keep({r.frame + 1, r.seekSeen, r.playedCalls + 1});
            if (!r.seekSeen && chunk == songFrame(r.frame - SEEK))
                keep({r.frame + 1 - SEEK, true, r.playedCalls + 1});
            // The call that raced the unpause may still have seen the pause:
            // silent, and the position held.
            if (k == callsBeforeUnpause && isSilent(chunk)) keep(r);
        }
        if (next.empty()) {
            // No frame of the song: only after the pause, and silent.
            ASSERT_GE(k, callsBeforePause) << "call " << k << " played no frame of the song";
            ASSERT_TRUE(isSilent(chunk)) << "call " << k << " sounded while paused";
        } else {
            readings = next;
        }
    }
    // playFrame went up by one per playing call and back by the seek, from
    // where the phase left it: some reading took the seek and ends there.
    bool consistent = false;
    for (const Reading& r : readings)
        consistent |= r.seekSeen && r.frame == finalFrame &&
                      finalFrame == static_cast<int64_t>(-shell.framesPerSecond) +
                                        static_cast<int64_t>(r.playedCalls) - SEEK;
    EXPECT_TRUE(consistent) << "no reading of the chunks took the seek and ends at frame "
                            << finalFrame;
    // The pictures were the main view, not a loading screen drawn over it.
    std::lock_guard<std::mutex> drawing(shell.drawLock);
    EXPECT_EQ(scriptedPlatform.lastPicture, frameBuffer.pixels);
    EXPECT_NE(pausedPicture, scriptedPlatform.lastPicture);  // the song scrolled
}

// ---- The ring against a device that plays from its own thread -------------------

// A sound device playing in real time (96000 bytes per second) from its own
// thread: every millisecond it takes the bytes due from the head of its
// queue under its lock and counts them in the position, as the SDL
// platform's device does; with nothing queued, or nothing written past the
// ring thread's mark, it plays nothing and the position stands still.
//
// It can also be removed (a test thread's word): it then says it is lost,
// plays nothing more, and cannot be opened until it is back. Each open starts
// a player thread of its own, which the close ends.
struct ThreadedDevice {
    std::mutex lock;
    SoundBlock* queue[4] = {};  // under `lock`
    int32_t head = 0;
    int32_t count = 0;
    uint32_t headOffset = 0;
    std::atomic<uint32_t> played{0};
    std::atomic<uint32_t> written{0};  // the ring thread's mark: never played past

    std::atomic<bool> testOver{false};       // every thread parks for good
    std::atomic<int32_t> parkedRingThreads{0};
    // What each device opened heard, in the order of the opens: the player
    // thread's until it is joined.
    std::vector<std::vector<uint8_t>> heard;
    std::atomic<uint64_t> heardBytes{0};     // by all devices
    std::atomic<uint64_t> chunksWritten{0};  // callback calls
    std::thread player;                      // the ring thread's (opens and closes)

    std::atomic<bool> present{true};          // not removed
    std::atomic<bool> stopPlayer{false};      // the close ends the player thread
    std::atomic<int32_t> opens{0};            // successful opens
    std::atomic<int32_t> closes{0};
    std::atomic<uint64_t> chunkAtOpen[4] = {};  // chunksWritten when open k succeeded
    std::atomic<uint64_t> restarts{0};        // restarts of an open device
};

// The device of the test now running (each test has its own: the device
// thread of an earlier one is parked for good with its device's state).
ThreadedDevice* threadedDevice = nullptr;

void deviceLoop() {
    auto last = Clock::now();
    std::vector<uint8_t>& heard = threadedDevice->heard.back();
    while (!threadedDevice->testOver.load(std::memory_order_acquire) &&
           !threadedDevice->stopPlayer.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!threadedDevice->present.load(std::memory_order_acquire)) continue;  // removed: plays nothing
        const auto now = Clock::now();
        const int64_t micros =
            std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
        uint32_t due = static_cast<uint32_t>(micros * 96 / 1000) & ~1u;  // floor, whole samples
        if (due == 0) continue;
        last = now;
        uint32_t ready = threadedDevice->written.load(std::memory_order_acquire) -
                         threadedDevice->played.load(std::memory_order_relaxed);
        std::lock_guard<std::mutex> locked(threadedDevice->lock);
        while (due > 0 && threadedDevice->count > 0 && ready > 0) {
            SoundBlock* block = threadedDevice->queue[threadedDevice->head];
            const uint32_t take = std::min({due, block->length - threadedDevice->headOffset, ready});
            ready -= take;
            heard.insert(heard.end(), block->data + threadedDevice->headOffset,
                         block->data + threadedDevice->headOffset + take);
            threadedDevice->headOffset += take;
            due -= take;
            threadedDevice->played.fetch_add(take, std::memory_order_release);
            threadedDevice->heardBytes.fetch_add(take, std::memory_order_release);
            if (threadedDevice->headOffset == block->length) {
                block->queued.store(false, std::memory_order_release);
                threadedDevice->head = (threadedDevice->head + 1) % 4;
                threadedDevice->count -= 1;
                threadedDevice->headOffset = 0;
            }
        }
    }
}

int32_t threadedOpen(const SoundFormat&, SoundHandle* handle) {
    *handle = 0;
    if (!threadedDevice->present.load(std::memory_order_acquire)) return 2;
    // No player thread runs now: the queue and the counts start afresh.
    threadedDevice->head = 0;
    threadedDevice->count = 0;
    threadedDevice->headOffset = 0;
    threadedDevice->played.store(0, std::memory_order_relaxed);
    threadedDevice->written.store(0, std::memory_order_relaxed);
    threadedDevice->stopPlayer.store(false, std::memory_order_relaxed);
    threadedDevice->heard.emplace_back();
    const int32_t k = threadedDevice->opens.load(std::memory_order_relaxed);
    threadedDevice->chunkAtOpen[k].store(threadedDevice->chunksWritten.load(std::memory_order_relaxed),
                                std::memory_order_relaxed);
    threadedDevice->opens.store(k + 1, std::memory_order_release);
    *handle = static_cast<SoundHandle>(k + 1);
    threadedDevice->player = std::thread(deviceLoop);
    return 0;
}
bool threadedLost(SoundHandle) { return !threadedDevice->present.load(std::memory_order_acquire); }
void threadedClose(SoundHandle) {
    threadedDevice->stopPlayer.store(true, std::memory_order_release);
    threadedDevice->player.join();
    for (int32_t k = 0; k < threadedDevice->count; ++k)
        threadedDevice->queue[(threadedDevice->head + k) % 4]->queued.store(false, std::memory_order_release);
    threadedDevice->count = 0;
    threadedDevice->closes.fetch_add(1, std::memory_order_release);
}
void threadedPrepare(SoundHandle, SoundBlock* block) { block->prepared = true; }
void threadedQueue(SoundHandle, SoundBlock* block) {
    std::lock_guard<std::mutex> locked(threadedDevice->lock);
    if (threadedDevice->count == 4) return;
    block->queued.store(true, std::memory_order_release);
    threadedDevice->queue[(threadedDevice->head + threadedDevice->count) % 4] = block;
    threadedDevice->count += 1;
}
bool threadedIsQueued(SoundHandle, const SoundBlock* block) {
    return block->queued.load(std::memory_order_acquire);
}
uint32_t threadedPosition(SoundHandle) { return threadedDevice->played.load(std::memory_order_acquire); }
void threadedWritten(SoundHandle, uint32_t streamBytes) {
    threadedDevice->written.store(streamBytes, std::memory_order_release);
}
void threadedPause(SoundHandle) {}
void threadedRestart(SoundHandle handle) {
    if (handle != 0) threadedDevice->restarts.fetch_add(1, std::memory_order_relaxed);
}
bool threadedStartThread(void (*entry)(void*), void* argument, size_t) {
    std::thread(entry, argument).detach();
    return true;
}
void threadedSleep(uint32_t milliseconds) {
    if (threadedDevice->testOver.load(std::memory_order_acquire)) {
        threadedDevice->parkedRingThreads.fetch_add(1, std::memory_order_release);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
uint64_t threadedCounter() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     Clock::now().time_since_epoch())
                                     .count());
}
uint64_t threadedFrequency() { return 1000000000ull; }

const SoundDeviceOps THREADED_OPS = {
    threadedOpen,     threadedPrepare, threadedQueue,       threadedIsQueued,
    threadedPosition, threadedPause,   threadedRestart,     threadedStartThread,
    threadedSleep,    threadedCounter, threadedFrequency,   threadedWritten};

const SoundDeviceOps LOSABLE_OPS = {
    threadedOpen,     threadedPrepare, threadedQueue,     threadedIsQueued,
    threadedPosition, threadedPause,   threadedRestart,   threadedStartThread,
    threadedSleep,    threadedCounter, threadedFrequency, threadedWritten,
    threadedLost,     threadedClose};

// Chunk k of the stream is filled with this byte.
uint8_t chunkByte(uint64_t k) { return static_cast<uint8_t>(k * 37 + 11); }

void patternCallback(void*, uint8_t* destination, int32_t length) {
    const uint64_t k = threadedDevice->chunksWritten.load(std::memory_order_relaxed);
    std::memset(destination, chunkByte(k), static_cast<size_t>(length));
    threadedDevice->chunksWritten.store(k + 1, std::memory_order_release);
}

// A mono 48 kHz stream of 480-sample chunks (100 a second) from
// patternCallback.
AudioSpec patternStream() {
    AudioSpec stream;
    stream.sampleRate = 48000;
    stream.format = AUDIO_FORMAT_S16;
    stream.channels = 1;
    stream.samples = 480;
    stream.callback = patternCallback;
    return stream;
}

TEST(HostileThreads, TheRingKeepsAheadOfADevicePlayingFromItsOwnThread) {
    static ThreadedDevice instance;
    threadedDevice = &instance;
    const AudioSpec stream = patternStream();  // 128 chunks in the ring
    ASSERT_EQ(startAudioDeviceWith(THREADED_OPS, stream, nullptr), 0);
    const uint64_t chunkBytes = audioDevice.stream.size;
    const uint64_t ringBytes = chunkBytes * static_cast<uint64_t>(audioDevice.chunkCount);

    // A pass and a half: over the end of the ring, the swap of the two
    // blocks and the second block's queueing.
    const uint64_t wanted = ringBytes + ringBytes / 2;
    const bool heardEnough = waitUntil([&] { return threadedDevice->heardBytes.load() >= wanted; });
    threadedDevice->testOver.store(true, std::memory_order_release);
    threadedDevice->player.join();
    ASSERT_TRUE(waitUntil([] { return threadedDevice->parkedRingThreads.load() == 1; }));
    ASSERT_TRUE(heardEnough) << "the device played " << threadedDevice->heardBytes.load() << " bytes";

    // Every byte the device played is the chunk the stream had there: no
    // stale ring contents, no chunk left out or played twice.
    ASSERT_EQ(threadedDevice->heard.size(), 1u);
    const std::vector<uint8_t>& heard = threadedDevice->heard[0];
    for (uint64_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], chunkByte(i / chunkBytes)) << "byte " << i << " of the stream";
    // The ring stayed a lead ahead: the callback never ran more than the
    // lead and a chunk beyond what was played.
    EXPECT_LE(threadedDevice->chunksWritten.load() * chunkBytes,
              heard.size() + ringLeadBytes(audioDevice) + 2 * chunkBytes);
}

TEST(HostileThreads, ADeviceRemovedAndBackIsClosedAndOpenedAgainWhileTheMainThreadResumesIt) {
    static ThreadedDevice instance;
    threadedDevice = &instance;
    const AudioSpec stream = patternStream();
    ASSERT_EQ(startAudioDeviceWith(LOSABLE_OPS, stream, nullptr), 0);
    const uint64_t chunkBytes = audioDevice.stream.size;
    // The main thread resumes the device over and over, as if every pass
    // did, across the close and the opening again.
    const auto resumingUntil = [](auto done, double seconds) {
        return waitUntil(
            [&] {
                setAudioPaused(0);
                return done();
            },
            seconds);
    };

    const bool firstPlayed = resumingUntil([] { return threadedDevice->heardBytes.load() >= 96000 / 4; }, 60);
    threadedDevice->present.store(false, std::memory_order_release);
    const bool closed = resumingUntil([] { return threadedDevice->closes.load(std::memory_order_acquire) == 1; }, 60);
    // A second without the device: the callback comes from the clock.
    const uint64_t chunksThen = threadedDevice->chunksWritten.load(std::memory_order_acquire);
    const auto removedAt = Clock::now();
    resumingUntil([] { return false; }, 1.0);
    const double removedSeconds = std::chrono::duration<double>(Clock::now() - removedAt).count();
    const uint64_t chunksWithout = threadedDevice->chunksWritten.load(std::memory_order_acquire) - chunksThen;
    threadedDevice->present.store(true, std::memory_order_release);
    const bool reopened = resumingUntil([] { return threadedDevice->opens.load(std::memory_order_acquire) == 2; }, 60);
    const uint64_t heardBefore = threadedDevice->heardBytes.load();
    const bool secondPlayed = resumingUntil([&] { return threadedDevice->heardBytes.load() >= heardBefore + 96000 / 2; }, 60);

    threadedDevice->testOver.store(true, std::memory_order_release);
    ASSERT_TRUE(waitUntil([] { return threadedDevice->parkedRingThreads.load() == 1; }));
    threadedDevice->player.join();
    ASSERT_TRUE(firstPlayed && closed && reopened && secondPlayed)
        << firstPlayed << closed << reopened << secondPlayed;

    // About 100 calls a second while there was no device (the clock's rate;
    // a loaded machine may take a little longer to turn).
    EXPECT_GE(static_cast<double>(chunksWithout), removedSeconds * 100 * 0.8);
    EXPECT_LE(static_cast<double>(chunksWithout), removedSeconds * 100 + 12);
    // Each device played the stream from its own first chunk on, chunk after
    // chunk: the first from the start, the second from the chunk called when
    // it opened.
    ASSERT_EQ(threadedDevice->heard.size(), 2u);
    EXPECT_EQ(threadedDevice->chunkAtOpen[0].load(), 0u);
    for (int32_t d = 0; d < 2; ++d) {
        const uint64_t first = threadedDevice->chunkAtOpen[d].load();
        const std::vector<uint8_t>& heard = threadedDevice->heard[static_cast<size_t>(d)];
        ASSERT_FALSE(heard.empty()) << "device " << d;
        for (uint64_t i = 0; i < heard.size(); ++i)
            ASSERT_EQ(heard[i], chunkByte(first + i / chunkBytes)) << "device " << d << ", byte " << i;
    }
    EXPECT_GE(threadedDevice->chunkAtOpen[1].load(), chunksThen + chunksWithout);
    EXPECT_EQ(threadedDevice->closes.load(), 1);
    EXPECT_GT(threadedDevice->restarts.load(), 0u);
    EXPECT_EQ(audioDevice.handle.load(), 2u);
}

}  // namespace
