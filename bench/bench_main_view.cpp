// Benchmarks of the main view (and the loading screen) at a busy frame of a
// dense song: every bin carries energy in every row, so no grid row is black
// and, at vertical scale 1, no row is a copy of the one above.
//
// Single-threaded; builds the grid directly, without the MIDI reader.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "display/frame_buffer.h"
#include "display/intensity_table.h"
#include "display/main_view.h"
#include "display/statistics_overlay.h"
#include "midi/song_info.h"
#include "shell/loading_screens.h"
#include "shell/pacing.h"
#include "shell/program_state.h"
#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"

namespace {

constexpr uint32_t DENSE_ROWS = 4000;
constexpr int32_t BUSY_FRAME = 1800;

// Every cell nonzero and different (a cheap integer hash), the running note
// total, ticks and tempo filled as the loader would leave them.
void buildDenseSong() {
    static bool built = false;
    if (built) return;
    built = true;
    resetProgramState();
    frameGrid.rows.resize(DENSE_ROWS);
    float peak = 0.0f;
    uint32_t hash = 12345u;
    for (uint32_t s = 0; s < DENSE_ROWS; ++s) {
        GridRow& row = frameGrid.rows[s];
        for (uint32_t k = 0; k < BIN_COUNT; ++k) {
            hash = hash * 1664525u + 1013904223u;
            row.amplitude[k] = 0.001f + static_cast<float>(hash >> 8) * (1.0f / 16777216.0f);
            peak = row.amplitude[k] > peak ? row.amplitude[k] : peak;
        }
        row.noteCount = 40ull * (s + 1);
        row.tickPosition = 16ull * s;
        row.tempo = 500000;
    }
    shell.notesProcessed.store(40ull * DENSE_ROWS);
    song.division = 480;
    song.songEndTick = 16ull * DENSE_ROWS;
    song.gridPeak = peak;
    shell.audioRate.store(6000);
    shell.imageRate.store(5994);
    initFrameBuffer();
    buildIntensityTable();
}

void BM_DrawMainView(benchmark::State& state) {
    buildDenseSong();
    shell.verticalScale = static_cast<int32_t>(state.range(0));
    shell.paused.store(state.range(1) != 0);
    for (auto _ : state) {
        drawMainView(BUSY_FRAME, STEPS_PER_OCTAVE, shellFrameRate());
        benchmark::DoNotOptimize(frameBuffer.pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawMainView)
    ->ArgNames({"vscale", "paused"})
    ->Args({1, 1})
    ->Args({5, 0})
    ->Args({10, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_StatisticsOverlay(benchmark::State& state) {
    buildDenseSong();
    shell.verticalScale = 5;
    shell.paused.store(true);
    for (auto _ : state) {
        drawStatisticsOverlay(BUSY_FRAME, shellFrameRate(), MeasuredRates{6000, 6000});
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StatisticsOverlay)->Unit(benchmark::kMicrosecond);

void BM_FirstPhaseScreen(benchmark::State& state) {
    buildDenseSong();
    shell.progressCount.store(12288);
    shell.fileSize.store(40960);
    for (auto _ : state) {
        drawFirstPhaseScreen();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FirstPhaseScreen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
