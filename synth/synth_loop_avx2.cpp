// The synthesizer's inner loop on AVX2: one bin added to a run of samples,
// eight samples at a time.
//
// Runs on the synthesis workers, and only after synthesisPathSupported has
// found AVX2 on the machine; nothing is shared beyond the run it writes. The
// target is AVX2 alone, without FMA, so no multiply-add can be fused.
//
// Same bits as addBinPortable, lane by lane, by the argument given in full in
// synth_loop_avx512.cpp: the plain loop's two products are exact, so its term
// is w * round(rise * i + fall * (N - i)); this loop keeps rise * i and
// fall * (N - i) exact by stepping them with exact additions, rounds their sum
// once, scales it by w (exact), adds the stored sample in double and rounds to
// float once. A level that is not finite takes the portable loop.
#include "synth/synthesizer.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cmath>

__attribute__((target("avx2"))) void addBinAvx2(float* out, int32_t count, uint32_t phase,
                                                uint32_t increment, float rise, float fall,
                                                int32_t firstIndex, int32_t blockLength) {
    if (!std::isfinite(rise) || !std::isfinite(fall)) {
        addBinPortable(out, count, phase, increment, rise, fall, firstIndex, blockLength);
        return;
    }
    // Unsigned phases travel in signed lanes as the same 32 bits; the vector
    // additions wrap modulo 2^32 like the unsigned ones.
    const uint32_t step = 4u * increment;  // phase advance per sample, mod 2^32
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i q = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(phase)),
                                 _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(step))));
    const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(8u * step));
    const __m256i plusOne = _mm256_set1_epi32(static_cast<int32_t>(increment));
    const __m256i plusTwo = _mm256_set1_epi32(static_cast<int32_t>(2u * increment));
    const __m256i plusThree = _mm256_set1_epi32(static_cast<int32_t>(3u * increment));
    const __m256i minusTwo = _mm256_set1_epi32(-2);

    // rise * i and fall * (N - i) for the eight lanes, and their steps.
    const double riseLevel = static_cast<double>(rise);
    const double fallLevel = static_cast<double>(fall);
    const double i0 = static_cast<double>(firstIndex);
    const __m256d indexLow = _mm256_setr_pd(i0, i0 + 1, i0 + 2, i0 + 3);
    const __m256d indexHigh = _mm256_add_pd(indexLow, _mm256_set1_pd(4.0));
    const __m256d length = _mm256_set1_pd(static_cast<double>(blockLength));
    __m256d riseLow = _mm256_mul_pd(_mm256_set1_pd(riseLevel), indexLow);
    __m256d riseHigh = _mm256_mul_pd(_mm256_set1_pd(riseLevel), indexHigh);
    __m256d fallLow = _mm256_mul_pd(_mm256_set1_pd(fallLevel), _mm256_sub_pd(length, indexLow));
    __m256d fallHigh = _mm256_mul_pd(_mm256_set1_pd(fallLevel), _mm256_sub_pd(length, indexHigh));
    const __m256d riseStep = _mm256_set1_pd(8.0 * riseLevel);
    const __m256d fallStep = _mm256_set1_pd(8.0 * fallLevel);

    int32_t j = 0;
    for (; j + 8 <= count; j += 8) {
        // Each arithmetic shift gives -1 for a set top bit: the sum is -setBits.
        __m256i negativeBits = _mm256_srai_epi32(q, 31);
        negativeBits = _mm256_add_epi32(negativeBits, _mm256_srai_epi32(_mm256_add_epi32(q, plusOne), 31));
        negativeBits = _mm256_add_epi32(negativeBits, _mm256_srai_epi32(_mm256_add_epi32(q, plusTwo), 31));
        negativeBits = _mm256_add_epi32(negativeBits, _mm256_srai_epi32(_mm256_add_epi32(q, plusThree), 31));
        const __m256i w = _mm256_sub_epi32(minusTwo, negativeBits);  // setBits - 2
        const __m256d wLow = _mm256_cvtepi32_pd(_mm256_castsi256_si128(w));
        const __m256d wHigh = _mm256_cvtepi32_pd(_mm256_extracti128_si256(w, 1));

        // w * (rise * i + fall * (N - i)): the plain loop's term (see above).
        const __m256d termLow = _mm256_mul_pd(wLow, _mm256_add_pd(riseLow, fallLow));
        const __m256d termHigh = _mm256_mul_pd(wHigh, _mm256_add_pd(riseHigh, fallHigh));
        const __m256d sumLow = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(out + j)), termLow);
        const __m256d sumHigh = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(out + j + 4)), termHigh);
        _mm_storeu_ps(out + j, _mm256_cvtpd_ps(sumLow));
        _mm_storeu_ps(out + j + 4, _mm256_cvtpd_ps(sumHigh));

        q = _mm256_add_epi32(q, advance);
        riseLow = _mm256_add_pd(riseLow, riseStep);
        riseHigh = _mm256_add_pd(riseHigh, riseStep);
        fallLow = _mm256_sub_pd(fallLow, fallStep);
        fallHigh = _mm256_sub_pd(fallHigh, fallStep);
    }
    if (j < count)
        addBinPortable(out + j, count - j, phase + static_cast<uint32_t>(j) * step, increment, rise,
                       fall, firstIndex + j, blockLength);
}

#endif
