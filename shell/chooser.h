// The rate and language chooser: the first screen of a run, before the audio
// device exists. Up and Down pick the audio frame rate among the divisors of
// SAMPLE_RATE, D E F G R switch the interface language, Enter confirms.
//
// Main thread only; paced to 60 passes per second by paceFrame. Nothing else
// runs meanwhile, so the values set on leaving need no synchronisation.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

struct RateChooser {
    std::vector<int32_t> rateChoices;  // ascending divisors of SAMPLE_RATE
    int32_t index = 0;                 // the selected entry
};

// Every divisor of SAMPLE_RATE in ascending order, each once: the divisors
// up to the square root, then their cofactors from the last to the first.
std::vector<int32_t> buildRateChoices();

// The index of the largest choice that does not exceed
// SAMPLE_RATE / samplesPerFrame (integer division).
int32_t initialRateIndex(const std::vector<int32_t>& rateChoices, int32_t samplesPerFrame);

// The chooser with its choices built and the initial index selected for the
// current shell.samplesPerFrame.
RateChooser makeRateChooser();

// Applies one pass's keys: Down, Up, the language keys and Enter, in that
// order. Returns true when Enter confirms the (possibly just moved) index.
// Does nothing when the window is not in the foreground.
bool chooserKeys(RateChooser& chooser, const KeyboardState& keys);

// Draws the chooser screen for `rate` into the frame buffer: the rate and
// the fps suffix on line 0, the hint on line 1, in the current language.
void drawRateChooser(int32_t rate);

// One whole pass: poll and apply the keys, then (unless Enter confirmed)
// pump one event, draw, present and pace. Returns true when confirmed.
bool chooserPass(RateChooser& chooser);

// Runs passes until Enter confirms, then sets framesPerSecond,
// samplesPerFrame and decayPerFrame from the confirmed rate and releases the
// choices. Returns the confirmed rate.
int32_t runChooser(RateChooser& chooser);
