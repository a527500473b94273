// Synthesis speed: a three-minute song at 60 frames per second with 64 bins
// sounding in every frame, built directly in the grid.
//
// Measures the plain single-threaded loop (the baseline), the fast synthesis
// on every inner-loop path the machine runs with one worker and with one per
// core, and the whole second phase (synthesis and normalisation) with one
// worker per core, on a reused buffer and on a fresh one. Each reports the song seconds made per second of wall time
// ("realtime", the real-time factor). Run on the main thread; the workers are
// the synthesizer's own.
#include <benchmark/benchmark.h>

#include <vector>

#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"
#include "synth/oscillator_table.h"
#include "synth/synthesizer.h"

namespace {

constexpr int32_t FRAMES_PER_SECOND = 60;
constexpr uint32_t SONG_SECONDS = 180;
constexpr uint32_t SOUNDING_BINS = 64;

// Fills the grid once: every row has the same 64 bins (spread over the whole
// range) at amplitudes that vary from row to row and bin to bin.
void buildSong() {
    static bool built = false;
    if (built) return;
    built = true;
    resetShellState();
    applyFrameRate(FRAMES_PER_SECOND);
    fillPhaseIncrementTable();
    resetFrameGrid();
    const uint32_t rowCount = SONG_SECONDS * FRAMES_PER_SECOND;
    frameGrid.rows.resize(rowCount);
    for (uint32_t r = 0; r < rowCount; ++r)
        for (uint32_t k = 0; k < SOUNDING_BINS; ++k) {
            // 3 is coprime with both bin counts, so the 64 bins are distinct.
            const uint32_t bin = (3 * k + 17) % BIN_COUNT;
            frameGrid.rows[r].amplitude[bin] =
                0.25f + static_cast<float>((7 * r + 13 * k) % 97) / 64.0f;
        }
}

void reportRealTime(benchmark::State& state) {
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(SONG_SECONDS) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

int32_t allCores() { return synthesisWorkerCount(0); }

void referenceLoop(benchmark::State& state) {
    buildSong();
    for (auto _ : state) {
        synthesizeSongReference();
        benchmark::DoNotOptimize(songSamples.data());
    }
    reportRealTime(state);
}

void fastSynthesis(benchmark::State& state) {
    buildSong();
    const SynthesisPath path = static_cast<SynthesisPath>(state.range(0));
    const int32_t threads = static_cast<int32_t>(state.range(1));
    if (!synthesisPathSupported(path)) {
        state.SkipWithError("path not supported on this machine");
        return;
    }
    for (auto _ : state) {
        synthesizeSongUsing(threads, path);
        benchmark::DoNotOptimize(songSamples.data());
    }
    reportRealTime(state);
}

void wholePhase(benchmark::State& state) {
    buildSong();
    for (auto _ : state) {
        runSynthesisPhase(0);
        benchmark::DoNotOptimize(songSamples.data());
    }
    reportRealTime(state);
}

// The same on a buffer freed before every run, as in the program, where the
// song's pages are touched for the first time.
void wholePhaseFreshBuffer(benchmark::State& state) {
    buildSong();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<float>().swap(songSamples);
        state.ResumeTiming();
        runSynthesisPhase(0);
        benchmark::DoNotOptimize(songSamples.data());
    }
    reportRealTime(state);
}

void pathAndThreadArguments(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"path", "threads"});
    for (int64_t path : {static_cast<int64_t>(SynthesisPath::portable),
                         static_cast<int64_t>(SynthesisPath::avx2),
                         static_cast<int64_t>(SynthesisPath::avx512)})
        for (int64_t threads : {int64_t{1}, static_cast<int64_t>(allCores())})
            bench->Args({path, threads});
}

}  // namespace

BENCHMARK(referenceLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fastSynthesis)
    ->Apply(pathAndThreadArguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(wholePhase)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(wholePhaseFreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
