// fuzz-song-19 / fuzz-song-24: libFuzzer target over the whole song loading.
//
// Every input is a song file in memory. It goes through the first loading
// phase (reader, tempo map, note scheduler, deposits, row timing and
// note-total passes) at 1, 4, 60 or 48000 frames per second, with a grid
// budget of a thousand rows, so that a file claiming days of notes is refused
// instead of allocated. The grid's invariants are checked, and at the high
// rates the measuring pass over the same bytes must foretell the grid's row
// count. When the grid is small enough to synthesize quickly, the second
// phase runs too: its result must be normalised and the same bit for bit as
// the plain loops'. A broken promise traps, which the fuzzer reports like a
// crash.
//
// The fuzzer's thread is the loader's main thread (synthesis adds its
// workers); there is no audio thread and no tick, so the event pump is never
// asked for an event. The program-wide state (shell, grid, song, samples) is
// reset before every input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "midi/song_info.h"
#include "midi/song_loader.h"
#include "shell/shell_state.h"
#include "synth/frame_grid.h"
#include "synth/oscillator_table.h"
#include "synth/synthesizer.h"
#include "tests/support/midi_songs.h"

namespace {

// Frame rates, picked by the input's size modulo 4: mostly low rates, where
// long songs take few rows, and the two ends of the range. The fuzzer steers
// the rate by growing or shrinking an input.
constexpr int32_t FUZZ_FRAME_RATES[4] = {4, 1, 60, 48000};
// The memory budget allows this many grid rows at every rate (about 1 MiB
// of grid; 4 minutes of song at 4 frames per second, 21 ms at 48000), so a
// file claiming days of notes is refused and every input costs little.
constexpr uint64_t FUZZ_ROW_LIMIT = 1024;
// The second phase runs when the grid asks for at most this many sample
// steps (a few milliseconds), with this many workers.
constexpr uint64_t FUZZ_SYNTHESIS_WORK = 1u << 18;
constexpr int32_t FUZZ_SYNTHESIS_THREADS = 2;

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

// Sample steps the second phase takes for this grid: every block of samples
// is cleared, normalised and compared, and every bin that sounds in a row or
// the row before adds into a whole block.
__attribute__((no_sanitize("coverage"))) uint64_t synthesisWork() {
    const GrowableArray<GridRow>& rows = frameGrid.rows;
    uint64_t activeBins = 0;
    for (size_t r = 0; r <= rows.size(); ++r)
        for (uint32_t b = 0; b < BIN_COUNT; ++b)
            activeBins += (r < rows.size() && rows[r].amplitude[b] != 0.0f) ||
                          (r > 0 && rows[r - 1].amplitude[b] != 0.0f);
    return (activeBins + rows.size() + 1) * static_cast<uint64_t>(shell.samplesPerFrame);
}

// The second phase as the player runs it (workers and the machine's fastest
// loop), checked against its own promises and, bit for bit, against the
// plain one-thread loops.
__attribute__((no_sanitize("coverage"))) void synthesizeAndCompare() {
    const uint64_t rowCount = frameGrid.rows.size();
    runSynthesisPhase(shellFrameRate(), FUZZ_SYNTHESIS_THREADS);
    FUZZ_CHECK(shell.loadingPhase.load() == 0 && shell.paused.load());
    FUZZ_CHECK(shell.playFrame.load() == -shell.framesPerSecond);
    FUZZ_CHECK(shell.progressCount.load() == rowCount);
    FUZZ_CHECK(songSamples.size() == (rowCount + 1) * static_cast<uint64_t>(shell.samplesPerFrame));
    float peak = 0.0f;
    for (const float x : songSamples) {
        FUZZ_CHECK(x >= -1.0f && x <= 1.0f);  // also refuses NaN
        peak = std::max(peak, std::fabs(x));
    }
    FUZZ_CHECK(peak == 1.0f || peak == 0.0f);  // normalised, or silence

    const std::vector<float> fast = songSamples;
    synthesizeSongReference(shellFrameRate());
    normaliseSongSamplesReference();
    FUZZ_CHECK(fast.size() == songSamples.size());
    FUZZ_CHECK(fast.empty() ||
               std::memcmp(fast.data(), songSamples.data(), fast.size() * sizeof(float)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fillPhaseIncrementTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetTestState(FUZZ_FRAME_RATES[size % 4]);
    songSamples.clear();
    // The rows and the trailing block of samples.
    setGridMemoryBudget(frameGrid, bytesPerGridRow(shell.samplesPerFrame) * (FUZZ_ROW_LIMIT + 1),
                        shell.samplesPerFrame);
    FUZZ_CHECK(frameGrid.rowLimit == FUZZ_ROW_LIMIT);

    // The measuring pass over the same bytes at the two higher rates (the
    // renderer measures at high rates).
    const bool measure = shell.framesPerSecond >= 60;
    uint64_t rowsMeasured = 0;
    LoadOutcome measured = LoadOutcome::completed;
    if (measure) measured = measureSongBytes(data, size, rowsMeasured).outcome;

    shell.fileSize.store(size, std::memory_order_relaxed);
    const LoadResult result = loadSongBytes(data, size);
    if (measure) FUZZ_CHECK(result.outcome == measured);
    if (result.outcome == LoadOutcome::unsupportedStatus) {
        // Abandoned: the status byte is an F1..FE byte or 0 (no status yet).
        FUZZ_CHECK(result.statusByte == 0 || result.statusByte >= 0xF1);
        FUZZ_CHECK(shell.progressCount.load() == result.statusByte);
        FUZZ_CHECK(result.byteOffset < size);
        return 0;
    }
    if (result.outcome == LoadOutcome::notMidi) {
        // No chunk of MIDI anywhere: nothing was deposited.
        FUZZ_CHECK(frameGrid.rows.size() == 0 && shell.notesProcessed.load() == 0);
        return 0;
    }
    checkGrid();
    // Measuring foretells the grid the load makes, unless the budget refused
    // notes (then the song needs at least the rows it got).
    if (measure && frameGrid.refusedPastLimit == 0)
        FUZZ_CHECK(rowsMeasured == frameGrid.rows.size());
    else if (measure)
        FUZZ_CHECK(rowsMeasured >= frameGrid.rows.size());

    if (synthesisWork() <= FUZZ_SYNTHESIS_WORK) synthesizeAndCompare();
    return 0;
}
