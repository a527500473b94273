// The second-phase synthesizer, its peak normalisation and the phase sequence.
//
// Runs on the main thread, which hands blocks of samples to worker threads and,
// while they run, takes one window event per pending audio tick. The workers
// read frameGrid and phaseIncrement (both read-only by now) and write disjoint
// ranges of songSamples; they publish finished rows to shell.progressCount
// with atomic adds. Joining them makes every sample visible to the main thread
// before it stores `paused` and `loadingPhase` with release ordering.
//
// Why splitting the work changes nothing: a sample belongs to exactly one
// block, and every addition it receives happens within that block, one bin at
// a time in increasing bin order, each formed in double and rounded to float.
// Any split by sample ranges that keeps that order per sample, and any inner
// loop doing the same arithmetic per sample, gives the same bits.
//
// Sections: program-wide buffer; worker pool; inner loop and paths; fast
// synthesis; normalisation; plain loops; the phase.
#include "synth/synthesizer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"
#include "synth/oscillator_table.h"

std::vector<float> songSamples;

namespace {

// Samples one worker takes at a time (whole blocks, at least one), and the
// run of samples of a block that all its bins are added to before moving on,
// so that the run stays in the first-level cache across the bins.
constexpr uint64_t SAMPLES_PER_ITEM = 16384;
constexpr int32_t SAMPLES_PER_RUN = 2048;
// Samples per normalisation work item.
constexpr uint64_t NORMALISE_SAMPLES_PER_ITEM = 65536;

// ---- Worker pool ---------------------------------------------------------------

// Runs work(item) for item = 0 .. itemCount - 1 on up to `workerCount` new
// threads, each taking the next unclaimed item until none is left. The calling
// thread meanwhile takes one window event per pending tick (a quit ends the
// process there), waking at least once a millisecond, and returns after every
// worker has finished and been joined.
template <typename Work>
void runWorkers(int32_t workerCount, uint64_t itemCount, const Work& work) {
    if (itemCount == 0) return;
    const uint64_t threadCount =
        std::min<uint64_t>(static_cast<uint64_t>(std::max(workerCount, 1)), itemCount);

    std::atomic<uint64_t> nextItem{0};
    uint64_t running = threadCount;  // guarded by `lock`
    std::mutex lock;
    std::condition_variable finished;

    std::vector<std::thread> workers;
    workers.reserve(threadCount);
    for (uint64_t t = 0; t < threadCount; ++t) {
        workers.emplace_back([&] {
            for (;;) {
                const uint64_t item = nextItem.fetch_add(1, std::memory_order_relaxed);
                if (item >= itemCount) break;
                work(item);
            }
            std::lock_guard<std::mutex> guard(lock);
            if (--running == 0) finished.notify_one();
        });
    }

    // A tick pending at the start is served even when the work is over at once.
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        if (shell.tickPending.load(std::memory_order_acquire)) {
            guard.unlock();
            pumpOnTick();
            guard.lock();
        }
        if (running == 0) break;
        finished.wait_for(guard, std::chrono::milliseconds(1));
    }
    guard.unlock();
    for (std::thread& worker : workers) worker.join();
}

}  // namespace

int32_t synthesisWorkerCount(int32_t requested) {
    if (requested > 0) return requested;
    const unsigned cores = std::thread::hardware_concurrency();  // 0 when unknown
    return cores > 0 ? static_cast<int32_t>(cores) : 1;
}

// ---- Inner loop and paths ------------------------------------------------------

