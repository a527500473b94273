// fuzz-song-19 / fuzz-song-24: libFuzzer target over the whole song loading.
//
// Every input is a song file in memory. It goes through the first loading
// phase at a low frame rate (reader, tempo map, note scheduler, deposits,
// row timing and note-total passes) with a small grid budget, so that a file
// claiming days of notes is refused instead of allocated. Afterwards the
// grid's invariants are checked, and the measuring pass over the same bytes
// must foretell the grid's row count; a broken invariant traps, which the
// fuzzer reports like a crash.
//
// Single-threaded: the fuzzer's thread is the loader's main thread; there is
// no audio thread and no tick, so the event pump is never asked for an event.
// The program-wide state (shell, grid, song) is reset before every input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "midi/song_info.h"
#include "midi/song_loader.h"
#include "shell/shell_state.h"
#include "synth/frame_grid.h"
#include "synth/oscillator_table.h"
#include "tests/midi_test_support.h"

namespace {

// Four frames per second: 12000 samples per frame, long songs in few rows.
constexpr int32_t FUZZ_FRAMES_PER_SECOND = 4;
// The grid and the samples it implies stay within 64 MiB (about 1370 rows).
constexpr uint64_t FUZZ_GRID_BUDGET = 64ull << 20;

#define FUZZ_CHECK(condition) \
    do {                      \
        if (!(condition)) __builtin_trap(); \
    } while (0)

// What every completed load must leave behind, whatever the input. (Not
// instrumented for coverage: its loops say nothing about the input and would
// only slow the fuzzer down.)
__attribute__((no_sanitize("coverage"))) void checkGrid() {
    const GrowableArray<GridRow>& rows = frameGrid.rows;
    FUZZ_CHECK(rows.size() <= frameGrid.rowLimit);
    uint64_t previousTotal = 0;
    float peak = -INFINITY;
    for (const GridRow& row : rows) {
        for (uint32_t b = 0; b < BIN_COUNT; ++b) {
            const float cell = row.amplitude[b];
            FUZZ_CHECK(std::isfinite(cell) && cell >= 0.0f);
            if (cell > peak) peak = cell;
        }
        FUZZ_CHECK(row.noteCount >= previousTotal);  // running totals never fall
        previousTotal = row.noteCount;
    }
    // The running total of the last row counts every deposited note.
    FUZZ_CHECK(previousTotal == shell.notesProcessed.load());
    // The peak is the largest cell (-infinity for an empty grid).
    FUZZ_CHECK(peak == song.gridPeak);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fillPhaseIncrementTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetLoadingState(FUZZ_FRAMES_PER_SECOND);
    setGridMemoryBudget(FUZZ_GRID_BUDGET, shell.samplesPerFrame);

    // The measuring pass over the same bytes, through a file stream as the
    // renderer uses it (an empty stream cannot be opened in memory).
    uint64_t rowsMeasured = 0;
    LoadOutcome measured = LoadOutcome::completed;
    if (size > 0) {
        std::FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        FUZZ_CHECK(stream != nullptr);
        measured = measureSong(stream, size, rowsMeasured).outcome;
    }

    shell.fileSize.store(size, std::memory_order_relaxed);
    const LoadResult result = readSongFromMemory(data, size);
    FUZZ_CHECK(result.outcome == measured);
    if (result.outcome == LoadOutcome::unsupportedStatus) {
        // Abandoned: the status byte is an F1..FE byte or 0 (no status yet).
        FUZZ_CHECK(result.statusByte == 0 || result.statusByte >= 0xF1);
        FUZZ_CHECK(shell.progressCount.load() == result.statusByte);
        FUZZ_CHECK(result.byteOffset < size);
        return 0;
    }
    checkGrid();
    // Measuring foretells the grid the load makes, unless the budget refused
    // notes (then the song needs at least the rows it got).
    if (frameGrid.refusedPastLimit == 0)
        FUZZ_CHECK(rowsMeasured == frameGrid.rows.size());
    else
        FUZZ_CHECK(rowsMeasured >= frameGrid.rows.size());
    return 0;
}
