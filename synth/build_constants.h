// Build constants of Quilvane.
//
// The program is built twice from the same sources: 19 equal steps per
// octave with 208 pitch bins, and 24 steps with 256 bins. The only thing
// that tells the two builds apart is the compile definition QUILVANE_STEPS;
// this header turns it into constexpr constants. No other file looks at the
// definition or branches on the build: everything that differs is a value
// here.
#pragma once

#include <cstdint>

#ifndef QUILVANE_STEPS
#error "QUILVANE_STEPS must be defined (19 or 24) by the build"
#endif

static_assert(QUILVANE_STEPS == 19 || QUILVANE_STEPS == 24,
              "QUILVANE_STEPS must be 19 or 24");

namespace build_detail {
inline constexpr bool NINETEEN = QUILVANE_STEPS == 19;
}

// ---- Tuning and bins -------------------------------------------------------
inline constexpr uint32_t STEPS_PER_OCTAVE = QUILVANE_STEPS;
inline constexpr uint32_t BIN_COUNT = build_detail::NINETEEN ? 208 : 256;
inline constexpr double BASE_FREQUENCY = build_detail::NINETEEN ? 8.25 : 27.5;  // Hz
inline constexpr int32_t BASE_BIN = build_detail::NINETEEN ? 3 : 42;

inline constexpr int32_t SAMPLE_RATE = 48000;  // output samples per second
inline constexpr int32_t OVERSAMPLING = 4;     // sub-samples per output sample
inline constexpr double PHASE_SCALE = 4294967296.0 / 192000.0;  // 2^32 / sub-sample rate

// Pitch bin of a key k (0..127) with pitch bend b (0..16383):
//   floor((BIN_KEY_MUL * (4096 k + b) + BIN_OFFSET) / BIN_DIVISOR) - BIN_SHIFT
// (the floor also for negative values). A result outside 0..BIN_COUNT-1 makes
// the note silent; that only happens in the 24-step build.
inline constexpr int64_t BIN_KEY_MUL = build_detail::NINETEEN ? 19 : 1;
inline constexpr int64_t BIN_OFFSET = build_detail::NINETEEN ? 647167 : -7168;
inline constexpr int64_t BIN_DIVISOR = build_detail::NINETEEN ? 49152 : 2048;
inline constexpr int64_t BIN_SHIFT = build_detail::NINETEEN ? 13 : 0;

// ---- Picture ---------------------------------------------------------------
inline constexpr uint32_t BIN_PIXELS = 5;
inline constexpr uint32_t FRAME_WIDTH = BIN_PIXELS * BIN_COUNT;  // 1040 or 1280
inline constexpr uint32_t FRAME_HEIGHT = 720;

// Key class of bin k is KEY_CLASSES[k % STEPS_PER_OCTAVE]:
// 0 natural, 1 black, 2 the third kind (grey in the per-bin band).
inline constexpr uint8_t KEY_CLASSES_19[19] = {1, 0, 2, 0, 1, 2, 0, 2, 1, 0,
                                               2, 0, 1, 2, 0, 1, 2, 0, 2};
inline constexpr uint8_t KEY_CLASSES_24[24] = {0, 2, 1, 2, 0, 2, 1, 2, 0, 2, 0, 2,
                                               1, 2, 0, 2, 1, 2, 0, 2, 1, 2, 0, 2};
inline constexpr const uint8_t* KEY_CLASSES =
    build_detail::NINETEEN ? KEY_CLASSES_19 : KEY_CLASSES_24;

// Keyboard bands 2 (semitones) and 3 (naturals): the key under pixel column x
// is, with floor divisions also for negative values,
//   t = floor((xMul * x + xAdd) / xDiv)
//   k = keyMul * floor((tMul * t + tAdd) / 65536)
struct KeyBandGeometry {
    int32_t xMul, xAdd, xDiv;
    int32_t tMul, tAdd, keyMul;
};
inline constexpr KeyBandGeometry SEMITONE_BAND = build_detail::NINETEEN
    ? KeyBandGeometry{16556, -464256, 131072, 103765, 425984, 1}
    : KeyBandGeometry{1, 2, 10, 65536, 0, 2};
inline constexpr KeyBandGeometry NATURAL_BAND = build_detail::NINETEEN
    ? KeyBandGeometry{9656, -243456, 131072, 177883, 425984, 1}
    : KeyBandGeometry{7644, -102632, 131072, 112347, 163840, 2};
