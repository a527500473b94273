// Deposits spread over worker threads build the same grid, bit for bit, as
// deposits one after the other, for any number of workers; refusals and
// counts are the same too. (Songs of every shape against the parallel
// reader: tests/midi/parallel_reader_test.cpp.)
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

// Loads on `threads` threads (1: the one-thread reader; more: the parallel
// reader with as many deposit workers, whatever the file's size).
LoadedGrid loadWith(const Bytes& file, int32_t threads, uint64_t rowLimit) {
    resetTestState(60);
    frameGrid.rowLimit = rowLimit;
    shell.fileSize.store(file.size());
    LoadSettings settings;
    settings.threads = threads;
    settings.parallelAlways = true;
    const LoadResult loaded =
        readSongFromMemory(file.data(), file.size(), shellFrameRate(), frameGrid, ::song, settings);
    EXPECT_EQ(loaded.outcome, LoadOutcome::completed);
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
        const LoadedGrid plain = loadWith(file, 1, rowLimit);
        ASSERT_GT(plain.notes, 10000u);
        for (int32_t workers : {2, 3, 7, MAX_DEPOSIT_WORKERS}) {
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

TEST(DepositPipeline, SmallFilesAreReadOnOneThread) {
    LoadSettings every;  // one thread per core
    EXPECT_EQ(loadingThreadsFor(every, 1000, 60), 1);
    EXPECT_GE(loadingThreadsFor(every, 100u << 20, 60), 1);
    LoadSettings three;
    three.threads = 3;
    // The bound on the file's size falls with the frame rate.
    struct Case {
        uint64_t bytes;
        int32_t fps, threads;
    };
    for (const Case& c : {Case{1000, 60, 1}, Case{(1u << 20) - 1, 60, 1}, Case{1u << 20, 60, 3},
                          Case{(1u << 20) - 1, 1, 1}, Case{300u << 10, 240, 3},
                          Case{200u << 10, 240, 1}, Case{100u << 10, 48000, 3},
                          Case{90u << 10, 48000, 1}, Case{100u << 20, 60, 3}}) {
        SCOPED_TRACE(c.bytes);
        SCOPED_TRACE(c.fps);
        EXPECT_EQ(loadingThreadsFor(three, c.bytes, c.fps), c.threads);
    }
    three.parallelAlways = true;
    EXPECT_EQ(loadingThreadsFor(three, 1000, 60), 3);
    LoadSettings one;
    one.threads = 1;
    one.parallelAlways = true;
    EXPECT_EQ(loadingThreadsFor(one, 100u << 20, 60), 1);
}

}  // namespace
