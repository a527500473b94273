// Song loading against damaged files, in-process: every prefix of real songs,
// every byte of the demo flipped, and the fuzzer's seed corpus and regression
// files. Whatever the bytes, loading ends (completed or abandoned on an
// unsupported status byte) and leaves a grid that holds together: running
// note totals that end at the deposited count, the peak equal to the largest
// cell, every cell finite and non-negative, no more rows than the budget.
//
// Test thread only; the program-wide loading state is reset for every load.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "midi/midi_numbers.h"
#include "tests/support/midi_songs.h"
#include "tools/songgen/midi_writer.h"

namespace {

Bytes demoSong() {
    return readBytes(
        (std::filesystem::path(QUILVANE_SOURCE_DIR) / "tests" / "fixtures" / "small_demo.mid").string());
}

// A generated song of a few hundred notes over several tracks with tempo
// changes and running status.
Bytes generatedSong() {
    DenseSongParameters p;
    p.noteCount = 300;
    p.trackCount = 5;
    p.seconds = 12.0;
    p.tempoChanges = 6;
    p.maxNoteTicks = 2000;
    p.seed = 7;
    return generateDenseSong(p);
}

// Loads `bytes` at `fps` within `budget` bytes of grid and samples.
LoadResult loadWithin(const Bytes& bytes, int32_t fps, uint64_t budget) {
    resetTestState(fps);
    setGridMemoryBudget(frameGrid, budget, shell.samplesPerFrame);
    shell.fileSize.store(bytes.size());
    return loadSongBytes(bytes.data(), bytes.size());
}

// The grid's invariants after a completed load; returns the first one that
// fails, or an empty text.
std::string gridFault() {
    const GrowableArray<GridRow>& rows = frameGrid.rows;
    if (rows.size() > frameGrid.rowLimit) return "more rows than the budget allows";
    uint64_t total = 0;
    float peak = -INFINITY;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (uint32_t b = 0; b < BIN_COUNT; ++b) {
            const float cell = rows[r].amplitude[b];
            if (!std::isfinite(cell) || cell < 0.0f)
                return "row " + std::to_string(r) + " bin " + std::to_string(b) + " holds " +
                       std::to_string(cell);
            if (cell > peak) peak = cell;
        }
        if (rows[r].noteCount < total) return "running total falls at row " + std::to_string(r);
        total = rows[r].noteCount;
    }
    if (total != shell.notesProcessed.load())
        return "running total " + std::to_string(total) + " but " +
               std::to_string(shell.notesProcessed.load()) + " notes deposited";
    if (!(peak == song.gridPeak)) return "grid peak is not the largest cell";
    return "";
}

constexpr uint64_t SMALL_BUDGET = 64ull << 20;

struct PrefixSong {
    const char* name;
    Bytes (*bytes)();
};

class EveryPrefix : public ::testing::TestWithParam<PrefixSong> {};

// A prefix of a song is that song with its last track cut short: it loads,
// and since a cut only drops events at the end, each longer prefix keeps
// every note and row of the shorter one and the whole file gives the song.
// A prefix too short to hold the header chunk's header is no MIDI file.
TEST_P(EveryPrefix, LoadsAndGrowsTowardsTheWholeSong) {
    const Bytes song = GetParam().bytes();
    ASSERT_EQ(loadWithin(song, 10, SMALL_BUDGET).outcome, LoadOutcome::completed);
    const uint64_t wholeNotes = notesLoaded();
    const size_t wholeRows = rowCount();
    ASSERT_GT(wholeNotes, 100u);

    uint64_t notesBefore = 0;
    size_t rowsBefore = 0;
    for (size_t n = 0; n <= song.size(); ++n) {
        const Bytes prefix(song.begin(), song.begin() + static_cast<ptrdiff_t>(n));
        const LoadResult result = loadWithin(prefix, 10, SMALL_BUDGET);
        if (n < CHUNK_HEADER_BYTES) {
            ASSERT_EQ(result.outcome, LoadOutcome::notMidi) << "prefix of " << n << " bytes";
            ASSERT_EQ(rowCount(), 0u);
            continue;
        }
        ASSERT_EQ(result.outcome, LoadOutcome::completed) << "prefix of " << n << " bytes";
        ASSERT_EQ(gridFault(), "") << "prefix of " << n << " bytes";
        ASSERT_GE(notesLoaded(), notesBefore) << "prefix of " << n << " bytes lost notes";
        ASSERT_GE(rowCount(), rowsBefore) << "prefix of " << n << " bytes lost rows";
        notesBefore = notesLoaded();
        rowsBefore = rowCount();
    }
    EXPECT_EQ(notesBefore, wholeNotes);
    EXPECT_EQ(rowsBefore, wholeRows);
}

INSTANTIATE_TEST_SUITE_P(Songs, EveryPrefix,
                         ::testing::Values(PrefixSong{"demo", demoSong},
                                           PrefixSong{"generated", generatedSong}),
                         [](const ::testing::TestParamInfo<PrefixSong>& info) {
                             return std::string(info.param.name);
                         });

// Every byte of the demo, in turn, replaced by a different value (a fixed
// pseudo-random choice per position): the load completes, is abandoned on
// an unsupported status byte or finds no chunk of MIDI at all (a damaged
// header whose length then passes the end), and a completed grid holds
// together.
TEST(ByteFlips, EveryByteOfTheDemoDamagedInTurn) {
    const Bytes song = demoSong();
    uint32_t state = 0x9E3779B9u;
    size_t abandoned = 0;
    for (size_t at = 0; at < song.size(); ++at) {
        state = state * 1664525u + 1013904223u;  // linear congruential steps
        Bytes damaged = song;
        damaged[at] ^= static_cast<uint8_t>(1u + (state >> 24) % 255u);  // never 0
        const LoadResult result = loadWithin(damaged, 10, SMALL_BUDGET);
        if (result.outcome == LoadOutcome::unsupportedStatus) {
            ++abandoned;
            ASSERT_TRUE(result.statusByte == 0 || result.statusByte >= 0xF1)
                << "byte " << at << ": status " << int(result.statusByte);
            ASSERT_LT(result.byteOffset, damaged.size()) << "byte " << at;
            continue;
        }
        if (result.outcome == LoadOutcome::notMidi) {
            ASSERT_LT(at, CHUNK_HEADER_BYTES) << "byte " << at << ": only the first header can hide every chunk";
            ASSERT_EQ(rowCount(), 0u);
            continue;
        }
        ASSERT_EQ(gridFault(), "") << "byte " << at << " damaged";
    }
    // Damage to status bytes must be able to abandon the load.
    EXPECT_GT(abandoned, 0u);
}

// The fuzzer's seeds and every input it once failed on, loaded at each of
// the fuzz target's rates within its budget of 1024 rows.
TEST(FuzzFiles, SeedsAndRegressionsLoadCleanly) {
    const std::vector<std::filesystem::path> files = fuzzInputFiles();
    for (const std::filesystem::path& file : files) {
        const Bytes bytes = readBytes(file.string());
        for (const int32_t fps : {1, 4, 60, 48000}) {
            const uint64_t budget = bytesPerGridRow(SAMPLE_RATE / fps) * 1025;
            const LoadResult result = loadWithin(bytes, fps, budget);
            if (result.outcome == LoadOutcome::completed) {
                EXPECT_EQ(gridFault(), "") << file << " at " << fps << " fps";
            }
        }
    }
    EXPECT_GT(files.size(), 20u);
}

}  // namespace
