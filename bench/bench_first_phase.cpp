// The first loading phase end to end (read, schedule, deposit, row timing,
// note totals) on a generated song of 1,000,000 notes in 16 tracks over three
// minutes at 60 frames per second, from a file on disk as the programs read
// it. Reports notes per second and megabytes per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "midi/song_info.h"
#include "midi/song_loader.h"
#include "shell/shell_state.h"
#include "synth/frame_grid.h"
#include "tools/songgen/midi_writer.h"

namespace {

const std::string& songPath() {
    static const std::string path = [] {
        DenseSongParameters p;
        p.noteCount = 1000000;
        p.trackCount = 16;
        p.seconds = 180.0;
        const std::string file = "/tmp/quilvane-bench-1m.mid";
        writeBytesToFile(file, generateDenseSong(p));
        return file;
    }();
    return path;
}

void loadOnce(const std::string& path, uint64_t& size) {
    resetShellState();
    applyFrameRate(60);
    resetFrameGrid();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::fseek(file, 0, SEEK_END);
    size = static_cast<uint64_t>(std::ftell(file));
    std::rewind(file);
    shell.fileSize.store(size);
    readSong(file, size);
}

void BM_FirstPhase1MNotes(benchmark::State& state) {
    const std::string& path = songPath();
    uint64_t size = 0;
    for (auto _ : state) {
        loadOnce(path, size);
        benchmark::DoNotOptimize(frameGrid.rows.data());
    }
    const double notes = static_cast<double>(shell.notesProcessed.load());
    state.counters["notes"] = notes;
    state.counters["rows"] = static_cast<double>(frameGrid.rows.size());
    state.counters["notes/s"] =
        benchmark::Counter(notes, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(size) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FirstPhase1MNotes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
