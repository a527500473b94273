// The first loading phase end to end (read, schedule, deposit, row timing,
// note totals) on generated songs, from a file on disk as the programs read
// it: 1,000,000 notes in 16 tracks over three minutes, 10,000,000 notes in
// 64 tracks over five minutes with bursts, and 100,000,000 notes in 64 tracks
// over five minutes (about 740 MB; written to /tmp at the first run that
// selects it, never kept in the project).
//
// - BM_FirstPhase: the program's code on 1 thread (the one-thread reader), 2,
//   4 and 8 threads and one per core (0), at 60 and 1000 frames per second.
// - BM_FirstPhasePlainBaseline: the plain first version of bench/reference,
//   whose grid is first checked to be the same bit for bit, so that gains
//   read as ratios.
// - BM_FirstPhaseSmall: small songs on one thread and on every core with the
//   parallel reader forced, to find the file size from which threads pay.
// Every song's grid on more than one thread is first checked against the
// one-thread grid. Reports notes (deposited) per second and MB per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/reference/plain_first_phase.h"
#include "midi/song_info.h"
#include "midi/song_loader.h"
#include "shell/shell_state.h"
#include "synth/frame_grid.h"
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
    {"/tmp/quilvane-bench-100m.mid", 100000000, 64, 300.0, 0.2},
};

// Small songs for the crossover: about 60 KB, 240 KB, 1 MB and 4 MB.
const BenchSong SMALL_SONGS[] = {
    {"/tmp/quilvane-bench-8k.mid", 8000, 16, 20.0, 0.0},
    {"/tmp/quilvane-bench-32k.mid", 32000, 16, 40.0, 0.0},
    {"/tmp/quilvane-bench-128k.mid", 128000, 16, 60.0, 0.0},
    {"/tmp/quilvane-bench-512k.mid", 512000, 16, 120.0, 0.0},
};

uint64_t fileSizeOf(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return 0;
    std::fseek(file, 0, SEEK_END);
    const uint64_t size = static_cast<uint64_t>(std::ftell(file));
    std::fclose(file);
    return size;
}

void loadWithProgram(const char* path, int32_t fps, const LoadSettings& settings) {
    resetShellState();
    applyFrameRate(fps);
    resetFrameGrid();
    const uint64_t size = fileSizeOf(path);
    shell.fileSize.store(size);
    readSong(std::fopen(path, "rb"), size, shellFrameRate(), frameGrid, ::song, settings);
}

void writeSongOnce(const BenchSong& song) {
    if (fileSizeOf(song.path) != 0) return;
    DenseSongParameters p;
    p.noteCount = song.notes;
    p.trackCount = song.tracks;
    p.seconds = song.seconds;
    p.burstShare = song.burst;
    writeBytesToFile(song.path, generateDenseSong(p));
}

struct LoadedSong {
    std::vector<GridRow> rows;
    uint64_t notes = 0;
    uint64_t progress = 0;
};

LoadedSong keepLoad() {
    LoadedSong kept;
    kept.rows.assign(frameGrid.rows.begin(), frameGrid.rows.end());
    kept.notes = shell.notesProcessed.load();
    kept.progress = shell.progressCount.load();
    return kept;
}

bool sameLoad(const LoadedSong& kept) {
    return kept.rows.size() == frameGrid.rows.size() && kept.notes == shell.notesProcessed.load() &&
           kept.progress == shell.progressCount.load() &&
           std::memcmp(kept.rows.data(), frameGrid.rows.data(),
                       kept.rows.size() * sizeof(GridRow)) == 0;
}

// Writes the song once and checks the program against the plain baseline
// (one thread, 60 frames per second) and `settings` against one thread at
// `fps`.
bool prepare(const BenchSong& song, int32_t fps, const LoadSettings& settings, bool baseline,
             std::string& error) {
    writeSongOnce(song);
    LoadSettings one;
    one.threads = 1;
    if (baseline) {
        loadWithProgram(song.path, 60, one);
        PlainSong plain;
        plainLoadSong(song.path, 60, shell.decayPerFrame, plain);
        if (plain.rows.size() != frameGrid.rows.size() ||
            plain.notes != shell.notesProcessed.load() ||
            std::memcmp(plain.rows.data(), frameGrid.rows.data(),
                        plain.rows.size() * sizeof(GridRow)) != 0) {
            error = "the plain baseline's grid differs from the program's";
            return false;
        }
    }
    if (settings.threads != 1) {
        loadWithProgram(song.path, fps, one);
        const LoadedSong kept = keepLoad();
        loadWithProgram(song.path, fps, settings);
        if (!sameLoad(kept)) {
            error = "the grid on several threads differs from the one-thread grid";
            return false;
        }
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

// range(0): the song; range(1): threads (0 = one per core); range(2): frames
// per second.
void BM_FirstPhase(benchmark::State& state) {
    const BenchSong& song = SONGS[state.range(0)];
    LoadSettings settings;
    settings.threads = static_cast<int32_t>(state.range(1));
    const int32_t fps = static_cast<int32_t>(state.range(2));
    std::string error;
    if (!prepare(song, fps, settings, state.range(0) < 2 && settings.threads == 1, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        loadWithProgram(song.path, fps, settings);
        benchmark::DoNotOptimize(frameGrid.rows.data());
    }
    report(state, song.path, shell.notesProcessed.load());
}

void BM_FirstPhasePlainBaseline(benchmark::State& state) {
    const BenchSong& song = SONGS[state.range(0)];
    writeSongOnce(song);
    PlainSong plain;
    for (auto _ : state) {
        plainLoadSong(song.path, 60, 0.9375f, plain);
        benchmark::DoNotOptimize(plain.rows.data());
    }
    report(state, song.path, plain.notes);
}

// range(0): the small song; range(1): threads (1, or 0 = one per core with
// the parallel reader forced); range(2): frames per second.
void BM_FirstPhaseSmall(benchmark::State& state) {
    const BenchSong& song = SMALL_SONGS[state.range(0)];
    LoadSettings settings;
    settings.threads = static_cast<int32_t>(state.range(1));
    settings.parallelAlways = true;
    const int32_t fps = static_cast<int32_t>(state.range(2));
    std::string error;
    if (!prepare(song, fps, settings, false, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        loadWithProgram(song.path, fps, settings);
        benchmark::DoNotOptimize(frameGrid.rows.data());
    }
    report(state, song.path, shell.notesProcessed.load());
    state.counters["KB"] = static_cast<double>(fileSizeOf(song.path)) / 1e3;
}

void threadCounts(benchmark::internal::Benchmark* b) {
    for (int64_t fps : {60, 1000})
        for (int64_t song : {0, 1})
            for (int64_t threads : {1, 2, 4, 8, 0}) b->Args({song, threads, fps});
    b->Args({2, 1, 60});
    b->Args({2, 0, 60});
}

BENCHMARK(BM_FirstPhase)
    ->ArgNames({"song", "threads", "fps"})
    ->Apply(threadCounts)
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
BENCHMARK(BM_FirstPhaseSmall)
    ->ArgNames({"song", "threads", "fps"})
    ->ArgsProduct({{0, 1, 2, 3}, {1, 0}, {60, 1000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
