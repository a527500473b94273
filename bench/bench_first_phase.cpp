// The first loading phase end to end (read, schedule, deposit, row timing,
// note totals) on generated songs at 60 frames per second, from a file on
// disk as the programs read it: 1,000,000 notes in 16 tracks over three
// minutes, and 10,000,000 notes in 64 tracks over five minutes with bursts.
// Each is timed with the program's code and with the plain baseline of
// bench/reference (whose grid is first checked to be the same bit for bit),
// so the gain reads as a ratio. Reports notes per second and MB per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "midi/song_info.h"
#include "midi/song_loader.h"
#include "shell/shell_state.h"
#include "synth/frame_grid.h"
#include "bench/reference/plain_first_phase.h"
#include "synth/deposit_pipeline.h"
#include "tools/songgen/midi_writer.h"

namespace {

struct BenchSong {
    const char* path;
    uint64_t notes;
    uint32_t tracks;
    double seconds;
    double burst;
};

const BenchSong SONGS[] = {
    {"/tmp/quilvane-bench-1m.mid", 1000000, 16, 180.0, 0.0},
    {"/tmp/quilvane-bench-10m.mid", 10000000, 64, 300.0, 0.2},
};

uint64_t fileSizeOf(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return 0;
    std::fseek(file, 0, SEEK_END);
    const uint64_t size = static_cast<uint64_t>(std::ftell(file));
    std::fclose(file);
    return size;
}

void loadWithProgram(const char* path, int32_t fps = 60) {
    resetShellState();
    applyFrameRate(fps);
    resetFrameGrid();
    const uint64_t size = fileSizeOf(path);
    shell.fileSize.store(size);
    readSong(std::fopen(path, "rb"), size);
}

// Writes the song once and checks that the baseline agrees with the program.
bool prepare(const BenchSong& song, std::string& error) {
    if (fileSizeOf(song.path) == 0) {
        DenseSongParameters p;
        p.noteCount = song.notes;
        p.trackCount = song.tracks;
        p.seconds = song.seconds;
        p.burstShare = song.burst;
        writeBytesToFile(song.path, generateDenseSong(p));
    }
    loadWithProgram(song.path);
    PlainSong plain;
    plainLoadSong(song.path, 60, shell.decayPerFrame, plain);
    if (plain.rows.size() != frameGrid.rows.size() || plain.notes != shell.notesProcessed.load() ||
        std::memcmp(plain.rows.data(), frameGrid.rows.data(), plain.rows.size() * sizeof(GridRow)) != 0) {
        error = "the plain baseline's grid differs from the program's";
        return false;
    }
    return true;
}

void report(benchmark::State& state, const char* path, uint64_t notes) {
    state.counters["notes"] = static_cast<double>(notes);
    state.counters["notes/s"] =
        benchmark::Counter(static_cast<double>(notes), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(fileSizeOf(path)) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// range(0): the song; range(1): deposit workers (-1 = the program's own
// choice: at 60 frames per second, none).
void BM_FirstPhase(benchmark::State& state) {
    const BenchSong& song = SONGS[state.range(0)];
    std::string error;
    if (!prepare(song, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    songLoadingWorkers = static_cast<int32_t>(state.range(1));
    for (auto _ : state) {
        loadWithProgram(song.path);
        benchmark::DoNotOptimize(frameGrid.rows.data());
    }
    songLoadingWorkers = -1;
    report(state, song.path, shell.notesProcessed.load());
}

// At 1000 frames per second a note covers about 17 times as many frames, the
// deposits outweigh the reading, and the program spreads them over workers;
// compared with all deposits on the reading thread.
void BM_FirstPhaseHighRate(benchmark::State& state) {
    const BenchSong& song = SONGS[0];
    std::string error;
    if (!prepare(song, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    songLoadingWorkers = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        loadWithProgram(song.path, 1000);
        benchmark::DoNotOptimize(frameGrid.rows.data());
    }
    songLoadingWorkers = -1;
    report(state, song.path, shell.notesProcessed.load());
}

void BM_FirstPhasePlainBaseline(benchmark::State& state) {
    const BenchSong& song = SONGS[state.range(0)];
    std::string error;
    if (!prepare(song, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    PlainSong plain;
    for (auto _ : state) {
        plainLoadSong(song.path, 60, 0.9375f, plain);
        benchmark::DoNotOptimize(plain.rows.data());
    }
    report(state, song.path, plain.notes);
}

BENCHMARK(BM_FirstPhase)
    ->ArgNames({"song", "workers"})
    ->Args({0, -1})
    ->Args({1, -1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_FirstPhaseHighRate)
    ->ArgName("workers")
    ->Arg(0)
    ->Arg(-1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_FirstPhasePlainBaseline)
    ->ArgName("song")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