// The arithmetic every path performs, one sample at a time: the four sub-sample
// phases wrap modulo 2^32; the products w * i and (N - i) * w are exact
// integers; each term, their sum and the sum with the stored sample are formed
// in double and the result is rounded to float once.
void addBinPortable(float* out, int32_t count, uint32_t phase, uint32_t increment, float rise,
                    float fall, int32_t firstIndex, int32_t blockLength) {
    const double riseLevel = rise;
    const double fallLevel = fall;
    const uint32_t step = 4u * increment;  // four sub-samples per sample, mod 2^32
    for (int32_t j = 0; j < count; ++j) {
        const uint32_t q = phase + static_cast<uint32_t>(j) * step;
        const int32_t setBits = static_cast<int32_t>((q >> 31) + ((q + increment) >> 31) +
                                                     ((q + 2u * increment) >> 31) +
                                                     ((q + 3u * increment) >> 31));
        const int32_t w = setBits - 2;
        const int32_t i = firstIndex + j;
        const double term = riseLevel * static_cast<double>(w * i) +
                            fallLevel * static_cast<double>((blockLength - i) * w);
        out[j] = static_cast<float>(static_cast<double>(out[j]) + term);
    }
}

bool synthesisPathSupported(SynthesisPath path) {
    switch (path) {
        case SynthesisPath::portable:
            return true;
#if defined(__x86_64__) || defined(__i386__)
        // The checks cover the processor's instruction set and the operating
        // system's saving of the wide registers.
        case SynthesisPath::avx2:
            return __builtin_cpu_supports("avx2");
        case SynthesisPath::avx512:
            return __builtin_cpu_supports("avx512f");
#endif
        default:
            return false;
    }
}

SynthesisPath fastestSynthesisPath() {
    if (synthesisPathSupported(SynthesisPath::avx512)) return SynthesisPath::avx512;
    if (synthesisPathSupported(SynthesisPath::avx2)) return SynthesisPath::avx2;
    return SynthesisPath::portable;
}

BinLoop binLoopFor(SynthesisPath path) {
    switch (path) {
        case SynthesisPath::portable:
            return addBinPortable;
#if defined(__x86_64__) || defined(__i386__)
        case SynthesisPath::avx2:
            return addBinAvx2;
        case SynthesisPath::avx512:
            return addBinAvx512;
#endif
        default:
            return nullptr;
    }
}

// ---- Fast synthesis ------------------------------------------------------------

namespace {

// One block (block < rows: the row's own block; block == rows: the trailing
// fade-out) with every bin that sounds in it, in increasing bin order.
void synthesizeBlock(uint64_t block, BinLoop loop, int32_t blockLength) {
    const uint64_t rowCount = frameGrid.rows.size();
    const float* own = block < rowCount ? frameGrid.rows[block].amplitude : nullptr;
    const float* before = block > 0 ? frameGrid.rows[block - 1].amplitude : nullptr;

    // The bins that sound: nonzero in the block's row or in the row before
    // (a row that does not exist counts as zero).
    uint16_t bins[BIN_COUNT];
    float rises[BIN_COUNT];
    float falls[BIN_COUNT];
    uint32_t soundingCount = 0;
    for (uint32_t b = 0; b < BIN_COUNT; ++b) {
        const float rise = own != nullptr ? own[b] : 0.0f;
        const float fall = before != nullptr ? before[b] : 0.0f;
        if (rise != 0.0f || fall != 0.0f) {
            bins[soundingCount] = static_cast<uint16_t>(b);
            rises[soundingCount] = rise;
            falls[soundingCount] = fall;
            ++soundingCount;
        }
    }
    if (soundingCount == 0) return;

    const uint64_t firstSample = block * static_cast<uint64_t>(blockLength);
    float* out = songSamples.data() + firstSample;
    for (int32_t start = 0; start < blockLength; start += SAMPLES_PER_RUN) {
        const int32_t count = std::min(SAMPLES_PER_RUN, blockLength - start);
        // Sub-sample index of the run's first sample, modulo 2^32.
        const uint32_t subSample = static_cast<uint32_t>(firstSample + start) * 4u;
        for (uint32_t k = 0; k < soundingCount; ++k) {
            const uint32_t increment = phaseIncrement[bins[k]];
            loop(out + start, count, subSample * increment, increment, rises[k], falls[k], start,
                 blockLength);
        }
    }
}

// Gives songSamples room for `sampleCount` samples. Fresh memory costs one
// page fault per page at its first touch, which on one thread takes longer
// than the synthesis itself; so a new buffer is first written by the workers
// in parallel, and the zeroing that follows touches pages already there.
void prepareSampleBuffer(uint64_t sampleCount, int32_t workerCount) {
    if (songSamples.capacity() >= sampleCount) return;
    songSamples.clear();
    songSamples.reserve(sampleCount);
    float* storage = songSamples.data();
    const uint64_t itemCount =
        (sampleCount + NORMALISE_SAMPLES_PER_ITEM - 1) / NORMALISE_SAMPLES_PER_ITEM;  // ceiling
    runWorkers(workerCount, itemCount, [&](uint64_t item) {
        const uint64_t first = item * NORMALISE_SAMPLES_PER_ITEM;
        const uint64_t end = std::min(sampleCount, first + NORMALISE_SAMPLES_PER_ITEM);
        std::fill(storage + first, storage + end, 0.0f);
    });
}

}  // namespace

