// A song file that changes or fails while it is read, on one thread and on
// several, through the platform's song file as the programs read it: cut
// short, grown, written over by another song, cut and grown again, changing
// without end, and reads that fail at an offset (once, or every time). The
// load never faults, and its outcome is always the song of one moment: the
// file as it was when a reading began and ended unchanged, or unreadable;
// never a mixture, and never a song cut where a read failed.
//
// Test thread (the load, which changes the file at a pump once its byte
// count has passed a given point) plus a thread that raises the ticks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless/scripted_platform.h"
#include "platform/song_file.h"
#include "shell/program_state.h"
#include "tests/support/files.h"
#include "tests/support/midi_songs.h"
#include "tests/support/song_loads.h"
#include "tests/support/temp_dir.h"
#include "tools/songgen/midi_writer.h"

namespace {

// About 1.6 MB in 48 tracks.
Bytes testSong() {
    DenseSongParameters p;
    p.noteCount = 200000;
    p.trackCount = 48;
    p.seconds = 120.0;
    p.burstShare = 0.1;
    return generateDenseSong(p);
}

LoadSettings threads(int32_t count) {
    LoadSettings settings;
    settings.threads = count;
    settings.parallelAlways = true;
    return settings;
}

LoadOutput loadFromMemory(const Bytes& bytes, uint64_t size) {
    resetTestState(60);
    shell.fileSize.store(size);
    return keptLoad(loadSongBytes(bytes.data(), size, threads(1)));
}

// A change made to the file while it loads: when the load pumps the window
// with its byte count past `at`, once (or at every such pump).
struct Change {
    uint64_t at;
    std::function<void()> make;
    bool everyPump = false;
    bool made = false;
};

// Loads the file at `path`, making `changes` to it on the loading thread as
// the load pumps the window (another thread keeps raising ticks, as the
// audio callback does), with `fault` (if any) making its reads fail.
LoadOutput loadChanging(const std::string& path, const LoadSettings& settings,
                        std::vector<Change>& changes, SongFileFault* fault = nullptr) {
    resetTestState(60);
    installPlayerHooks();  // the window's event pump, as in the player
    SongFile file;
    EXPECT_EQ(platformOpenSongFile(path.c_str(), file), SongFileStatus::opened);
    file.fault = fault;
    shell.fileSize.store(file.size);
    scriptedPlatform.atPumpContext = &changes;
    scriptedPlatform.atPump = [](void* context) {
        // One change a pump, each only once the one before it was made.
        for (Change& c : *static_cast<std::vector<Change>*>(context)) {
            if (c.made && !c.everyPump) continue;
            if (shell.progressCount.load() >= c.at) {
                c.make();
                c.made = true;
            }
            break;
        }
    };
    std::atomic<bool> loading{true};
    std::thread ticks([&] {
        while (loading.load()) {
            if (!shell.tickPending.load()) shell.tickPending.store(true);
            std::this_thread::yield();
        }
    });
    const LoadResult result =
        readSong(SongBytes{&file, nullptr, file.size}, shellFrameRate(), settings, frameGrid,
                 song, LoadCounters{&shell.progressCount, &shell.notesProcessed, &shell.fileSize});
    loading.store(false);
    ticks.join();
    scriptedPlatform.atPump = nullptr;
    platformCloseSongFile(file);
    return keptLoad(result);
}

uint64_t share(const Bytes& bytes, double part) {
    return static_cast<uint64_t>(static_cast<double>(bytes.size()) * part);  // floor
}

// Another song, with other notes, for the file to be written over with.
Bytes otherSong() {
    DenseSongParameters p;
    p.noteCount = 300000;
    p.trackCount = 20;
    p.seconds = 90.0;
    p.seed = 5;
    return generateDenseSong(p);
}

// Writes `bytes` over the file at `path` as a copy does: cut to nothing, then
// written (the same file, not a new one under its name).
void writeOver(const std::string& path, const Bytes& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    std::filesystem::resize_file(path, 0);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// Every change made during a load, then the load: the file as the last
// change left it, read whole.
TEST(ChangingSongFile, ALoadIsTheFileAsTheLastChangeLeftIt) {
    const Bytes bytes = testSong();
    const Bytes other = otherSong();
    Bytes more = testSong();
    more.erase(more.begin(), more.begin() + 14);  // more track chunks, no header
    Bytes grown = bytes;
    grown.insert(grown.end(), more.begin(), more.end());
    TempDir folder;
    const std::string path = folder.file("song.mid");
    auto cutTo = [&](uint64_t size) { return [&path, size] { std::filesystem::resize_file(path, size); }; };
    struct Row {
        const char* name;
        std::vector<Change> changes;
        Bytes expected;  // the file once every change was made
    };
    const Bytes cut10(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(share(bytes, 0.1)));
    const Bytes cut70(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(share(bytes, 0.7)));
    std::vector<Row> rows = {
        {"cut to a tenth a sixth of the way in", {{share(bytes, 0.15), cutTo(share(bytes, 0.1))}}, cut10},
        {"cut to 70% at three quarters", {{share(bytes, 0.75), cutTo(share(bytes, 0.7))}}, cut70},
        {"cut to nothing", {{share(bytes, 0.4), cutTo(0)}}, Bytes{}},
        {"grown by more tracks halfway", {{share(bytes, 0.5), [&] {
              std::FILE* out = std::fopen(path.c_str(), "ab");
              ASSERT_NE(out, nullptr);
              std::fwrite(more.data(), 1, more.size(), out);
              std::fclose(out);
          }}}, grown},
        {"written over by another song", {{share(bytes, 0.3), [&] { writeOver(path, other); }}}, other},
        {"cut to a tenth, then grown back with another song",
         {{share(bytes, 0.2), cutTo(share(bytes, 0.1))}, {0, [&] { writeOver(path, other); }}},
         other},
    };
    const LoadOutput whole = loadFromMemory(bytes, bytes.size());
    for (const int32_t count : {1, 6}) {
        int32_t changedLoads = 0;
        for (Row& row : rows) {
            SCOPED_TRACE(std::to_string(count) + " threads, " + row.name);
            ASSERT_TRUE(writeBytes(path, bytes));
            std::vector<Change> changes = row.changes;
            const LoadOutput load = loadChanging(path, threads(count), changes);
            if (!changes.front().made) {
                // The load ended before the moment came (the pumps see the
                // count as the first run still being read has it, on a busy
                // machine seldom): the old song, whole.
                EXPECT_EQ(difference(whole, load), "");
                continue;
            }
            ++changedLoads;
            // The load is the file as the changes made during it left it (a
            // later change may not have come before the load ended; the
            // file is then what the earlier ones left).
            const Bytes left = readBytes(path);
            if (changes.back().made) {
                EXPECT_EQ(left, row.expected);
            }
            if (left.empty()) {
                EXPECT_EQ(load.result.outcome, LoadOutcome::notMidi);  // nothing left of it
                continue;
            }
            EXPECT_EQ(difference(loadFromMemory(left, left.size()), load), "");
        }
        EXPECT_GE(changedLoads, 3) << count << " threads: the loads ended before the file changed";
    }
}

// A file written on at every pump never holds still for a whole reading:
// after a few readings the load is given up, with nothing in the grid.
TEST(ChangingSongFile, AFileThatKeepsChangingIsUnreadable) {
    const Bytes bytes = testSong();
    TempDir folder;
    const std::string path = folder.file("song.mid");
    for (const int32_t count : {1, 6}) {
        SCOPED_TRACE(std::to_string(count) + " threads");
        ASSERT_TRUE(writeBytes(path, bytes));
        int64_t stamp = 0;
        std::vector<Change> changes = {{0, [&] {
            // The same bytes, written again: only the modification time moves.
            std::filesystem::last_write_time(
                path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++stamp));
        }, true}};
        const LoadOutput load = loadChanging(path, threads(count), changes);
        EXPECT_EQ(load.result.outcome, LoadOutcome::unreadable);
        EXPECT_EQ(load.rows.size(), 0u);
    }
}

// A read that fails (a bad sector, a share that drops out) is tried again:
// once is forgiven and the song loads whole; a read that fails every time
// makes the load unreadable, wherever it is (the header, the walk of the
// chunks, a track), rather than a song cut where the disk failed.
TEST(ChangingSongFile, AReadThatFailsIsTriedAgainAndNeverTakenForTheEnd) {
    const Bytes bytes = testSong();
    const LoadOutput whole = loadFromMemory(bytes, bytes.size());
    TempDir folder;
    const std::string path = folder.file("song.mid");
    ASSERT_TRUE(writeBytes(path, bytes));
    struct Fault {
        double at;  // the share of the file where reads fail
        int32_t failures;
    };
    const Fault faults[] = {{0.0, INT32_MAX}, {0.5, 1}, {0.5, 3}, {0.5, INT32_MAX}, {0.97, INT32_MAX}};
    for (const int32_t count : {1, 6}) {
        for (const Fault f : faults) {
            {
                const double at = f.at;
                const int32_t failures = f.failures;
                SCOPED_TRACE(std::to_string(count) + " threads, failing at " + std::to_string(at) +
                             ", " + std::to_string(failures) + " times");
                SongFileFault fault;
                fault.offset = share(bytes, at);
                fault.failures.store(failures);
                std::vector<Change> none;
                const LoadOutput load = loadChanging(path, threads(count), none, &fault);
                if (failures == INT32_MAX) {
                    EXPECT_EQ(load.result.outcome, LoadOutcome::unreadable);
                    EXPECT_EQ(load.rows.size(), 0u);
                } else {
                    EXPECT_EQ(difference(whole, load), "");
                    EXPECT_EQ(fault.failures.load(), 0);
                }
            }
        }
    }
}

// A song refused for an unsupported status byte early on, and a read that
// fails every time well past it (beyond the block one thread reads the
// refusal in; where the walk of the chunks reads a header): every thread count gives the one thread's refusal, however far
// the walk of the chunks and the runs read ahead had got when it was met.
TEST(ChangingSongFile, AReadFailingPastWhereTheSongIsRefusedIsNotMet) {
    // Twenty tracks of about 40 KB, the third with a 0xF1 in its notes.
    auto noteTrack = [](bool bad) {
        Bytes t;
        for (int i = 0; i < 5000; ++i) {
            if (bad && i == 10) appendBytes(t, {0x00, 0xF1});
            const uint8_t key = static_cast<uint8_t>(40 + i % 40);
            appendBytes(t, {0x0A, 0x90, key, 100, 0x0A, 0x80, key, 0});
        }
        appendBytes(t, {0x00, 0xFF, 0x2F, 0x00});
        return t;
    };
    constexpr uint8_t TRACKS = 20;
    Bytes bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, TRACKS, 0x01, 0xE0};
    uint64_t failingAt = 0;  // in the header of the eighth track
    for (uint8_t k = 0; k < TRACKS; ++k) {
        if (k == 7) failingAt = bytes.size() + 2;
        const Bytes t = noteTrack(k == 2);
        const uint32_t n = static_cast<uint32_t>(t.size());
        appendBytes(bytes, {'M', 'T', 'r', 'k', static_cast<uint8_t>(n >> 24),
                            static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                            static_cast<uint8_t>(n)});
        bytes.insert(bytes.end(), t.begin(), t.end());
    }
    TempDir folder;
    const std::string path = folder.file("song.mid");
    ASSERT_TRUE(writeBytes(path, bytes));
    const LoadResult refused = loadFromMemory(bytes, bytes.size()).result;
    ASSERT_EQ(refused.outcome, LoadOutcome::unsupportedStatus);
    ASSERT_EQ(refused.statusByte, 0xF1);
    for (const int32_t count : {1, 6}) {
        for (int repeat = 0; repeat < 3; ++repeat) {
            SCOPED_TRACE(std::to_string(count) + " threads, load " + std::to_string(repeat));
            SongFileFault fault;
            fault.offset = failingAt;
            fault.failures.store(INT32_MAX);
            std::vector<Change> none;
            const LoadResult result = loadChanging(path, threads(count), none, &fault).result;
            EXPECT_EQ(result.outcome, LoadOutcome::unsupportedStatus);
            EXPECT_EQ(result.statusByte, refused.statusByte);
            EXPECT_EQ(result.byteOffset, refused.byteOffset);
        }
    }
}

}  // namespace
