// Frame pacing and the two rate meters (audio callbacks and pictures per
// second), measured with the platform's monotonic counter.
//
// initTiming, measureImageRate and paceFrame run on the main thread;
// measureAudioRate runs on the audio device thread and is the only user of
// the audio ring. counterFrequency and pacePeriod are read-only once
// initTiming has run, which is before the audio thread starts. The rates are
// atomics because the view reads audioRate on the other thread.
#pragma once

#include <atomic>
#include <cstdint>

// Measured rates in hundredths (6000 = 60.00 per second). audioRate is
// written by the audio thread and read by the view on the main thread.
extern std::atomic<uint32_t> audioRate;
extern std::atomic<uint32_t> imageRate;

inline constexpr int32_t RATE_READINGS = 61;  // 60 intervals
inline constexpr uint64_t PACE_SLOTS_PER_SECOND = 60;
inline constexpr uint64_t PACE_MAX_OWED_SLOTS = 8;

// The last RATE_READINGS counter readings of one meter; entry 0 is the
// oldest, the last entry the newest.
struct RateRing {
    uint64_t times[RATE_READINGS] = {};
};

struct PacingState {
    uint64_t counterFrequency = 0;  // counter ticks per second
    uint64_t pacePeriod = 0;        // ticks per 1/60 s, to the nearest tick
    uint64_t paceReference = 0;     // counter value at the current slot's start
    RateRing audioTimes;            // audio thread only
    RateRing imageTimes;            // main thread only
};

extern PacingState pacing;

// Reads the counter frequency, starts the pacing slots and fills both rings
// as if an event had come every pacePeriod up to one period ago.
void initTiming();

// Records one audio callback (first thing in every call) and updates
// audioRate.
void measureAudioRate();

// Records one picture and updates imageRate.
void measureImageRate();

// Measures the image rate, then busy-waits until the next 1/60 s slot begins
// (never owing more than 8 slots, so a stalled caller catches up with at
// most 8 passes that do not wait).
void paceFrame();

// The rate of RATE_READINGS - 1 intervals taking `elapsedTicks` in total, in
// hundredths, rounded half up from the truncated quotient; 0xFFFFFFFF when
// no time passed.
uint32_t rateFromElapsed(uint64_t counterFrequency, uint64_t elapsedTicks);
