// The parallel reader against the one-thread reader: many songs loaded with
// 1 thread and with several (the parallel reader forced, whatever the file's
// size or the machine's cores), the grids, counters, results and song info
// compared byte for byte, and the measuring pass's row counts. The songs:
// generated songs with tempo changes, fixtures built for the rules that tie
// tracks together (the first track's tempo list and later end-of-track
// events, tracks that overshoot their chunk, abandoned loads, divisions and
// chunks between tracks, budget refusals), the fuzzer's seeds and every row
// of the hostile-file table.
//
// Test thread (the parallel reader's main thread) plus the reader's own
// threads; one test adds a thread that stands in for the audio callback.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/headless/scripted_platform.h"
#include "tests/support/files.h"
#include "tests/support/midi_songs.h"
#include "tests/support/run_program.h"
#include "tests/support/song_loads.h"
#include "tests/support/temp_dir.h"
#include "tools/songgen/midi_writer.h"

namespace {

LoadSettings threadsForced(int32_t threads) {
    LoadSettings settings;
    settings.threads = threads;
    settings.parallelAlways = true;
    return settings;
}

LoadOutput loadWith(const Bytes& bytes, int32_t fps, uint64_t budgetRows,
                    const LoadSettings& settings, bool measure = true) {
    resetTestState(fps);
    setGridMemoryBudget(frameGrid, bytesPerGridRow(shell.samplesPerFrame) * (budgetRows + 1),
                        shell.samplesPerFrame);
    shell.fileSize.store(bytes.size());
    LoadOutput out = keptLoad(loadSongBytes(bytes.data(), bytes.size(), settings));
    if (measure)
        out.measured = measureSongBytes(bytes.data(), bytes.size(), out.rowsMeasured, settings);
    return out;
}

// The sizes of run the small tracks are read in, for the comparisons: the
// plan's (16 KB and more: a fixture's tracks then share one run), one byte
// (every track with data a large one, deposited as it is read) and a few
// hundred bytes (runs of a few tracks among large ones).
constexpr std::initializer_list<uint64_t> RUN_SIZES = {0, 1, 300};

// Loads (and measures) `bytes` on one thread and on each of `threadCounts`
// with each run size, and returns the first difference (with its thread
// count and run size), or an empty text.
std::string parallelDifference(const Bytes& bytes, int32_t fps, uint64_t budgetRows,
                               std::initializer_list<int32_t> threadCounts, bool measure = true,
                               std::initializer_list<uint64_t> runSizes = RUN_SIZES) {
    const LoadOutput one = loadWith(bytes, fps, budgetRows, threadsForced(1), measure);
    for (const int32_t threads : threadCounts) {
        for (const uint64_t runBytes : runSizes) {
            LoadSettings settings = threadsForced(threads);
            settings.runBytes = runBytes;
            const std::string d = difference(one, loadWith(bytes, fps, budgetRows, settings, measure));
            if (!d.empty())
                return std::to_string(threads) + " threads, runs of " + std::to_string(runBytes) +
                       " bytes: " + d;
        }
    }
    return "";
}

Bytes track(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes tempo(uint8_t delta, uint32_t microseconds) {
    return {delta, 0xFF, 0x51, 0x03, static_cast<uint8_t>(microseconds >> 16),
            static_cast<uint8_t>(microseconds >> 8), static_cast<uint8_t>(microseconds)};
}

// `count` notes on key `key`, each `length` ticks, `gap` ticks apart.
Bytes notes(uint8_t key, int count, uint8_t length, uint8_t gap, uint8_t channel = 0) {
    Bytes out;
    for (int i = 0; i < count; ++i)
        appendBytes(out, {gap, static_cast<uint8_t>(0x90 | channel), key, 0x50, length,
                          static_cast<uint8_t>(0x80 | channel), key, 0x00});
    return out;
}

const Bytes END = {0x00, 0xFF, 0x2F, 0x00};

Bytes deltaBytes(uint64_t delta) {
    Bytes out;
    appendVariableLength(out, delta);
    return out;
}

Bytes chunk(const char (&type)[5], const Bytes& data, uint32_t declared) {
    Bytes out = {static_cast<uint8_t>(type[0]), static_cast<uint8_t>(type[1]),
                 static_cast<uint8_t>(type[2]), static_cast<uint8_t>(type[3]),
                 static_cast<uint8_t>(declared >> 24), static_cast<uint8_t>(declared >> 16),
                 static_cast<uint8_t>(declared >> 8), static_cast<uint8_t>(declared)};
    for (const uint8_t byte : data) out.push_back(byte);
    return out;
}

Bytes header(uint16_t division) {
    return chunk("MThd", {0, 1, 0, 4, static_cast<uint8_t>(division >> 8),
                          static_cast<uint8_t>(division)}, 6);
}

Bytes trackChunk(const Bytes& data) {
    return chunk("MTrk", data, static_cast<uint32_t>(data.size()));
}

Bytes file(std::initializer_list<Bytes> chunks) { return track(chunks); }

struct Fixture {
    const char* name;
    Bytes bytes;
};

std::vector<Fixture> fixtures() {
    // A later track with notes before and after a point past the first
    // track's end.
    const Bytes later = track({notes(60, 20, 30, 10), END, notes(64, 5, 20, 40)});
    return {
        // The first track ends early; its end marker carries one tempo on.
        {"tempo list ends with an end marker",
         file({header(96), trackChunk(track({tempo(0, 400000), notes(50, 3, 10, 5), tempo(20, 900000),
                                             END})),
               trackChunk(later), trackChunk(later), trackChunk(notes(70, 40, 12, 9))})},
        // No end of track in the first track: later tracks' end-of-track
        // events move its last tempo change, which times the tracks after.
        {"first track without end of track",
         file({header(96), trackChunk(track({tempo(0, 400000), tempo(50, 900000)})),
               trackChunk(track({notes(60, 10, 30, 10), END})),
               trackChunk(track({notes(62, 30, 20, 10), END, notes(63, 5, 9, 9)})),
               trackChunk(track({notes(65, 40, 8, 12), END})),
               trackChunk(notes(67, 60, 8, 7))})},
        // A tempo change after the first track's end of track.
        {"tempo change after the first track's end",
         file({header(120), trackChunk(track({tempo(0, 500000), notes(40, 4, 30, 1), END,
                                              tempo(10, 250000)})),
               trackChunk(later), trackChunk(track({notes(72, 50, 10, 10), END})),
               trackChunk(later)})},
        // Tempo changes in later tracks count for nothing.
        {"tempo changes in later tracks",
         file({header(96), trackChunk(track({tempo(0, 600000), END})),
               trackChunk(track({tempo(0, 100000), notes(60, 10, 10, 10), tempo(0, 50000), END})),
               trackChunk(track({notes(61, 10, 10, 10), END}))})},
        // A delta near 2^64 wraps the first track's ticks back, so its tempo
        // list falls (and without end of track its last entry moves).
        {"wrapped ticks in the first track",
         file({header(96), trackChunk(track({tempo(0, 400000), tempo(100, 700000),
                                             deltaBytes(~uint64_t{29}), {0xFF, 0x51, 0x03, 0x04, 0x93, 0xE0}})),
               trackChunk(later), trackChunk(track({notes(66, 30, 20, 5), END})), trackChunk(later)})},
        // A meta length whose last byte ends the chunk with its top bit set:
        // the track reads one byte past its chunk, so every chunk after it
        // lies one byte later than the declared lengths say.
        {"a track overshoots its chunk",
         file({header(96), trackChunk(track({tempo(0, 500000), END})), trackChunk(later),
               trackChunk(track({notes(55, 8, 10, 3), {0x00, 0xFF, 0x01, 0x81}})),
               {0x00}, trackChunk(later), trackChunk(track({notes(75, 20, 10, 3), END})),
               trackChunk(later)})},
        {"unsupported status in a later track",
         file({header(96), trackChunk(track({tempo(0, 500000), END})), trackChunk(later),
               trackChunk(track({notes(57, 30, 10, 3), {0x00, 0xF4, 0x00}, notes(58, 5, 5, 5)})),
               trackChunk(later), trackChunk(later)})},
        {"data byte before any status in the first track",
         file({header(96), trackChunk({0x00, 0x3C, 0x40}), trackChunk(later)})},
        {"status F7 in the last track",
         file({header(96), trackChunk(later), trackChunk(later),
               trackChunk(track({notes(50, 3, 4, 4), {0x00, 0xF7, 0x00}}))})},
        // Header chunks between tracks change the division for the tracks
        // after them; other chunks are skipped by their declared length.
        {"divisions and other chunks between tracks",
         file({header(96), trackChunk(track({tempo(0, 500000), notes(60, 5, 10, 10), END})),
               chunk("XTRA", {1, 2, 3, 4, 5}, 5), trackChunk(later), header(480),
               trackChunk(later), chunk("MThd", {9, 9, 9}, 3), trackChunk(later), header(24),
               trackChunk(later)})},
        {"a chunk declared past the end hides the tracks after it",
         file({header(96), trackChunk(later), chunk("JUNK", {1, 2}, 100000), trackChunk(later)})},
        {"the last track is cut by the end of the file",
         [&] {
             Bytes f = file({header(96), trackChunk(later), trackChunk(later), trackChunk(later)});
             f.resize(f.size() - 9);
             return f;
         }()},
        {"a header chunk cut short at the end",
         file({header(96), trackChunk(later), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}})},
        {"empty tracks and a track of sysex",
         file({header(96), trackChunk({}), trackChunk(END), trackChunk(later),
               trackChunk({0x00, 0xF0, 0x03, 0x01, 0x02, 0xF7, 0x00, 0x90, 0x40, 0x40, 0x10, 0x40,
                           0x00}),
               trackChunk({}), trackChunk(later)})},
    };
}

void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

class ParallelFixtures : public ::testing::TestWithParam<Fixture> {};

TEST_P(ParallelFixtures, LoadLikeOneThread) {
    const Bytes& bytes = GetParam().bytes;
    for (const int32_t fps : {60, 1000}) {
        SCOPED_TRACE(fps);
        EXPECT_EQ(parallelDifference(bytes, fps, 1u << 20, {2, 5, 16}), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, ParallelFixtures, ::testing::ValuesIn(fixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(ParallelReader, TheFixturesReachTheirRules) {
    // The fixtures above compare equal for a reason only if they do what
    // their names say on one thread.
    const std::vector<Fixture> all = fixtures();
    auto load = [&](size_t i) { return loadWith(all[i].bytes, 60, 1u << 20, threadsForced(1)); };
    // The overshooting track's stray byte is taken as its last: all five
    // tracks around it load (25 + 8 + 25 + 20 + 25 notes).
    EXPECT_EQ(load(5).result.outcome, LoadOutcome::completed);
    EXPECT_EQ(load(5).notes, 103u);
    const LoadOutput abandoned = load(6);
    EXPECT_EQ(abandoned.result.outcome, LoadOutcome::unsupportedStatus);
    EXPECT_EQ(abandoned.result.statusByte, 0xF4);
    EXPECT_GT(abandoned.notes, 20u);  // the tracks before it and its own first notes
    EXPECT_EQ(load(7).result.statusByte, 0);
    EXPECT_EQ(load(8).result.statusByte, 0xF7);
    EXPECT_EQ(load(9).division, 24);
}

struct GeneratedSong {
    const char* name;
    DenseSongParameters parameters;
};

DenseSongParameters generated(uint64_t notes, uint32_t tracks, double seconds,
                              uint32_t tempoChanges, double burst, uint32_t maxNoteTicks,
                              uint16_t division, uint32_t seed) {
    DenseSongParameters p;
    p.noteCount = notes;
    p.trackCount = tracks;
    p.seconds = seconds;
    p.tempoChanges = tempoChanges;
    p.burstShare = burst;
    p.maxNoteTicks = maxNoteTicks;
    p.division = division;
    p.seed = seed;
    return p;
}

void PrintTo(const GeneratedSong& song, std::ostream* out) { *out << song.name; }

class ParallelGenerated : public ::testing::TestWithParam<GeneratedSong> {};

// Generated songs at a low, the default and a high rate, within a budget
// that refuses some notes of the long ones.
TEST_P(ParallelGenerated, LoadLikeOneThread) {
    const Bytes bytes = generateDenseSong(GetParam().parameters);
    for (const int32_t fps : {4, 60, 1000}) {
        SCOPED_TRACE(fps);
        EXPECT_EQ(parallelDifference(bytes, fps, 20000, {2, 3, 16}), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Songs, ParallelGenerated,
    ::testing::Values(
        GeneratedSong{"one_track", generated(3000, 1, 10, 5, 0.0, 240, 960, 1)},
        GeneratedSong{"tempo_changes", generated(20000, 9, 30, 60, 0.0, 480, 480, 2)},
        GeneratedSong{"bursts_and_long_notes", generated(20000, 33, 25, 12, 0.7, 6000, 96, 3)},
        GeneratedSong{"many_small_tracks", generated(6000, 400, 20, 8, 0.2, 200, 960, 4)},
        GeneratedSong{"notes_past_the_budget", generated(4000, 6, 600, 3, 0.1, 30000, 96, 5)}),
    [](const ::testing::TestParamInfo<GeneratedSong>& info) {
        return std::string(info.param.name);
    });

// A song of chords written by the benchmarks' generator, read back.
Bytes chordSong(uint64_t notes, uint32_t tracks, double seconds, double noteSeconds) {
    TempDir folder;
    ChordSongParameters p;
    p.noteCount = notes;
    p.trackCount = tracks;
    p.chordSize = notes >= tracks * 32ull ? 32 : 1;
    p.seconds = seconds;
    p.noteSeconds = noteSeconds;
    const std::string path = folder.file("chords.mid");
    if (!writeChordSong(path, p)) return {};
    return readBytes(path);
}

// The shapes of black MIDI as it comes, small: tens of thousands of tiny
// tracks (one note each, or none), thousands of tracks of long notes, and
// many thin tracks of chords; each on several threads against one, with
// the plan's runs and with runs of a few tracks.
TEST(ParallelReader, ManyTracksLoadLikeOneThread) {
    struct Shape {
        const char* name;
        Bytes bytes;
        std::initializer_list<int32_t> fps;
        std::initializer_list<uint64_t> runSizes;  // (a run for every tiny track would only be slow)
    };
    const Shape shapes[] = {
        {"20,000 tracks of one note", chordSong(20000, 20000, 30, 0), {60}, {0, 300}},
        {"5,000 empty tracks", chordSong(0, 5000, 30, 0), {60}, {0, 300}},
        {"2,000 tracks of notes of two seconds", chordSong(64000, 2000, 60, 2.0), {60}, RUN_SIZES},
        {"1,000 thin tracks of chords", chordSong(200000, 1000, 40, 0), {60, 1000}, RUN_SIZES},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        ASSERT_GT(shape.bytes.size(), 50000u);
        for (const int32_t fps : shape.fps)
            EXPECT_EQ(parallelDifference(shape.bytes, fps, 1u << 20, {3, 8}, true, shape.runSizes), "")
                << fps;
    }
}

// A song whose first tracks are tiny and whose later ones are not, loaded
// as the programs load it (not forced): the small tracks are read on one
// thread, the rest from the first large track on by the parallel reader;
// the same grid as one thread. Also when the first track's tempo list is one
// that later tracks retime (then one thread reads it all).
TEST(ParallelReader, TheSongIsHandedOverAtTheFirstLargeTrack) {
    const Bytes tiny = chordSong(3000, 3000, 20, 0);
    const Bytes large = chordSong(200000, 40, 40, 0);
    Bytes song = tiny;
    song.insert(song.end(), large.begin() + 14, large.end());  // the large tracks after the tiny ones
    Bytes retimed = file({header(960), trackChunk(track({tempo(0, 400000), tempo(50, 900000)}))});
    retimed.insert(retimed.end(), large.begin() + 14, large.end());
    for (const Bytes* bytes : {&song, &retimed}) {
        const LoadOutput one = loadWith(*bytes, 1000, 1u << 22, threadsForced(1));
        LoadSettings settings;
        settings.threads = 6;
        EXPECT_EQ(difference(one, loadWith(*bytes, 1000, 1u << 22, settings)), "");
    }
}

// Track counts past 2^32: a load whose track count starts near it (as if
// billions of empty track chunks came first) never takes a later track for
// the first one, so the tempo changes of the track numbered 2^32 count for
// nothing, as for every track but the first. The same load from a count
// far below gives the same song, on one thread and on several.
TEST(ParallelReader, TrackCountsPast32BitsNeverComeBackToTheFirst) {
    const Bytes later = track({notes(60, 40, 30, 10), END});
    const Bytes song = file({header(96), trackChunk(later), trackChunk(later),
                             trackChunk(track({tempo(0, 100000), notes(64, 40, 20, 10), tempo(0, 50000),
                                               notes(66, 40, 20, 10), END})),
                             trackChunk(later)});
    for (const int32_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        LoadSettings settings = threadsForced(threads);
        settings.tracksBefore = (uint64_t{1} << 32) - 2;  // the third track is number 2^32
        const LoadOutput nearWrap = loadWith(song, 60, 1u << 20, settings);
        settings.tracksBefore = 1000;
        const LoadOutput belowWrap = loadWith(song, 60, 1u << 20, settings);
        EXPECT_EQ(difference(belowWrap, nearWrap), "");
        EXPECT_EQ(nearWrap.notes, 200u);
    }
}

// Bounds far below the songs: the threads of later tracks meet the bound on
// the notes they hold back and wait for the tracks before them, again and
// again; an abandoned and an overshooting track stop the tracks after them,
// which have already put notes into the grid, so the load is read again up
// to them.
TEST(ParallelReader, TightBoundsLoadLikeOneThread) {
    const Bytes generatedSong = generateDenseSong(generated(90000, 4, 20, 20, 0.3, 900, 480, 7));
    // Tracks long enough to give up keeping in their middle, one of them
    // abandoned far into it, one overshooting its chunk.
    const Bytes big = track({notes(60, 16000, 2, 1), END, notes(62, 3000, 3, 1)});
    const Bytes abandoned = file({header(960), trackChunk(track({tempo(0, 500000), END})),
                                  trackChunk(big), trackChunk(big),
                                  trackChunk(track({notes(57, 17000, 2, 1), {0x00, 0xF4, 0x00}})),
                                  trackChunk(big)});
    const Bytes overshooting =
        file({header(960), trackChunk(track({tempo(0, 500000), END})), trackChunk(big),
              trackChunk(track({notes(55, 18000, 2, 1), {0x00, 0xFF, 0x01, 0x81}})), {0x00},
              trackChunk(big), trackChunk(big)});
    const Bytes sensitive =
        file({header(960), trackChunk(track({tempo(0, 400000), tempo(50, 900000)})),
              trackChunk(big), trackChunk(big), trackChunk(big)});
    struct Song {
        const char* name;
        const Bytes& bytes;
    };
    for (const Song& song : {Song{"generated", generatedSong}, Song{"abandoned", abandoned},
                             Song{"overshooting", overshooting}, Song{"sensitive", sensitive}}) {
        SCOPED_TRACE(song.name);
        struct Bounds {
            int32_t fps, threads;
            uint32_t deferredNotes;
        };
        for (const Bounds& b : {Bounds{60, 2, 1}, Bounds{60, 5, 40}, Bounds{1000, 3, 7}}) {
            // Loads only: the measuring pass holds nothing back.
            const LoadOutput one = loadWith(song.bytes, b.fps, 1u << 20, threadsForced(1), false);
            ASSERT_GT(one.notes, 20000u);
            LoadSettings settings = threadsForced(b.threads);
            settings.deferredNotes = b.deferredNotes;
            settings.runBytes = 1;  // every track a large one, deposited as it is read
            EXPECT_EQ(difference(one, loadWith(song.bytes, b.fps, 1u << 20, settings, false)), "")
                << b.fps << " fps, " << b.threads << " threads, " << b.deferredNotes
                << " notes held back at most";
        }
    }
}

// The fuzzer's seeds and regressions at the fuzz target's rates and budget,
// on 3 threads and on 12 (where parsers and deposit workers are split, at
// rates from 1 deposit worker to 12).
TEST(ParallelReader, FuzzSeedsLoadLikeOneThread) {
    const std::vector<std::filesystem::path> files = fuzzInputFiles();
    for (const std::filesystem::path& file : files) {
        const Bytes bytes = readBytes(file.string());
        for (const int32_t fps : {1, 4, 60, 48000})
            EXPECT_EQ(parallelDifference(bytes, fps, 1024, {3, 12}), "")
                << file.filename() << " at " << fps << " fps";
    }
    EXPECT_GT(files.size(), 20u);
}

// Every row of the hostile-file table, written by its generator (loads
// only: the measuring pass is compared above).
TEST(ParallelReader, HostileTableLoadsLikeOneThread) {
    TempDir folder;
    const std::filesystem::path source(QUILVANE_SOURCE_DIR);
    const ProgramRun written = runProgram(
        "/usr/bin/env",
        {"python3", (source / "tools/hostile/hostile_songs.py").string(), "table",
         folder.path.string(), "--song", (source / "tests/fixtures/small_demo.mid").string()},
        folder.file("generator.out"), folder.file("generator.err"));
    if (written.status != 0) GTEST_SKIP() << "python3 could not write the hostile table";
    size_t rows = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
        if (entry.path().extension() != ".mid") continue;
        ++rows;
        EXPECT_EQ(parallelDifference(readBytes(entry.path().string()), 60, 16384, {2}, false), "")
            << entry.path().filename();
    }
    EXPECT_GT(rows, 100u);
}

// The window keeps being served while the parser and deposit threads work,
// and the loading screen's counters only rise, to the one-thread values. A
// thread stands in for the audio callback: it raises a tick whenever the
// last one was answered and samples the counters.
TEST(ParallelReader, ServesTheWindowAndCountsRiseWhileLoading) {
    const Bytes bytes = generateDenseSong(generated(60000, 12, 30, 10, 0.3, 480, 960, 6));
    const LoadOutput one = loadWith(bytes, 60, 1u << 20, threadsForced(1));

    resetTestState(60);
    installPlayerHooks();  // a tick takes one window event, as in the player
    shell.fileSize.store(bytes.size());
    std::atomic<bool> loading{true};
    bool fell = false;
    std::thread callback([&] {
        uint64_t progress = 0, notes = 0;
        while (loading.load()) {
            if (!shell.tickPending.load()) shell.tickPending.store(true);
            const uint64_t p = shell.progressCount.load(), n = shell.notesProcessed.load();
            if (p < progress || n < notes) fell = true;
            progress = p;
            notes = n;
            std::this_thread::yield();
        }
    });
    LoadSettings settings;
    settings.threads = 4;
    settings.parallelAlways = true;
    const LoadResult result = loadSongBytes(bytes.data(), bytes.size(), settings);
    loading.store(false);
    callback.join();
    EXPECT_EQ(result.outcome, LoadOutcome::completed);
    EXPECT_FALSE(fell);
    EXPECT_EQ(shell.progressCount.load(), one.progress);
    EXPECT_EQ(shell.notesProcessed.load(), one.notes);
    EXPECT_GT(scriptedPlatform.pumpCount, 0u);
}

// Closing the window while the parser and deposit threads work ends the
// program at once with status 0: the first answered tick reports the close.
TEST(ParallelReaderDeathTest, ClosingTheWindowWhileLoadingEndsWithStatus0) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bytes bytes = generateDenseSong(generated(60000, 12, 30, 10, 0.3, 480, 960, 6));
    EXPECT_EXIT(
        {
            resetTestState(60);
            installPlayerHooks();  // the window's event pump, as in the player
            shell.fileSize.store(bytes.size());
            shell.tickPending.store(true);
            scriptedPlatform.quitAtNextPump = true;
            LoadSettings settings;
            settings.threads = 4;
            settings.parallelAlways = true;
            loadSongBytes(bytes.data(), bytes.size(), settings);
            std::_Exit(3);  // the load ended without taking the close
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
