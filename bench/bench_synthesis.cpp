// Synthesis speed on songs built directly in the grid at 60 frames per
// second: three minutes with 64 bins sounding in every frame, and five
// minutes with every bin sounding in every frame (black-MIDI density).
//
// Measures the plain single-threaded loop (the baseline), the fast synthesis
// on every inner-loop path the machine runs with one worker and with one per
// core, and the whole second phase (synthesis and normalisation) with one
// worker per core, on a reused buffer and on a fresh one. Each reports the song seconds made per second of wall time
// ("realtime", the real-time factor). Run on the main thread; the workers are
// the synthesizer's own.
#include <benchmark/benchmark.h>

#include <vector>

#include "shell/program_state.h"
#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"
#include "synth/oscillator_table.h"
#include "synth/synthesizer.h"

namespace {

constexpr int32_t FRAMES_PER_SECOND = 60;
constexpr uint32_t SONG_SECONDS = 180;
constexpr uint32_t SOUNDING_BINS = 64;
constexpr uint32_t DENSE_SONG_SECONDS = 300;

enum class SongShape { sixtyFourBins, everyBin };

// Fills the grid for `shape` (kept while the next call asks for the same):
// the 64-bin song has the same 64 bins (spread over the whole range) in every
// row, the dense one every bin; amplitudes vary from row to row and bin to bin.
void buildSong(SongShape shape = SongShape::sixtyFourBins) {
    static bool built = false;
    static SongShape builtShape = SongShape::sixtyFourBins;
    if (built && builtShape == shape) return;
    built = true;
    builtShape = shape;
    resetProgramState();
    applyFrameRate(FRAMES_PER_SECOND);
    fillPhaseIncrementTable();
    const bool dense = shape == SongShape::everyBin;
    const uint32_t rowCount = (dense ? DENSE_SONG_SECONDS : SONG_SECONDS) * FRAMES_PER_SECOND;
    frameGrid.rows.resize(rowCount);
    for (uint32_t r = 0; r < rowCount; ++r) {
        if (dense) {
            for (uint32_t b = 0; b < BIN_COUNT; ++b)
                frameGrid.rows[r].amplitude[b] =
                    0.5f + static_cast<float>((5 * r + 11 * b) % 89) / 32.0f;
            continue;
        }
        for (uint32_t k = 0; k < SOUNDING_BINS; ++k) {
            // 3 is coprime with both bin counts, so the 64 bins are distinct.
            const uint32_t bin = (3 * k + 17) % BIN_COUNT;
            frameGrid.rows[r].amplitude[bin] =
                0.25f + static_cast<float>((7 * r + 13 * k) % 97) / 64.0f;
        }
    }
}

void reportRealTime(benchmark::State& state, uint32_t songSeconds = SONG_SECONDS) {
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(songSeconds) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

int32_t allCores() { return synthesisWorkerCount(0); }

void referenceLoop(benchmark::State& state) {
    buildSong();
    for (auto _ : state) {
        synthesizeSongReference(shellFrameRate());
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
        synthesizeSongUsing(shellFrameRate(), threads, path);
        benchmark::DoNotOptimize(songSamples.data());
    }
    reportRealTime(state);
}

void wholePhase(benchmark::State& state) {
    buildSong();
    for (auto _ : state) {
        runSynthesisPhase(shellFrameRate(), 0);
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
        runSynthesisPhase(shellFrameRate(), 0);
        benchmark::DoNotOptimize(songSamples.data());
    }
    reportRealTime(state);
}

// The whole phase at full density on a fresh buffer; range(0) workers
// (0 = one per core), and the plain loops as the baseline.
void densePhase(benchmark::State& state) {
    buildSong(SongShape::everyBin);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<float>().swap(songSamples);
        state.ResumeTiming();
        runSynthesisPhase(shellFrameRate(), static_cast<int32_t>(state.range(0)));
        benchmark::DoNotOptimize(songSamples.data());
    }
    reportRealTime(state, DENSE_SONG_SECONDS);
}

void densePlainBaseline(benchmark::State& state) {
    buildSong(SongShape::everyBin);
    for (auto _ : state) {
        synthesizeSongReference(shellFrameRate());
        normaliseSongSamplesReference();
        benchmark::DoNotOptimize(songSamples.data());
    }
    reportRealTime(state, DENSE_SONG_SECONDS);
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
BENCHMARK(densePhase)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(densePlainBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
