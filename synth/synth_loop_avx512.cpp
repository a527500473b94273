// The synthesizer's inner loop on AVX-512: one bin added to a run of samples,
// sixteen samples at a time.
//
// Runs on the synthesis workers, and only after synthesisPathSupported has
// found AVX-512 on the machine; nothing is shared beyond the run it writes.
// The arithmetic is addBinPortable's, lane by lane: phases wrap modulo 2^32,
// w * i and (N - i) * w are exact (as double products of small integers),
// then two separate multiplications, an addition for the term and an addition
// to the stored sample, all in double, and one rounding to float. No fused
// multiply-add: the build forbids contraction and the products are written as
// separate multiplications and additions.
#include "synth/synthesizer.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// GCC 12 warns about the deliberately undefined upper halves inside its own
// AVX-512 cast and extract helpers; the warning says nothing about this code.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx512f"))) void addBinAvx512(float* out, int32_t count, uint32_t phase,
                                                     uint32_t increment, float rise, float fall,
                                                     int32_t firstIndex, int32_t blockLength) {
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

    const __m512d riseLevel = _mm512_set1_pd(static_cast<double>(rise));
    const __m512d fallLevel = _mm512_set1_pd(static_cast<double>(fall));
    const __m512d sixteen = _mm512_set1_pd(16.0);
    const double i0 = static_cast<double>(firstIndex);
    const double n = static_cast<double>(blockLength);
    // Sample indices within the block and their distances to its end, exact
    // small integers in double.
    __m512d indexLow = _mm512_setr_pd(i0, i0 + 1, i0 + 2, i0 + 3, i0 + 4, i0 + 5, i0 + 6, i0 + 7);
    __m512d indexHigh = _mm512_add_pd(indexLow, _mm512_set1_pd(8.0));
    __m512d restLow = _mm512_sub_pd(_mm512_set1_pd(n), indexLow);
    __m512d restHigh = _mm512_sub_pd(_mm512_set1_pd(n), indexHigh);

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

        const __m512d termLow =
            _mm512_add_pd(_mm512_mul_pd(riseLevel, _mm512_mul_pd(wLow, indexLow)),
                          _mm512_mul_pd(fallLevel, _mm512_mul_pd(restLow, wLow)));
        const __m512d termHigh =
            _mm512_add_pd(_mm512_mul_pd(riseLevel, _mm512_mul_pd(wHigh, indexHigh)),
                          _mm512_mul_pd(fallLevel, _mm512_mul_pd(restHigh, wHigh)));

        const __m512d sumLow = _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(out + j)), termLow);
        const __m512d sumHigh = _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(out + j + 8)), termHigh);
        _mm256_storeu_ps(out + j, _mm512_cvtpd_ps(sumLow));
        _mm256_storeu_ps(out + j + 8, _mm512_cvtpd_ps(sumHigh));

        q = _mm512_add_epi32(q, advance);
        indexLow = _mm512_add_pd(indexLow, sixteen);
        indexHigh = _mm512_add_pd(indexHigh, sixteen);
        restLow = _mm512_sub_pd(restLow, sixteen);
        restHigh = _mm512_sub_pd(restHigh, sixteen);
    }
    if (j < count)
        addBinPortable(out + j, count - j, phase + static_cast<uint32_t>(j) * step, increment, rise,
                       fall, firstIndex + j, blockLength);
}

#endif
