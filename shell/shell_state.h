// The program-wide state shared by the main thread and the audio thread.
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
//   notesProcessed  is enough.
// framesPerSecond, samplesPerFrame and decayPerFrame are written once, before
// the audio thread starts. verticalScale belongs to the main thread.
#pragma once

#include <atomic>
#include <cstdint>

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
};

extern ShellState shell;

// Sets the three rate-dependent values the way the chooser does when it is
// left with the rate `framesPerSecond` (a divisor of SAMPLE_RATE):
// samplesPerFrame = (f / 2 + 48000) / f (integer division, exact for
// divisors) and decayPerFrame = pow(0.9375, 60 / f) in double, rounded to float.
void applyFrameRate(int32_t framesPerSecond);

// Puts every field back to its initial value (tests and tools only).
void resetShellState();

// Takes one window event and dispatches it; a quit ends the process with
// status 0. Returns at once when no event is queued.
void pumpOneEvent();

// The loaders' message-pump step: when a tick is pending, take one window
// event and clear the tick; otherwise do nothing.
inline void pumpOnTick() {
    if (shell.tickPending.load(std::memory_order_acquire)) {
        pumpOneEvent();
        shell.tickPending.store(false, std::memory_order_release);
    }
}

// Ends the process with `status` after flushing the standard streams, without
// running destructors of program-wide state (the audio thread may still be
// using it).
[[noreturn]] void endProcess(int status);