void synthesizeSongUsing(FrameRate rate, int32_t threadCount, SynthesisPath path) {
    const int32_t blockLength = rate.samplesPerFrame;
    const uint64_t rowCount = frameGrid.rows.size();
    const uint64_t sampleCount = (rowCount + 1) * static_cast<uint64_t>(blockLength);
    prepareSampleBuffer(sampleCount, synthesisWorkerCount(threadCount));
    songSamples.assign(sampleCount, 0.0f);
    shell.progressCount.store(0, std::memory_order_relaxed);
    if (rowCount == 0) return;

    const BinLoop loop =
        binLoopFor(synthesisPathSupported(path) ? path : SynthesisPath::portable);
    const uint64_t blockCount = rowCount + 1;
    // Whole blocks per item, rounded down, at least one.
    const uint64_t blocksPerItem =
        std::max<uint64_t>(1, SAMPLES_PER_ITEM / static_cast<uint64_t>(blockLength));
    const uint64_t itemCount = (blockCount + blocksPerItem - 1) / blocksPerItem;  // ceiling

    runWorkers(synthesisWorkerCount(threadCount), itemCount, [&](uint64_t item) {
        const uint64_t first = item * blocksPerItem;
        const uint64_t end = std::min(blockCount, first + blocksPerItem);
        for (uint64_t block = first; block < end; ++block) {
            synthesizeBlock(block, loop, blockLength);
            // Every block but the first counts one row: the total ends at rowCount.
            if (block > 0) shell.progressCount.fetch_add(1, std::memory_order_relaxed);
        }
    });
}

void synthesizeSong(FrameRate rate, int32_t threadCount) {
    synthesizeSongUsing(rate, threadCount, fastestSynthesisPath());
}

// ---- Normalisation -------------------------------------------------------------

void normaliseSongSamples(int32_t threadCount) {
    const uint64_t sampleCount = songSamples.size();
    const uint64_t itemCount =
        (sampleCount + NORMALISE_SAMPLES_PER_ITEM - 1) / NORMALISE_SAMPLES_PER_ITEM;  // ceiling
    float* samples = songSamples.data();
    const int32_t workers = synthesisWorkerCount(threadCount);

    // The largest magnitude does not depend on the order in which the samples
    // are visited, so each item finds its own and the items' peaks are merged.
    std::vector<float> itemPeaks(itemCount, 0.0f);
    runWorkers(workers, itemCount, [&](uint64_t item) {
        const uint64_t first = item * NORMALISE_SAMPLES_PER_ITEM;
        const uint64_t end = std::min(sampleCount, first + NORMALISE_SAMPLES_PER_ITEM);
        float peak = 0.0f;
        for (uint64_t g = first; g < end; ++g) {
            const float magnitude = std::fabs(samples[g]);
            if (magnitude > peak) peak = magnitude;
        }
        itemPeaks[item] = peak;
    });
    float peak = 0.0f;
    for (const float itemPeak : itemPeaks)
        if (itemPeak > peak) peak = itemPeak;
    if (!(peak > 0.0f)) return;  // all silent: nothing to scale, no division by zero

    const double divisor = peak;
    runWorkers(workers, itemCount, [&](uint64_t item) {
        const uint64_t first = item * NORMALISE_SAMPLES_PER_ITEM;
        const uint64_t end = std::min(sampleCount, first + NORMALISE_SAMPLES_PER_ITEM);
        for (uint64_t g = first; g < end; ++g)
            samples[g] = static_cast<float>(static_cast<double>(samples[g]) / divisor);
    });
}

