// Deposits spread over worker threads build the same grid, bit for bit, as
// deposits one after the other, for any number of workers; refusals and
// counts are the same too.
#include <gtest/gtest.h>

#include <cstring>

#include "synth/deposit_pipeline.h"
#include "tests/support/midi_songs.h"
#include "tools/songgen/midi_writer.h"

namespace {

struct LoadedGrid {
    std::vector<GridRow> rows;
    uint64_t notes = 0, refused = 0;
    float peak = 0.0f;
};

LoadedGrid loadWith(const Bytes& file, int32_t workers, uint64_t rowLimit) {
    songLoadingWorkers = workers;
    resetTestState(60);
    frameGrid.rowLimit = rowLimit;
    shell.fileSize.store(file.size());
    EXPECT_EQ(readSongFromMemory(file.data(), file.size()).outcome, LoadOutcome::completed);
    songLoadingWorkers = -1;
    LoadedGrid g;
    g.rows.assign(frameGrid.rows.begin(), frameGrid.rows.end());
    g.notes = shell.notesProcessed.load();
    g.refused = frameGrid.refusedPastLimit;
    g.peak = song.gridPeak;
    return g;
}

TEST(DepositPipeline, AnyWorkerCountGivesTheSameGrid) {
    // Many notes in few bins and frames (so cells collect many additions),
    // long notes, and a grid that grows often while batches are in flight.
    DenseSongParameters p;
    p.noteCount = 60000;
    p.trackCount = 5;
    p.seconds = 40.0;
    p.burstShare = 0.5;
    p.maxNoteTicks = 4000;
    const Bytes file = generateDenseSong(p);

    for (uint64_t rowLimit : {uint64_t{0x80000000ull}, uint64_t{1500}}) {
        SCOPED_TRACE(rowLimit);
        const LoadedGrid plain = loadWith(file, 0, rowLimit);
        ASSERT_GT(plain.notes, 10000u);
        for (int32_t workers : {1, 2, 3, 7, MAX_DEPOSIT_WORKERS}) {
            SCOPED_TRACE(workers);
            const LoadedGrid spread = loadWith(file, workers, rowLimit);
            ASSERT_EQ(spread.rows.size(), plain.rows.size());
            EXPECT_EQ(spread.notes, plain.notes);
            EXPECT_EQ(spread.refused, plain.refused);
            EXPECT_EQ(std::memcmp(spread.rows.data(), plain.rows.data(),
                                  plain.rows.size() * sizeof(GridRow)),
                      0);
            EXPECT_EQ(spread.peak, plain.peak);
        }
        if (rowLimit == 1500) {
            EXPECT_GT(plain.refused, 0u);
        }
    }
}

TEST(DepositPipeline, OnlyLargeSongsAtHighRatesUseWorkers) {
    songLoadingWorkers = -1;
    EXPECT_EQ(depositWorkersFor(1000, 1000), 0);
    EXPECT_EQ(depositWorkersFor(100u << 20, 60), 0);
    EXPECT_GE(depositWorkersFor(100u << 20, 1000), 1);
    EXPECT_LE(depositWorkersFor(100u << 20, 48000), MAX_DEPOSIT_WORKERS);
    songLoadingWorkers = 3;
    EXPECT_EQ(depositWorkersFor(1000, 60), 3);
    songLoadingWorkers = -1;
}

}  // namespace
