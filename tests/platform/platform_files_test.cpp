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

TEST(SongFile, OnlyRegularFilesOpen) {
    const TempDir dir;
    const std::string song = dir.file("song.mid");
    ASSERT_TRUE(writeBytes(song, std::vector<uint8_t>{'M', 'T', 'h', 'd', 0}));
    const std::pair<std::string, SongFileOpening> cases[] = {
        {song, SongFileOpening::opened},
        {dir.path, SongFileOpening::notRegularFile},
        {"/dev/null", SongFileOpening::notRegularFile},
        {dir.file("missing.mid"), SongFileOpening::cannotOpen},
    };
    for (const auto& [path, expected] : cases) {
        SongFile file;
        errno = 0;
        EXPECT_EQ(platformOpenSongFile(path.c_str(), file), expected) << path;
        if (expected == SongFileOpening::cannotOpen) EXPECT_EQ(errno, ENOENT) << path;
        if (expected != SongFileOpening::opened) {
            EXPECT_EQ(file.stream, nullptr) << path;
            continue;
        }
        // The size, and the stream at the file's first byte.
        ASSERT_NE(file.stream, nullptr);
        EXPECT_EQ(file.size, 5u);
        char first[4] = {};
        EXPECT_EQ(std::fread(first, 1, 4, file.stream), 4u);
        EXPECT_EQ(std::string(first, 4), "MThd");
        std::fclose(file.stream);
    }
}

}  // namespace
