// The load's plan (midi/load_plan.h): how many threads a load uses for a
// file's size and frame rate, and the bounds the parallel reader keeps (the
// notes a thread may hold back, how old a note must be to hold back only its
// bin, how far a track is read before the next one begins). Plain functions:
// no song is loaded.
//
// Test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "midi/load_plan.h"

namespace {

LoadSettings withThreads(int32_t threads, bool parallelAlways = false) {
    LoadSettings settings;
    settings.threads = threads;
    settings.parallelAlways = parallelAlways;
    return settings;
}

int32_t coreCount() {
    return std::max<int32_t>(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
}

constexpr uint64_t MB = 1 << 20;
constexpr uint64_t KB = 1 << 10;

TEST(LoadPlan, SmallFilesLoadOnOneThreadBelowARateDependentSize) {
    // The smallest file read on several threads: 1 MB at 60 frames per
    // second and below, 1 MB x 60 / rate (rounded down) above, never below
    // 96 KB. Each row: one byte short of the size is one thread, the size
    // itself is the settings' threads.
    struct Row {
        int32_t fps;
        uint64_t smallestParallel;
    };
    const Row rows[] = {
        {24, MB},              // below 60 the bound stays at 60's
        {60, MB},
        {61, 1031386},         // 62914560 / 61 = 1031386.2
        {120, MB / 2},
        {600, 104857},         // 104857.6, rounded down
        {640, 96 * KB},        // exactly the lower bound
        {641, 96 * KB},        // 98150.8: raised to the lower bound
        {1000, 96 * KB},
        {48000, 96 * KB},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.fps << " frames per second");
        EXPECT_EQ(loadingThreadsFor(withThreads(4), row.smallestParallel - 1, row.fps), 1);
        EXPECT_EQ(loadingThreadsFor(withThreads(4), row.smallestParallel, row.fps), 4);
        EXPECT_EQ(loadingThreadsFor(withThreads(4), 1000 * MB, row.fps), 4);
    }
}

TEST(LoadPlan, ThreadsComeFromTheSettingsAndParallelAlwaysIgnoresTheSize) {
    struct Row {
        const char* name;
        LoadSettings settings;
        uint64_t fileSize;
        int32_t threads;
    };
    const Row rows[] = {
        {"8 threads, large file", withThreads(8), 64 * MB, 8},
        {"8 threads, small file", withThreads(8), 64 * KB, 1},
        {"8 threads forced, small file", withThreads(8, true), 64 * KB, 8},
        {"8 threads forced, empty file", withThreads(8, true), 0, 8},
        {"one thread, large file", withThreads(1), 64 * MB, 1},
        {"one thread forced", withThreads(1, true), 64 * MB, 1},
        {"one per core, large file", withThreads(0), 64 * MB, coreCount()},
        {"one per core forced, small file", withThreads(0, true), 1, coreCount()},
        {"one per core, small file", withThreads(0), 64 * KB, 1},
        {"a negative count is one per core", withThreads(-3), 64 * MB, coreCount()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(loadingThreadsFor(row.settings, row.fileSize, 60), row.threads);
        EXPECT_EQ(loadingThreadsFor(row.settings, row.fileSize, 1000), row.threads);
    }
}

TEST(LoadPlan, BoundsOfTheParallelReader) {
    // Notes held back per thread: the setting when given, else the reader's
    // own bound.
    LoadSettings settings;
    const uint32_t ownBound = deferredNotesPerThread(settings);
    EXPECT_GT(ownBound, 0u);
    settings.deferredNotes = 5;
    EXPECT_EQ(deferredNotesPerThread(settings), 5u);
    settings.deferredNotes = ownBound * 4;
    EXPECT_EQ(deferredNotesPerThread(settings), ownBound * 4);

    // A second of song, at least 16 frames.
    struct LagRow {
        int32_t fps;
        uint32_t lag;
    };
    for (const LagRow& row : {LagRow{1, 16}, LagRow{15, 16}, LagRow{16, 16}, LagRow{17, 17},
                              LagRow{60, 60}, LagRow{1000, 1000}, LagRow{48000, 48000}}) {
        SCOPED_TRACE(::testing::Message() << row.fps << " frames per second");
        EXPECT_EQ(binFloorLagFrames(row.fps), row.lag);
    }
}

TEST(LoadPlan, TrackSpreadIsAnEighthOfTheTracksShareOfAThreadUpTo4MB) {
    struct Row {
        uint64_t length;
        int32_t threads;
        uint64_t spread;
    };
    const Row rows[] = {
        {32000, 4, 1000},
        {32031, 4, 1000},  // rounded down
        {31, 4, 0},        // a track shorter than 8 parts a thread: the next begins at once
        {0, 8, 0},
        {8000, 1, 1000},
        {8000, 0, 1000},  // no threads counts as one
        {8000, -2, 1000},
        {256 * MB, 8, 4 * MB},      // exactly at the cap
        {256 * MB - 64, 8, 4 * MB - 1},
        {256 * MB + 64, 8, 4 * MB},  // capped
        {6000 * MB, 16, 4 * MB},
        {64 * MB, 1, 4 * MB},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.length << " bytes, " << row.threads << " threads");
        EXPECT_EQ(trackSpreadBytes(row.length, row.threads), row.spread);
    }
}

TEST(LoadPlan, RunsAreAnEighthOfAThreadsShareWithin16And256KB) {
    struct Row {
        uint64_t fileSize;
        int32_t threads;
        uint64_t runBytes;  // 0 in the settings: the plan's
        uint64_t expected;
    };
    const Row rows[] = {
        {8 * MB, 15, 0, 69905},          // 8 MB / 120, rounded down
        {600 * MB, 15, 0, 256 * KB},     // capped
        {1 * MB, 15, 0, 16 * KB},        // raised to the least
        {256 * KB * 8 * 4, 4, 0, 256 * KB},  // exactly at the cap
        {100 * MB, 0, 0, 256 * KB},      // no threads counts as one
        {600 * MB, 15, 1, 1},            // the settings' size, for the tests
        {600 * MB, 15, 300, 300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.fileSize << " bytes, " << row.threads << " threads");
        LoadSettings settings;
        settings.runBytes = row.runBytes;
        EXPECT_EQ(runBytesFor(settings, row.fileSize, row.threads), row.expected);
    }
}

}  // namespace
