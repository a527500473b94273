// A song file that changes while it is read: cut short at several points of
// its load, or grown, on one thread and on several, through the platform's
// song file as the programs read it. The load never faults; a file cut
// during the load loads exactly as the file cut there, and a file that grows
// loads as it was when the load began.
//
// Test thread (the load, which changes the file at a pump once its byte
// count has passed a given point) plus a thread that raises the ticks.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/headless/scripted_platform.h"
#include "platform/song_file.h"
#include "shell/program_state.h"
#include "tests/support/files.h"
#include "tests/support/midi_songs.h"
#include "tests/support/song_loads.h"
#include "tests/support/temp_dir.h"
#include "tools/songgen/midi_writer.h"

namespace {

// About 4 MB in 48 tracks.
Bytes testSong() {
    DenseSongParameters p;
    p.noteCount = 500000;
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

// Loads the file at `path`, running `change` on the loading thread when the
// load pumps the window with its byte count past `at` (another thread keeps
// raising ticks, as the audio callback does); `changed` tells whether it ran.
template <typename Change>
LoadOutput loadChanging(const std::string& path, const LoadSettings& settings, uint64_t at,
                        Change change, bool& changed) {
    resetTestState(60);
    installPlayerHooks();  // the window's event pump, as in the player
    SongFile file;
    EXPECT_EQ(platformOpenSongFile(path.c_str(), file), SongFileStatus::opened);
    shell.fileSize.store(file.size);
    struct Moment {
        uint64_t at;
        Change* change;
        bool ran = false;
    } moment{at, &change};
    scriptedPlatform.atPumpContext = &moment;
    scriptedPlatform.atPump = [](void* context) {
        Moment& m = *static_cast<Moment*>(context);
        if (!m.ran && shell.progressCount.load() >= m.at) {
            (*m.change)();
            m.ran = true;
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
                 song, LoadCounters{&shell.progressCount, &shell.notesProcessed});
    loading.store(false);
    ticks.join();
    scriptedPlatform.atPump = nullptr;
    platformCloseSongFile(file);
    changed = moment.ran;
    return keptLoad(result);
}

TEST(ChangingSongFile, CutDuringTheLoadLoadsAsTheFileCutThere) {
    const Bytes bytes = testSong();
    TempDir folder;
    const std::string path = folder.file("song.mid");
    struct Cut {
        double at, to;  // the share of the file read when it is cut, and the share left
    };
    const LoadOutput whole = loadFromMemory(bytes, bytes.size());
    for (const int32_t count : {1, 6}) {
        int32_t cutLoads = 0;
        for (const Cut cut : {Cut{0.15, 0.1}, Cut{0.5, 0.3}, Cut{0.75, 0.7}, Cut{0.4, 0.0}}) {
            SCOPED_TRACE(std::to_string(count) + " threads, cut to " + std::to_string(cut.to) +
                         " at " + std::to_string(cut.at));
            const uint64_t size = static_cast<uint64_t>(static_cast<double>(bytes.size()) * cut.to);
            const LoadOutput expected = loadFromMemory(bytes, size);
            ASSERT_TRUE(writeBytes(path, bytes));
            bool changed = false;
            const LoadOutput cutLoad = loadChanging(
                path, threads(count), static_cast<uint64_t>(static_cast<double>(bytes.size()) * cut.at),
                [&] { std::filesystem::resize_file(path, size); }, changed);
            // The count passed to the pump is that of the first track still
            // being read: with several threads, the later tracks may all have
            // been read already when the file is cut (or the load may end
            // before the count passes the point), and then the load is the
            // whole file's. One thread reads only a block ahead of its count.
            if (count > 1 && difference(whole, cutLoad).empty()) continue;
            ASSERT_TRUE(changed) << "the load ended before the file was cut";
            EXPECT_EQ(difference(expected, cutLoad), "");
            ++cutLoads;
        }
        EXPECT_GT(cutLoads, 0) << count << " threads had read everything before every cut";
    }
}

TEST(ChangingSongFile, AFileThatGrowsLoadsAsItWasWhenTheLoadBegan) {
    const Bytes bytes = testSong();
    const LoadOutput expected = loadFromMemory(bytes, bytes.size());
    TempDir folder;
    const std::string path = folder.file("song.mid");
    // More tracks, written on while the song loads.
    Bytes more = testSong();
    more.erase(more.begin(), more.begin() + 14);  // the track chunks, no header
    for (const int32_t count : {1, 6}) {
        SCOPED_TRACE(std::to_string(count) + " threads");
        ASSERT_TRUE(writeBytes(path, bytes));
        bool changed = false;
        const LoadOutput grown = loadChanging(
            path, threads(count), bytes.size() / 2,
            [&] {
                std::FILE* out = std::fopen(path.c_str(), "ab");
                ASSERT_NE(out, nullptr);
                std::fwrite(more.data(), 1, more.size(), out);
                std::fclose(out);
            },
            changed);
        ASSERT_TRUE(changed) << "the load ended before the file grew";
        EXPECT_EQ(difference(expected, grown), "");
    }
}

}  // namespace
