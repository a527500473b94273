// The synthesizer's inner loop on AVX2: one bin added to a run of samples,
// eight samples at a time.
//
// Runs on the synthesis workers, and only after synthesisPathSupported has
// found AVX2 on the machine; nothing is shared beyond the run it writes. The
// arithmetic is addBinPortable's, lane by lane: phases wrap modulo 2^32,
// w * i and (N - i) * w are exact (as double products of small integers),
// then two separate multiplications, an addition for the term and an addition
// to the stored sample, all in double, and one rounding to float. The target
// is AVX2 alone, without FMA, so no multiply-add can be fused.
#include "synth/synthesizer.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

__attribute__((target("avx2"))) void addBinAvx2(float* out, int32_t count, uint32_t phase,
                                                uint32_t increment, float rise, float fall,
                                                int32_t firstIndex, int32_t blockLength) {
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

    const __m256d riseLevel = _mm256_set1_pd(static_cast<double>(rise));
    const __m256d fallLevel = _mm256_set1_pd(static_cast<double>(fall));
    const __m256d eight = _mm256_set1_pd(8.0);
    const double i0 = static_cast<double>(firstIndex);
    const double n = static_cast<double>(blockLength);
    // Sample indices within the block and their distances to its end, exact
    // small integers in double.
    __m256d indexLow = _mm256_setr_pd(i0, i0 + 1, i0 + 2, i0 + 3);
    __m256d indexHigh = _mm256_add_pd(indexLow, _mm256_set1_pd(4.0));
    __m256d restLow = _mm256_sub_pd(_mm256_set1_pd(n), indexLow);
    __m256d restHigh = _mm256_sub_pd(_mm256_set1_pd(n), indexHigh);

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

        const __m256d termLow =
            _mm256_add_pd(_mm256_mul_pd(riseLevel, _mm256_mul_pd(wLow, indexLow)),
                          _mm256_mul_pd(fallLevel, _mm256_mul_pd(restLow, wLow)));
        const __m256d termHigh =
            _mm256_add_pd(_mm256_mul_pd(riseLevel, _mm256_mul_pd(wHigh, indexHigh)),
                          _mm256_mul_pd(fallLevel, _mm256_mul_pd(restHigh, wHigh)));

        const __m256d sumLow = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(out + j)), termLow);
        const __m256d sumHigh = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(out + j + 4)), termHigh);
        _mm_storeu_ps(out + j, _mm256_cvtpd_ps(sumLow));
        _mm_storeu_ps(out + j + 4, _mm256_cvtpd_ps(sumHigh));

        q = _mm256_add_epi32(q, advance);
        indexLow = _mm256_add_pd(indexLow, eight);
        indexHigh = _mm256_add_pd(indexHigh, eight);
        restLow = _mm256_sub_pd(restLow, eight);
        restHigh = _mm256_sub_pd(restHigh, eight);
    }
    if (j < count)
        addBinPortable(out + j, count - j, phase + static_cast<uint32_t>(j) * step, increment, rise,
                       fall, firstIndex + j, blockLength);
}

#endif
