// Frame pacing and the two rate meters (audio callbacks and pictures per
// second), measured with the platform's monotonic counter.
//
// initTiming, measureImageRate and paceFrame run on the main thread;
// measureAudioRate runs on the audio device thread (the driver installs it as
// the callback's hook). Their state is shell.pacing; they publish
// shell.audioRate and shell.imageRate. counterFrequency and pacePeriod are
// read-only once initTiming has run, which is before the audio thread starts;
// each reading ring is touched by one thread only.
#pragma once

#include <cstdint>

#include "shell/shell_state.h"

inline constexpr uint64_t PACE_SLOTS_PER_SECOND = 60;
inline constexpr uint64_t PACE_MAX_OWED_SLOTS = 8;

// Reads the counter frequency, starts the pacing slots and fills both rings
// as if an event had come every pacePeriod up to one period ago.
void initTiming();

// Records one audio callback (first thing in every call) and updates
// shell.audioRate.
void measureAudioRate();

// Records one picture and updates shell.imageRate.
void measureImageRate();

// Measures the image rate, then busy-waits until the next 1/60 s slot begins
// (never owing more than 8 slots, so a stalled caller catches up with at
// most 8 passes that do not wait).
void paceFrame();

// The rate of RATE_READINGS - 1 intervals taking `elapsedTicks` in total, in
// hundredths, rounded half up from the truncated quotient; 0xFFFFFFFF when
// no time passed.
uint32_t rateFromElapsed(uint64_t counterFrequency, uint64_t elapsedTicks);
