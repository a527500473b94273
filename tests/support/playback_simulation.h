// Long playback runs in simulated time: the real playback loop, the real audio
// callback and the real device ring, driven by a simulated clock over a
// simulated sound device, with seeks, pauses, restarts, scale and language
// changes scattered through the run from a seed. Used by the long-run tests
// (minutes) and by the long-run program in bench/ (an hour).
//
// What it checks, over the whole run:
//   - every byte the device played is what the callback wrote for that chunk
//     of the stream (the ring's positions agree across its passes and across
//     the wrap of the device's 32-bit position);
//   - playFrame moved by exactly one per playing callback, so the frames
//     played never drift from the callbacks made;
//   - the ring stayed ahead of the device by at most a lead and a chunk, and
//     never let it play past the written mark;
//   - after the warm-up, nothing was allocated while the sound side ran (the
//     ring's turns, the callback) and the memory in use stayed flat.
//
// The two "threads" take turns on one thread: the ring thread runs until it
// sleeps (a simulated millisecond in which the device plays), and whenever a
// tick is pending the main thread makes one pass, which takes a simulated
// `passMicros`; ticks that come during a pass are absorbed, as the real loop
// absorbs them.
//
// Allocation counting replaces the global operator new and delete, so this
// header must be included by exactly one source file of a program.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "display/string_sets.h"
#include "midi/song_info.h"
#include "midi/song_loader.h"
#include "platform/headless/scripted_platform.h"
#include "shell/pacing.h"
#include "shell/playback_loop.h"
#include "shell/program_state.h"
#include "shell/shell_state.h"
#include "synth/audio_callback.h"
#include "synth/audio_device.h"
#include "synth/frame_grid.h"
#include "synth/oscillator_table.h"
#include "synth/sample_convert.h"
#include "synth/synthesizer.h"
#include "display/intensity_table.h"
#include "tools/songgen/midi_writer.h"

// ---- Counting allocator ------------------------------------------------------------

namespace simulation_detail {

// Every block carries its size in front, so the bytes in use can be counted.
constexpr size_t HEADER_BYTES = 16;
inline std::atomic<int64_t> liveBytes{0};
inline std::atomic<uint64_t> soundSideAllocations{0};
inline std::atomic<bool> onSoundSide{false};

inline void* allocate(size_t size) {
    void* block = std::malloc(size + HEADER_BYTES);
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, &size, sizeof size);
    liveBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
    if (onSoundSide.load(std::memory_order_relaxed))
        soundSideAllocations.fetch_add(1, std::memory_order_relaxed);
    return static_cast<char*>(block) + HEADER_BYTES;
}

inline void release(void* pointer) {
    if (pointer == nullptr) return;
    void* block = static_cast<char*>(pointer) - HEADER_BYTES;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    liveBytes.fetch_sub(static_cast<int64_t>(size), std::memory_order_relaxed);
    std::free(block);
}

}  // namespace simulation_detail

