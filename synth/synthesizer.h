// The second loading phase: the whole song synthesized ahead of time from the
// frame grid into `songSamples`, then normalised to peak 1.
//
// Every pitch bin is a 4x-oversampled square-wave oscillator whose level
// follows the bin's grid amplitude, interpolated linearly across each frame.
// Runs on the main thread, which spreads the blocks of samples over worker
// threads and keeps taking one window event per audio tick while they work.
// Shares with the audio thread: shell.loadingPhase, shell.paused,
// shell.playFrame, shell.progressCount and shell.tickPending (atomics), and
// `songSamples`, which the audio thread reads only once loading is over.
#pragma once

#include <cstdint>
#include <vector>

#include "synth/frame_rate.h"

// The song as mono float samples at SAMPLE_RATE: (rows + 1) * samplesPerFrame
// of them after the second phase (one block per grid row and a trailing block
// in which the last row fades out), every value in [-1, 1]. Written only
// during the second phase, read-only afterwards, never freed.
extern std::vector<float> songSamples;

// ---- The phase as the driver runs it ----------------------------------------

// The second loading phase at frame rate `rate`, in this order: loadingPhase
// = 2; playFrame = -framesPerSecond (one second of silence before the song);
// synthesizeSong; normaliseSongSamples; paused = true; loadingPhase = 0. The
// stores are release stores, so the audio thread, loading with acquire, never
// sees the loading over without seeing the pause, nor an unpaused song
// without every sample. `threadCount` 0 means one worker per core.
void runSynthesisPhase(FrameRate rate, int32_t threadCount);

// Fills songSamples from frameGrid and phaseIncrement, rate.samplesPerFrame
// samples per grid row, with `threadCount` workers (0: one per core) on the
// fastest inner loop this machine runs. The
// result is the same bit for bit as synthesizeSongReference's, whatever the
// thread count and the machine. shell.progressCount ends equal to the row
// count (0 for an empty grid); while the workers run, the calling thread takes
// one window event per pending tick.
void synthesizeSong(FrameRate rate, int32_t threadCount);

// Divides every sample by the largest magnitude, in double, rounded to float,
// split over `threadCount` workers (0: one per core). When every sample is 0
// (an empty grid) the samples are left as they are: silence.
void normaliseSongSamples(int32_t threadCount);

// Worker count for a requested count: the request itself, or one per core for
// 0 (at least 1).
int32_t synthesisWorkerCount(int32_t requested);

// ---- The plain loops ---------------------------------------------------------
// The synthesis and the normalisation written plainly, one thread, block by
// block, bin by bin, sample by sample. They define the result the fast paths
// must reproduce bit for bit; tests and the benchmark compare against them.

void synthesizeSongReference(FrameRate rate);
void normaliseSongSamplesReference();

// The oscillator value w of a bin with phase increment `increment` at output
// sample `sample`: the count of set top bits among the phases of sub-samples
// 4g .. 4g + 3, minus 2; -2 .. 2. The phase of sub-sample n is
// (n * increment) mod 2^32: one wrapping multiplication for the first, then
// the increment added three times, wrapping too.
inline int32_t oscillatorValue(uint64_t sample, uint32_t increment) {
    uint32_t phase = static_cast<uint32_t>(4 * sample) * increment;  // mod 2^32
    int32_t setBits = 0;
    for (int32_t k = 0; k < 4; ++k) {
        setBits += static_cast<int32_t>(phase >> 31);
        phase += increment;
    }
    return setBits - 2;
}

// ---- Inner loops -------------------------------------------------------------
// One bin added to a run of samples of one block: for j = 0 .. count - 1, with
// i = firstIndex + j the sample's index within its block and w its oscillator
// value,
//   out[j] = float(out[j] + (rise * (w * i) + fall * ((blockLength - i) * w)))
// with every product and sum in double. `phase` is the oscillator phase of the
// first sub-sample of out[0], (4 * g * increment) mod 2^32. rise is the bin's
// amplitude in the block's own row and fall that in the row before (0 where
// that row does not exist).

enum class SynthesisPath : uint8_t { portable, avx2, avx512 };

using BinLoop = void (*)(float* out, int32_t count, uint32_t phase, uint32_t increment,
                         float rise, float fall, int32_t firstIndex, int32_t blockLength);

void addBinPortable(float* out, int32_t count, uint32_t phase, uint32_t increment, float rise,
                    float fall, int32_t firstIndex, int32_t blockLength);
void addBinAvx2(float* out, int32_t count, uint32_t phase, uint32_t increment, float rise,
                float fall, int32_t firstIndex, int32_t blockLength);
void addBinAvx512(float* out, int32_t count, uint32_t phase, uint32_t increment, float rise,
                  float fall, int32_t firstIndex, int32_t blockLength);

// True when this machine (processor and operating system) runs `path`.
bool synthesisPathSupported(SynthesisPath path);
// The fastest supported path.
SynthesisPath fastestSynthesisPath();
// The inner loop of `path`; null when the path was not compiled in.
BinLoop binLoopFor(SynthesisPath path);

// synthesizeSong on a chosen path (tests and the benchmark compare the paths);
// an unsupported path falls back to the portable loop.
void synthesizeSongUsing(FrameRate rate, int32_t threadCount, SynthesisPath path);
