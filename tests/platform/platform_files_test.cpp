// Tests of the platform's files: private temporary files with unique names
// in $TMPDIR, file stamps that tell a rewritten file from an unchanged one
// and a regular file from a folder or a device, by name and open, and songs
// opened only when they are regular files.
//
// Test thread only; changes TMPDIR while it runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_stamp.h"
#include "platform/song_file.h"
#include "platform/temp_file.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(TempFile, PrivateEmptyAndUnique) {
    const TempDir dir;
    const char* saved = std::getenv("TMPDIR");
    const std::string before = saved != nullptr ? saved : "";
    setenv("TMPDIR", dir.path.c_str(), 1);
    std::string first, second;
    ASSERT_TRUE(platformCreateTempFile("quilvane-video-", ".wav", first));
    ASSERT_TRUE(platformCreateTempFile("quilvane-video-", ".wav", second));
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(dir.file("quilvane-video-"), 0), 0u) << first;
    EXPECT_EQ(first.substr(first.size() - 4), ".wav");
    struct stat info;
    ASSERT_EQ(stat(first.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A folder that does not exist: refused.
    setenv("TMPDIR", dir.file("missing").c_str(), 1);
    std::string none;
    EXPECT_FALSE(platformCreateTempFile("q-", ".wav", none));
    if (saved != nullptr) setenv("TMPDIR", before.c_str(), 1);
    else unsetenv("TMPDIR");
}

TEST(FileStamp, ToldApart) {
    const TempDir dir;
    const std::string path = dir.file("a");
    EXPECT_FALSE(platformFileStamp(path.c_str()).exists);
    ASSERT_TRUE(writeBytes(path, std::vector<uint8_t>{1, 2, 3}));
    const FileStamp first = platformFileStamp(path.c_str());
    EXPECT_TRUE(first.exists && first.regular);
    EXPECT_EQ(first.size, 3u);
    EXPECT_TRUE(sameUnchangedFile(first, platformFileStamp(path.c_str())));
    ASSERT_TRUE(writeBytes(path, std::vector<uint8_t>{1, 2, 4}));  // same size, rewritten
    timespec times[2] = {{0, UTIME_OMIT}, {first.modified / 1000000000 + 5, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    EXPECT_FALSE(sameUnchangedFile(first, platformFileStamp(path.c_str())));
    EXPECT_FALSE(platformFileStamp(dir.path.c_str()).regular);
    EXPECT_FALSE(platformFileStamp("/dev/null").regular);

    // The same told of open streams.
    const std::pair<std::string, bool> streams[] = {{path, true}, {"/dev/null", false}};
    for (const auto& [name, regular] : streams) {
        std::FILE* stream = std::fopen(name.c_str(), "ab");
        ASSERT_NE(stream, nullptr) << name;
        EXPECT_EQ(platformIsRegularFile(stream), regular) << name;
        std::fclose(stream);
    }
}

TEST(SongFile, OnlyRegularFilesOpenAndReadByOffset) {
    const TempDir dir;
    const std::string song = dir.file("song.mid");
    ASSERT_TRUE(writeBytes(song, std::vector<uint8_t>{'M', 'T', 'h', 'd', 0}));
    // A named pipe nobody writes to: told apart at once, never waited on.
    const std::string pipe = dir.file("pipe.mid");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::pair<std::string, SongFileStatus> cases[] = {
        {song, SongFileStatus::opened},
        {dir.path, SongFileStatus::directory},
        {"/dev/null", SongFileStatus::notRegular},
        {pipe, SongFileStatus::notRegular},
        {dir.file("missing.mid"), SongFileStatus::cannotOpen},
    };
    for (const auto& [path, expected] : cases) {
        SongFile file;
        errno = 0;
        EXPECT_EQ(platformOpenSongFile(path.c_str(), file), expected) << path;
        if (expected == SongFileStatus::cannotOpen) {
            EXPECT_EQ(errno, ENOENT) << path;
        }
        if (expected != SongFileStatus::opened) {
            EXPECT_EQ(file.handle, -1) << path;
            continue;
        }
        // The size, reads at any offset, short only where the file ends.
        EXPECT_EQ(file.size, 5u);
        uint8_t bytes[4] = {};
        EXPECT_EQ(platformReadSongFile(file, 0, bytes, 4), 4);
        EXPECT_EQ(std::string(bytes, bytes + 4), "MThd");
        EXPECT_EQ(platformReadSongFile(file, 3, bytes, 4), 2);
        EXPECT_EQ(bytes[0], 'd');
        EXPECT_EQ(platformReadSongFile(file, 9, bytes, 4), 0);
        platformCloseSongFile(file);
        EXPECT_EQ(file.handle, -1);
        platformCloseSongFile(file);  // safe on a closed record
    }
}

}  // namespace
