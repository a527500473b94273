// Pitch bins and the oscillator phase-increment table.
//
// Bin b sounds at BASE_FREQUENCY * 2^((b - BASE_BIN) / STEPS_PER_OCTAVE); its
// square-wave oscillator advances by phaseIncrement[b] (of a 2^32 cycle) per
// sub-sample at 192000 sub-samples per second. The table is filled once at
// start-up and only read afterwards.
#pragma once

#include <cstdint>

#include "synth/build_constants.h"

extern uint32_t phaseIncrement[BIN_COUNT];

// Phase increment of bin b, computed in double precision and rounded to the
// nearest integer, ties to even.
uint32_t phaseIncrementForBin(uint16_t bin);

// Fills phaseIncrement for every bin in order.
void fillPhaseIncrementTable();
