// Oscillator tuning: one phase increment per pitch bin.
#include "synth/oscillator_table.h"

#include <cmath>

uint32_t phaseIncrement[BIN_COUNT];

uint32_t phaseIncrementForBin(uint16_t bin) {
    const int32_t d = static_cast<int32_t>(bin) - BASE_BIN;
    const double e = static_cast<double>(d) / static_cast<double>(STEPS_PER_OCTAVE);
    const double f = BASE_FREQUENCY * std::pow(2.0, e);
    const double x = f * PHASE_SCALE;
    // nearbyint rounds with the current mode, which is to nearest, ties to even.
    const int64_t r = static_cast<int64_t>(std::nearbyint(x));
    return static_cast<uint32_t>(r);  // the low 32 bits
}

void fillPhaseIncrementTable() {
    for (uint32_t b = 0; b < BIN_COUNT; ++b)
        phaseIncrement[b] = phaseIncrementForBin(static_cast<uint16_t>(b));
}
