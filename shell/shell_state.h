// The program-wide state shared by the main thread and the audio thread, and
// the shell's few operations that the lower folders call.
//
// This is the one shell header that midi/, synth/ and display/ include: they
// read and write the shared record, answer a tick through pumpOnTick,
// present the frame buffer through presentFrame, and reach what lives above
// them (the window's event pump, the rate meter, the loading screens) only
// through the hooks that the program driver installs here. Nothing in this
// header depends on anything above it, and nothing here ends the process.
// The frame rate is written here by the chooser and handed down from there
// as a value (FrameRate); the lower folders take it as a parameter.
//
// One instance, `shell`, statically initialised. Values that cross threads are
// atomics:
//   tickPending     set by the audio callback at every call, cleared by the
//                   main thread once it has used the tick;
//   paused,         written by the main thread only; at the end of loading
//   loadingPhase    `paused` is stored before `loadingPhase` becomes 0, both
//                   with release ordering, and the callback loads them with
//                   acquire ordering;
//   playFrame       advanced by the callback (one atomic increment per playing
//                   call), moved by the playback loop's seeks and restart;
//   progressCount,  64-bit counters written by the main thread during loading
//   fileSize,       and read whole by the loading screens; relaxed ordering
//   notesProcessed  is enough;
//   audioRate,      the measured rates, each written by one thread (the audio
//   imageRate       thread, the main thread) and read whole by the overlay.
// framesPerSecond, samplesPerFrame, decayPerFrame and the hooks are written
// once, before the audio thread starts. verticalScale, keyHold and the main
// thread's half of pacing belong to the main thread; pacing.audioTimes to the
// audio thread.
//
// Sections: shared records, the state, operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "synth/frame_rate.h"

// ---- Shared records ------------------------------------------------------------

inline constexpr int32_t RATE_READINGS = 61;  // 60 intervals

// The last RATE_READINGS counter readings of one rate meter; entry 0 is the
// oldest, the last entry the newest.
struct RateRing {
    uint64_t times[RATE_READINGS] = {};
};

// Frame pacing of the chooser and the two rate meters' histories.
struct PacingState {
    uint64_t counterFrequency = 0;  // counter ticks per second
    uint64_t pacePeriod = 0;        // ticks per 1/60 s, to the nearest tick
    uint64_t paceReference = 0;     // counter value at the current slot's start
    RateRing audioTimes;            // audio thread only
    RateRing imageTimes;            // main thread only
};

// The key-repeat counts and the pause latch, kept for the whole run: the
// chooser's Down and Up keys use the counts that playback later uses for Left
// and Right.
struct KeyHoldState {
    int32_t left = 0;         // Left, and the chooser's Down
    int32_t right = 0;        // Right, and the chooser's Up
    int32_t scaleDown = 0;    // O or Page Down
    int32_t scaleUp = 0;      // P or Page Up
    bool pauseLatch = false;  // Space or Enter was down at the previous foreground pass
};

// What the lower folders call above them, installed by the program driver
// before the audio thread starts (null: not called; the renderer and most
// tests leave them so).
struct ShellHooks {
    // Audio thread: the audio callback's.
    void (*measureAudioRate)() = nullptr;             // first thing in every callback
    void (*drawLoadingScreen)(uint8_t phase) = nullptr;  // phase 1 or 2, drawing lock held
    // Main thread: one window event, for pumpOnTick; a closed window ends the
    // process there.
    void (*pumpOneEvent)() = nullptr;
};

// ---- The state -------------------------------------------------------------------

struct ShellState {
    int32_t framesPerSecond = 60;   // audio frames per second
    int32_t samplesPerFrame = 800;  // output samples per audio frame
    float decayPerFrame = 0.9375f;  // level factor of a held note per frame

    std::atomic<bool> tickPending{false};
    std::atomic<bool> paused{true};
    std::atomic<uint8_t> loadingPhase{1};  // 1 reading, 2 synthesis, 0 done
    std::atomic<int32_t> playFrame{0};     // frame the callback plays next

    std::atomic<uint64_t> progressCount{0};   // bytes read, then frames synthesized
    std::atomic<uint64_t> fileSize{0};        // bytes
    std::atomic<uint64_t> notesProcessed{0};  // notes deposited into the grid

    int32_t verticalScale = 5;  // screen rows per frame in the grid picture, 1..10

    // Measured audio callbacks and pictures per second, in hundredths
    // (6000 = 60.00).
    std::atomic<uint32_t> audioRate{0};
    std::atomic<uint32_t> imageRate{0};
    PacingState pacing;

    KeyHoldState keyHold;
    ShellHooks hooks;

    // The frame buffer has one drawer at a time: whoever draws (the audio
    // thread's loading screens, the main thread's chooser and playback
    // pictures) holds this lock around drawing and presenting, so the last
    // loading screen and the first playback picture never overlap.
    std::mutex drawLock;
};

extern ShellState shell;

// ---- Operations ------------------------------------------------------------------

// Sets the three rate-dependent values the way the chooser does when it is
// left with the rate `framesPerSecond` (a divisor of SAMPLE_RATE): those of
// frameRateFor.
void applyFrameRate(int32_t framesPerSecond);

// The rate values in force, as one record to hand on.
inline FrameRate shellFrameRate() {
    return FrameRate{shell.framesPerSecond, shell.samplesPerFrame, shell.decayPerFrame};
}

// Puts every field of `shell` back to its initial value, hooks included, by
// building the record afresh (tests and tools; never while the audio thread
// runs or the drawing lock is held).
void resetShellState();

// The loaders' message-pump step: when a tick is pending, take one window
// event through shell.hooks.pumpOneEvent (none when it is not installed) and
// clear the tick; otherwise do nothing.
inline void pumpOnTick() {
    if (shell.tickPending.load(std::memory_order_acquire)) {
        if (shell.hooks.pumpOneEvent != nullptr) shell.hooks.pumpOneEvent();
        shell.tickPending.store(false, std::memory_order_release);
    }
}

// Copies the whole frame buffer to the window's client area. Call with
// shell.drawLock held; any thread.
void presentFrame();
