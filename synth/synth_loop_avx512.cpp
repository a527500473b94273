// The synthesizer's inner loop on AVX-512: one bin added to a run of samples,
// sixteen samples at a time.
//
// Runs on the synthesis workers, and only after synthesisPathSupported has
// found AVX-512 on the machine; nothing is shared beyond the run it writes.
//
// Same bits as addBinPortable, lane by lane. Per sample the plain loop forms
// the products rise * (w * i) and fall * ((N - i) * w), rounds their sum to
// double, adds that to the stored sample in double and rounds the result to
// float. Both products are exact: a float has 24 significant bits and
// |w * i| <= 2 * 48000 < 2^17, so each needs at most 41 bits of a double's
// 53; their rounded sum is therefore round(w * x + w * y) with the exact
// x = rise * i and y = fall * (N - i). Multiplying by w, which is 0, +-1 or
// +-2, only changes the sign and the exponent, so that rounded sum equals
// w * round(x + y) (for w = 0 both are zero, and adding a zero of either sign
// leaves a sample unchanged, as a sample is never -0). This loop computes
// exactly that: it keeps x and y, exact for the same reason, stepping them by
// the exact 16 * rise and 16 * fall, an addition whose exact result is
// representable and therefore exact too; it rounds x + y once, scales by w,
// adds the stored sample in double and rounds to float once. The levels'
// magnitudes (at least 2^-149 when not zero, at most 2^128 * 96000) keep every
// step far from double's underflow and overflow. No fused multiply-add: the
// build forbids contraction. A level that is not finite, which no grid holds,
// would break the stepping, so such a run takes the portable loop.
#include "synth/synthesizer.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cmath>

// GCC 12 warns about the deliberately undefined upper halves inside its own
// AVX-512 cast and extract helpers; the warning says nothing about this code.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx512f"))) void addBinAvx512(float* out, int32_t count, uint32_t phase,
                                                     uint32_t increment, float rise, float fall,
                                                     int32_t firstIndex, int32_t blockLength) {
    if (!std::isfinite(rise) || !std::isfinite(fall)) {
        addBinPortable(out, count, phase, increment, rise, fall, firstIndex, blockLength);
        return;
    }
    // Unsigned phases travel in signed lanes as the same 32 bits; the vector
    // additions wrap modulo 2^32 like the unsigned ones.
    const uint32_t step = 4u * increment;  // phase advance per sample, mod 2^32
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512i q = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int32_t>(phase)),
                                 _mm512_mullo_epi32(lanes, _mm512_set1_epi32(static_cast<int32_t>(step))));
    const __m512i advance = _mm512_set1_epi32(static_cast<int32_t>(16u * step));
    const __m512i plusOne = _mm512_set1_epi32(static_cast<int32_t>(increment));
    const __m512i plusTwo = _mm512_set1_epi32(static_cast<int32_t>(2u * increment));
    const __m512i plusThree = _mm512_set1_epi32(static_cast<int32_t>(3u * increment));
    const __m512i minusTwo = _mm512_set1_epi32(-2);

    // rise * i and fall * (N - i) for the sixteen lanes, and their steps.
    const double riseLevel = static_cast<double>(rise);
    const double fallLevel = static_cast<double>(fall);
    const double i0 = static_cast<double>(firstIndex);
    const __m512d indexLow = _mm512_setr_pd(i0, i0 + 1, i0 + 2, i0 + 3, i0 + 4, i0 + 5, i0 + 6, i0 + 7);
    const __m512d indexHigh = _mm512_add_pd(indexLow, _mm512_set1_pd(8.0));
    const __m512d length = _mm512_set1_pd(static_cast<double>(blockLength));
    __m512d riseLow = _mm512_mul_pd(_mm512_set1_pd(riseLevel), indexLow);
    __m512d riseHigh = _mm512_mul_pd(_mm512_set1_pd(riseLevel), indexHigh);
    __m512d fallLow = _mm512_mul_pd(_mm512_set1_pd(fallLevel), _mm512_sub_pd(length, indexLow));
    __m512d fallHigh = _mm512_mul_pd(_mm512_set1_pd(fallLevel), _mm512_sub_pd(length, indexHigh));
    const __m512d riseStep = _mm512_set1_pd(16.0 * riseLevel);
    const __m512d fallStep = _mm512_set1_pd(16.0 * fallLevel);

    int32_t j = 0;
    for (; j + 16 <= count; j += 16) {
        // Each arithmetic shift gives -1 for a set top bit: the sum is -setBits.
        __m512i negativeBits = _mm512_srai_epi32(q, 31);
        negativeBits = _mm512_add_epi32(negativeBits, _mm512_srai_epi32(_mm512_add_epi32(q, plusOne), 31));
        negativeBits = _mm512_add_epi32(negativeBits, _mm512_srai_epi32(_mm512_add_epi32(q, plusTwo), 31));
        negativeBits = _mm512_add_epi32(negativeBits, _mm512_srai_epi32(_mm512_add_epi32(q, plusThree), 31));
        const __m512i w = _mm512_sub_epi32(minusTwo, negativeBits);  // setBits - 2
        const __m512d wLow = _mm512_cvtepi32_pd(_mm512_castsi512_si256(w));
        const __m512d wHigh = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(w, 1));

        // w * (rise * i + fall * (N - i)): the plain loop's term (see above).
        const __m512d termLow = _mm512_mul_pd(wLow, _mm512_add_pd(riseLow, fallLow));
        const __m512d termHigh = _mm512_mul_pd(wHigh, _mm512_add_pd(riseHigh, fallHigh));
        const __m512d sumLow = _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(out + j)), termLow);
        const __m512d sumHigh = _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(out + j + 8)), termHigh);
        _mm256_storeu_ps(out + j, _mm512_cvtpd_ps(sumLow));
        _mm256_storeu_ps(out + j + 8, _mm512_cvtpd_ps(sumHigh));

        q = _mm512_add_epi32(q, advance);
        riseLow = _mm512_add_pd(riseLow, riseStep);
        riseHigh = _mm512_add_pd(riseHigh, riseStep);
        fallLow = _mm512_sub_pd(fallLow, fallStep);
        fallHigh = _mm512_sub_pd(fallHigh, fallStep);
    }
    if (j < count)
        addBinPortable(out + j, count - j, phase + static_cast<uint32_t>(j) * step, increment, rise,
                       fall, firstIndex + j, blockLength);
}

#endif