// Every form that pairs with the plain delete is replaced (the standard
// library's temporary buffers use the nothrow one), so no block is freed by
// another allocator than the one that made it. The aligned forms pair only
// with their own deletes and are left as they are.
void* operator new(size_t size) { return simulation_detail::allocate(size); }
void* operator new[](size_t size) { return simulation_detail::allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return simulation_detail::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return simulation_detail::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* pointer) noexcept { simulation_detail::release(pointer); }
void operator delete[](void* pointer) noexcept { simulation_detail::release(pointer); }
void operator delete(void* pointer, size_t) noexcept { simulation_detail::release(pointer); }
void operator delete[](void* pointer, size_t) noexcept { simulation_detail::release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { simulation_detail::release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    simulation_detail::release(pointer);
}

// ---- The run -------------------------------------------------------------------------

struct SimulationConfig {
    int32_t framesPerSecond = 60;
    double songSeconds = 30.0;     // the generated song; the run goes on past its end
    double runSeconds = 120.0;     // simulated time played
    double warmUpSeconds = 60.0;   // allocations and memory are watched after this
    uint32_t passMicros = 500;     // simulated time one playback pass takes
    double secondsBeforeWrap = 30.0;  // the device's 32-bit position wraps this far in
    uint32_t seed = 1;
};

struct SimulationResult {
    uint64_t callbacks = 0;          // callback calls
    uint64_t playingCallbacks = 0;   // calls that played (not paused)
    uint64_t passes = 0;             // playback passes
    uint64_t bytesPlayed = 0;        // by the device
    uint64_t ringPasses = 0;         // whole passes of the device over the ring
    uint64_t positionWraps = 0;      // wraps of the device's 32-bit position
    uint64_t wrongBytes = 0;         // played bytes that were not the callback's
    int64_t frameDrift = 0;          // playFrame moves during the ring's turns minus playing calls
    uint64_t leadViolations = 0;     // a turn that left the ring too far ahead or behind
    uint64_t pastMark = 0;           // the device got past the written mark
    uint64_t soundSideAllocations = 0;  // after the warm-up
    int64_t liveBytesLow = 0;        // memory in use after the warm-up, sampled once a second
    int64_t liveBytesHigh = 0;
    uint64_t toggles = 0, seeks = 0, restarts = 0, scaleChanges = 0, languageChanges = 0;
};

namespace simulation_detail {

constexpr uint64_t NANOS = 1000000000ull;
constexpr uint32_t BYTES_PER_SECOND = 96000;
constexpr int32_t QUEUE_CAPACITY = 4;

// What the callback produced for one chunk of the stream.
struct ChunkRecord {
    int32_t frame;  // playFrame it played (when playing)
    bool playing;   // loading over and not paused
};

struct SimDevice {
    uint64_t ringClock = 0;     // the ring thread's time, ns
    uint64_t played = 0;        // stream bytes played
    uint32_t origin = 0;        // the position before anything played
    uint32_t writtenMark = 0;   // as reported by the ring thread
    SoundBlock* queue[QUEUE_CAPACITY] = {};
    int32_t head = 0;
    int32_t count = 0;
    uint32_t headOffset = 0;
    uint32_t chunkBytes = 0;
    const uint8_t* ring = nullptr;
    // Records of the last chunks, indexed by chunk number modulo its size.
    std::vector<ChunkRecord> records;
    uint64_t chunksCalled = 0;
    SimulationResult* result = nullptr;
};

inline SimDevice device;

inline int16_t expectedSample(const ChunkRecord& record, uint32_t sampleInChunk) {
    if (!record.playing) return 0;
    const int64_t g = int64_t{record.frame} * shell.samplesPerFrame + sampleInChunk;
    if (g < 0 || g >= static_cast<int64_t>(songSamples.size())) return 0;
    return floatToPcm16(songSamples[static_cast<size_t>(g)]);
}

// Plays `bytes` of the queue, never past the written mark, checking every
// sample against what the callback made for its chunk.
inline void play(uint32_t bytes) {
    SimDevice& d = device;
    while (bytes > 0 && d.count > 0) {
        const uint32_t position = static_cast<uint32_t>(d.origin + d.played);
        const uint32_t ready = d.writtenMark - position;
        if (ready == 0 || ready > 0x80000000u) break;  // nothing written past the position
        SoundBlock* block = d.queue[d.head];
        uint32_t take = block->length - d.headOffset;
        if (take > bytes) take = bytes;
        if (take > ready) take = ready;
        for (uint32_t i = 0; i + 1 < take; i += 2) {
            const uint64_t stream = d.played + i;
            const uint64_t chunk = stream / d.chunkBytes;
            const ChunkRecord& record = d.records[chunk % d.records.size()];
            int16_t heard;
            std::memcpy(&heard, block->data + d.headOffset + i, 2);
            if (heard != expectedSample(record, static_cast<uint32_t>(stream % d.chunkBytes) / 2))
                d.result->wrongBytes += 2;
        }
        d.played += take;
        d.headOffset += take;
        bytes -= take;
        if (static_cast<uint32_t>(d.origin + d.played) < position) d.result->positionWraps += 1;
        if (d.headOffset == block->length) {
            block->queued.store(false, std::memory_order_release);
            d.head = (d.head + 1) % QUEUE_CAPACITY;
            d.count -= 1;
            d.headOffset = 0;
            d.result->ringPasses += 1;
        }
    }
    const uint32_t position = static_cast<uint32_t>(d.origin + d.played);
    if (static_cast<int32_t>(d.writtenMark - position) < 0) d.result->pastMark += 1;
}

inline int32_t simOpen(const SoundFormat&, SoundHandle* handle) {
    *handle = 1;
    return 0;
}
inline void simPrepare(SoundHandle, SoundBlock* block) { block->prepared = true; }
inline void simQueue(SoundHandle, SoundBlock* block) {
    if (device.count == QUEUE_CAPACITY) return;
    block->queued.store(true, std::memory_order_release);
    device.queue[(device.head + device.count) % QUEUE_CAPACITY] = block;
    device.count += 1;
}
inline bool simIsQueued(SoundHandle, const SoundBlock* block) {
    return block->queued.load(std::memory_order_acquire);
}
inline uint32_t simPosition(SoundHandle) { return static_cast<uint32_t>(device.origin + device.played); }
inline void simPause(SoundHandle) {}
inline void simRestart(SoundHandle) {}
inline bool simStartThread(void (*)(void*), void*, size_t) { return true; }  // the run drives it
inline void simSleep(uint32_t milliseconds) {
    device.ringClock += NANOS / 1000 * milliseconds;
    play(BYTES_PER_SECOND / 1000 * milliseconds);
}
inline uint64_t simCounter() { return device.ringClock; }
inline uint64_t simFrequency() { return NANOS; }
inline void simWritten(SoundHandle, uint32_t streamBytes) { device.writtenMark = streamBytes; }

inline const SoundDeviceOps SIM_OPS = {simOpen,     simPrepare,  simQueue,       simIsQueued,
                                       simPosition, simPause,    simRestart,     simStartThread,
                                       simSleep,    simCounter,  simFrequency,   simWritten};

// The stream's callback: records what the real callback is about to play,
// then lets it fill the chunk.
inline void recordingCallback(void* userData, uint8_t* destination, int32_t length) {
    SimDevice& d = device;
    ChunkRecord& record = d.records[d.chunksCalled % d.records.size()];
    record.frame = shell.playFrame.load(std::memory_order_relaxed);
    record.playing = shell.loadingPhase.load(std::memory_order_relaxed) == 0 &&
                     !shell.paused.load(std::memory_order_relaxed);
    scriptedPlatform.counterValue = d.ringClock;  // the rate meter's clock
    audioCallback(userData, destination, length);
    d.chunksCalled += 1;
    d.result->callbacks += 1;
    if (record.playing) d.result->playingCallbacks += 1;
}

// A small seeded generator (xorshift32).
struct Random {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

// The keys of the next passes: one action at a time, held for a few passes.
struct KeyScript {
    Random random;
    std::vector<Key> held;  // reserved once; no allocation while running
    uint32_t passesLeft = 0;
    uint32_t idleLeft = 0;
};

inline void chooseAction(KeyScript& script, SimulationResult& result) {
    Random& r = script.random;
    script.held.clear();
    switch (r.below(10)) {
        case 0:
        case 1:
            script.held.push_back(Key::space);
            script.passesLeft = 1 + r.below(3);
            result.toggles += 1;
            break;
        case 2:
        case 3:
        case 4:
        case 5: {
            script.held.push_back(r.below(2) == 0 ? Key::left : Key::right);
            if (r.below(2) == 0) script.held.push_back(Key::leftCtrl);
            if (r.below(3) == 0) script.held.push_back(Key::rightShift);
            script.passesLeft = 1 + r.below(20);
            result.seeks += 1;
            break;
        }
        case 6:
            script.held.push_back(r.below(2) == 0 ? Key::q : Key::home);
            script.passesLeft = 1;
            result.restarts += 1;
            break;
        case 7:
        case 8:
            script.held.push_back(r.below(2) == 0 ? Key::o : Key::pageUp);
            script.passesLeft = 1 + r.below(12);
            result.scaleChanges += 1;
            break;
        default: {
            const Key languages[] = {Key::d, Key::e, Key::f, Key::g, Key::r};
            script.held.push_back(languages[r.below(5)]);
            script.passesLeft = 1;
            result.languageChanges += 1;
            break;
        }
    }
}

inline void setKeysForPass(KeyScript& script, SimulationResult& result, uint32_t idlePasses) {
    KeyboardState& keyboard = scriptedPlatform.keyboard;
    keyboard = KeyboardState{};
    keyboard.foreground = true;
    if (script.passesLeft == 0) {
        if (script.idleLeft > 0) {
            script.idleLeft -= 1;
            return;
        }
        chooseAction(script, result);
        script.idleLeft = script.random.below(idlePasses + 1);
    }
    for (Key key : script.held) keyboard.down[static_cast<size_t>(key)] = true;
    script.passesLeft -= 1;
}

}  // namespace simulation_detail

// Loads and synthesizes a generated song at the configured rate, then plays
// it for the configured time. Leaves the program state as the run left it.
inline SimulationResult runPlaybackSimulation(const SimulationConfig& config) {
    using namespace simulation_detail;
    SimulationResult result;

    // The program as the driver leaves it after loading.
    resetProgramState();
    resetScriptedPlatform();
    applyFrameRate(config.framesPerSecond);
    fillPhaseIncrementTable();
    buildIntensityTable();
    installPlayerHooks();
    scriptedPlatform.scriptedCounter = true;
    scriptedPlatform.counterStep = 0;
    scriptedPlatform.counterFrequency = NANOS;
    scriptedPlatform.counterValue = 0;
    initTiming();
    DenseSongParameters parameters;
    parameters.noteCount = static_cast<uint64_t>(config.songSeconds * 40.0);
    parameters.trackCount = 4;
    parameters.seconds = config.songSeconds;
    parameters.seed = config.seed;
    const std::vector<uint8_t> song = generateDenseSong(parameters);
    shell.fileSize.store(song.size());
    setGridMemoryBudget(frameGrid, defaultGridMemoryBudget(), shell.samplesPerFrame);
    readSongFromMemory(song.data(), song.size(), shellFrameRate(), frameGrid, ::song);
    runSynthesisPhase(shellFrameRate(), 2);

    // The device and its thread, run turn by turn.
    device = SimDevice{};
    device.result = &result;
    const uint64_t wrapIn = static_cast<uint64_t>(config.secondsBeforeWrap * BYTES_PER_SECOND);
    device.origin = static_cast<uint32_t>(0x100000000ull - (wrapIn & ~1ull));
    AudioSpec stream;
    stream.sampleRate = SAMPLE_RATE;
    stream.format = AUDIO_FORMAT_S16;
    stream.channels = 1;
    FrameRate rate = shellFrameRate();  // the stream's user data for the whole run
    stream.samples = static_cast<uint16_t>(rate.samplesPerFrame);
    stream.callback = recordingCallback;
    stream.userData = &rate;
    startAudioDeviceWith(SIM_OPS, stream, nullptr);
    device.chunkBytes = audioDevice.stream.size;
    device.records.resize(static_cast<size_t>(audioDevice.chunkCount) * 2 + 8);
    DeviceRing ring;
    ringBegin(ring, audioDevice);
    // As if the device had played up to its origin already: the ring's
    // count of bytes agrees with the device's position from here on.
    ring.base = device.origin;
    device.writtenMark = device.origin + ring.written;
    device.ring = ring.ring.data();

    KeyScript script;
    script.random.state = config.seed * 2654435761u + 1;
    script.held.reserve(8);
    // An action about every half second: passes come at the frame rate, or
    // as fast as a pass takes when that is slower.
    const uint32_t passesPerSecond = std::min<uint32_t>(
        static_cast<uint32_t>(config.framesPerSecond),
        1000000 / (config.passMicros > 0 ? config.passMicros : 1));
    const uint32_t idlePasses = passesPerSecond / 2;

    const uint64_t end = static_cast<uint64_t>(config.runSeconds * NANOS);
    const uint64_t warmUp = static_cast<uint64_t>(config.warmUpSeconds * NANOS);
    uint64_t mainClock = 0;
    uint64_t nextSample = warmUp;
    bool watching = false;
    // One turn of the ring thread. playFrame moves only by its playing calls,
    // and the ring stays written at most a lead and a chunk ahead of the
    // position, never behind it.
    auto ringTurn = [&] {
        const int32_t frameBefore = shell.playFrame.load(std::memory_order_relaxed);
        const uint64_t playingBefore = result.playingCallbacks;
        onSoundSide.store(true, std::memory_order_relaxed);
        ringStep(ring);
        onSoundSide.store(false, std::memory_order_relaxed);
        const uint32_t moved =
            static_cast<uint32_t>(shell.playFrame.load(std::memory_order_relaxed)) -
            static_cast<uint32_t>(frameBefore);  // wrapping, as the seeks may
        result.frameDrift += static_cast<int64_t>(static_cast<int32_t>(moved)) -
                             static_cast<int64_t>(result.playingCallbacks - playingBefore);
        const uint32_t position = static_cast<uint32_t>(device.origin + device.played);
        const int64_t ahead = static_cast<int32_t>(ring.base + ring.written - position);
        if (ahead < 0 || ahead > static_cast<int64_t>(ring.lead) + 2 * int64_t{device.chunkBytes})
            result.leadViolations += 1;
    };

    beginPlayback();
    while (device.ringClock < end) {
        if (!watching && device.ringClock >= warmUp) {
            watching = true;
            soundSideAllocations.store(0);
            result.liveBytesLow = result.liveBytesHigh = liveBytes.load();
        }
        ringTurn();
        // The main thread's pass, when a tick is waiting.
        if (shell.tickPending.load(std::memory_order_acquire) && mainClock <= device.ringClock) {
            const uint64_t start = device.ringClock;
            setKeysForPass(script, result, idlePasses);
            scriptedPlatform.counterValue = start;
            playbackPass();
            result.passes += 1;
            mainClock = start + uint64_t{config.passMicros} * 1000;
            // The ring goes on meanwhile; the ticks it raises during the pass
            // are absorbed by the pass's end.
            while (device.ringClock < mainClock) ringTurn();
            shell.tickPending.store(false, std::memory_order_release);
        }
        if (watching && device.ringClock >= nextSample) {
            const int64_t live = liveBytes.load();
            if (live < result.liveBytesLow) result.liveBytesLow = live;
            if (live > result.liveBytesHigh) result.liveBytesHigh = live;
            nextSample += NANOS;
        }
    }
    result.soundSideAllocations = soundSideAllocations.load();
    result.bytesPlayed = device.played;
    return result;
}
