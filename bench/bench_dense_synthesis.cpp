// The second loading phase at black-MIDI density: a five-minute song at 60
// frames per second with every bin of the build sounding in every frame,
// built directly in the grid. Timed on all cores, on one core, and with the
// plain single-threaded loop as the baseline in the same run; each reports
// song seconds made per second of wall time ("realtime").
#include <benchmark/benchmark.h>

#include <vector>

#include "shell/shell_state.h"
#include "synth/frame_grid.h"
#include "synth/oscillator_table.h"
#include "synth/synthesizer.h"

namespace {

constexpr int32_t FRAMES_PER_SECOND = 60;
constexpr uint32_t SONG_SECONDS = 300;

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
        for (uint32_t b = 0; b < BIN_COUNT; ++b)
            frameGrid.rows[r].amplitude[b] = 0.5f + static_cast<float>((5 * r + 11 * b) % 89) / 32.0f;
}

void reportRealTime(benchmark::State& state) {
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(SONG_SECONDS) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

// The whole phase (synthesis and normalisation) on a fresh buffer, as in the
// programs; range(0) workers (0 = one per core).
void densePhase(benchmark::State& state) {
    buildSong();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<float>().swap(songSamples);
        state.ResumeTiming();
        runSynthesisPhase(static_cast<int32_t>(state.range(0)));
        benchmark::DoNotOptimize(songSamples.data());
    }
    reportRealTime(state);
}

void densePlainBaseline(benchmark::State& state) {
    buildSong();
    for (auto _ : state) {
        synthesizeSongReference();
        normaliseSongSamplesReference();
        benchmark::DoNotOptimize(songSamples.data());
    }
    reportRealTime(state);
}

}  // namespace

BENCHMARK(densePhase)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(densePlainBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