// ---- Plain loops ---------------------------------------------------------------

void synthesizeSongReference(FrameRate rate) {
    const int32_t n = rate.samplesPerFrame;
    const uint64_t rows = frameGrid.rows.size();
    songSamples.assign((rows + 1) * static_cast<uint64_t>(n), 0.0f);
    shell.progressCount.store(0, std::memory_order_relaxed);
    if (rows == 0) return;
    float* sample = songSamples.data();

    // First block: the level rises from zero to row 0's.
    const float* first = frameGrid.rows[0].amplitude;
    for (uint32_t b = 0; b < BIN_COUNT; ++b) {
        if (first[b] == 0.0f) continue;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t w = oscillatorValue(static_cast<uint64_t>(i), phaseIncrement[b]);
            sample[i] = static_cast<float>(static_cast<double>(sample[i]) +
                                           static_cast<double>(first[b]) * (w * i));
        }
    }

    // Middle blocks: from row r - 1's level to row r's.
    for (uint64_t r = 1; r < rows; ++r) {
        pumpOnTick();
        const float* now = frameGrid.rows[r].amplitude;
        const float* before = frameGrid.rows[r - 1].amplitude;
        for (uint32_t b = 0; b < BIN_COUNT; ++b) {
            if (now[b] == 0.0f && before[b] == 0.0f) continue;
            for (int32_t i = 0; i < n; ++i) {
                const uint64_t g = r * static_cast<uint64_t>(n) + static_cast<uint64_t>(i);
                const int32_t w = oscillatorValue(g, phaseIncrement[b]);
                const double term = static_cast<double>(now[b]) * (w * i) +
                                    static_cast<double>(before[b]) * ((n - i) * w);
                sample[g] = static_cast<float>(static_cast<double>(sample[g]) + term);
            }
        }
        shell.progressCount.fetch_add(1, std::memory_order_relaxed);
    }

    // Trailing block: the last row's level falls to zero.
    const float* last = frameGrid.rows[rows - 1].amplitude;
    for (uint32_t b = 0; b < BIN_COUNT; ++b) {
        if (last[b] == 0.0f) continue;
        for (int32_t i = 0; i < n; ++i) {
            const uint64_t g = rows * static_cast<uint64_t>(n) + static_cast<uint64_t>(i);
            const int32_t w = oscillatorValue(g, phaseIncrement[b]);
            sample[g] = static_cast<float>(static_cast<double>(sample[g]) +
                                           static_cast<double>(last[b]) * (w * (n - i)));
        }
    }
    shell.progressCount.fetch_add(1, std::memory_order_relaxed);
}

void normaliseSongSamplesReference() {
    float peak = 0.0f;
    for (const float x : songSamples)
        if (std::fabs(x) > peak) peak = std::fabs(x);
    if (!(peak > 0.0f)) return;
    for (float& x : songSamples)
        x = static_cast<float>(static_cast<double>(x) / static_cast<double>(peak));
}

// ---- The phase -----------------------------------------------------------------

void runSynthesisPhase(FrameRate rate, int32_t threadCount) {
    shell.loadingPhase.store(2, std::memory_order_release);
    shell.playFrame.store(-rate.framesPerSecond, std::memory_order_release);
    synthesizeSong(rate, threadCount);
    normaliseSongSamples(threadCount);
    // The pause first: whoever sees the loading over also sees the pause.
    shell.paused.store(true, std::memory_order_release);
    shell.loadingPhase.store(0, std::memory_order_release);
}
