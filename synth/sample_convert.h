// Conversion of one synthesized float sample to a signed 16-bit sample.
//
// Pure; used by the audio callback on the audio thread and by the WAV writer
// on the main thread, so that playback and the exported file hold the same
// samples.
#pragma once

#include <cmath>
#include <cstdint>

// floor(x * 32768) clamped to -32768 .. 32767. The product is exact in double
// (a float times a power of two); the floor rounds toward minus infinity, so
// +1.0 gives 32767 (clamped from 32768), -1.0 gives -32768, 0.5 gives 16384
// and every negative value of magnitude below 1/32768 gives -1. A NaN, which
// a finite song never holds, gives 0 (silence) rather than an undefined
// conversion.
inline int16_t floatToPcm16(float x) {
    const double v = std::floor(static_cast<double>(x) * 32768.0);
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    if (v != v) return 0;
    return static_cast<int16_t>(v);  // already an integer in range: exact
}
