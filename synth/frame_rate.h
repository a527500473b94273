// The audio frame rate and the two values that follow from it, as one value
// record: chosen once in the chooser, then handed to whatever needs it (the
// reader, the grid's deposit, the synthesizer, the callback's set-up, the
// overlay, the renderer's outputs).
#pragma once

#include <cmath>
#include <cstdint>

struct FrameRate {
    int32_t framesPerSecond = 60;   // audio frames per second, a divisor of 48000
    int32_t samplesPerFrame = 800;  // output samples per audio frame
    float decayPerFrame = 0.9375f;  // level factor of a held note per frame
};

// The values for `framesPerSecond` (a divisor of 48000):
// samplesPerFrame = (f / 2 + 48000) / f (integer division, exact for
// divisors) and decayPerFrame = pow(0.9375, 60 / f) in double, rounded to
// float.
inline FrameRate frameRateFor(int32_t framesPerSecond) {
    FrameRate rate;
    rate.framesPerSecond = framesPerSecond;
    rate.samplesPerFrame = (framesPerSecond / 2 + 48000) / framesPerSecond;
    rate.decayPerFrame =
        static_cast<float>(std::pow(0.9375, 60.0 / static_cast<double>(framesPerSecond)));
    return rate;
}
