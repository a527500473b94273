// The Windows platform's own operations, in the Windows build under Wine:
// child processes (the argument vector arrives whole through the command
// line, both pipe directions, a child that stops reading, a missing program,
// stopping a child, children started at once from two threads), file
// stamps, songs opened and temporary files, and the memory queries. The
// child is quilvane-win32-child.exe (QUILVANE_WIN32_CHILD).
// The POSIX tests of the same operations (signals, setenv, utimensat) are
// not built here; the first test says so.
#define WIN32_LEAN_AND_MEAN  // nothing that clashes with the program's names
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/file_stamp.h"
#include "platform/platform.h"
#include "platform/song_file.h"
#include "platform/temp_file.h"
#include "platform/win32/win32_command_line.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

// A skip shows up by name in the results, where simply leaving the POSIX tests out of the build
// would show nothing.
TEST(PosixPlatformTests, NotBuiltForWindows) {
    GTEST_SKIP() << "tests/platform/child_process_test.cpp, platform_files_test.cpp and "
                    "stop_requests_test.cpp test the POSIX implementations with signals, setenv "
                    "and utimensat; the Windows ones are tested in this file";
}

// Runs the child with `arguments` after its own name and a pipe from its
// output; returns what it wrote once it has ended.
std::string outputOf(const std::vector<std::string>& arguments, ChildEnd& end) {
    // The first element is the program to start, so the caller's list begins at the child's first
    // real argument, which here picks what the child does.
    std::vector<std::string> all = {QUILVANE_WIN32_CHILD};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ChildProcess child;
    int error = 0;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so compiles only in
    // functions that return void.
    EXPECT_EQ(platformStartChild(all, ChildPipe::fromOutput, child, error), ChildStart::started)
        << "errno " << error;
    std::string output;
    // Reading on every pass keeps the pipe drained, so a child with much to say is not stuck on a
    // full one. The loop gives up after 10000 passes of at least about 1 ms each; `end` then still
    // says running, which fails the callers' check for exited.
    for (int k = 0; k < 10000; ++k) {
        platformReadFromChild(child, output);
        end = platformPollChild(child);
        if (end.state != ChildState::running) break;
        Sleep(1);
    }
    // The child can write between the last read and the poll that found it ended, so what is left
    // in the pipe is collected once more before it is closed.
    platformReadFromChild(child, output);
    platformClosePipe(child);
    return output;
}

// Each argument is written as its length, a colon, its text and a newline, so "two words" gives
// "9:two words" and an empty argument gives "0:". The length keeps empty arguments visible and
// shows where one split or joined on the way.
std::string encoded(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments) text += std::to_string(a.size()) + ":" + a + "\n";
    return text;
}

TEST(Win32ChildProcess, TheArgumentVectorArrivesWhole) {
    // Blanks, quotes, backslashes before quotes and at the end, empty
    // arguments, and what a shell would read as commands.
    const std::vector<std::string> arguments = {
        "args",       "plain",          "",          "two words",    "tab\there",
        "\"quoted\"", "back\\slash",    "ends\\",    "ends\\\\",     "\\\"",
        "a\\\\\"b",   "say \"hi\\\" \\", "& | < > ^", "%PATH%",      "-flag=value with space",
        "file:C:\\Program Files\\x.mp4", "\\\\server\\share\\", "*.mid"};
    ChildEnd end;
    const std::string output = outputOf(arguments, end);
    EXPECT_EQ(end.state, ChildState::exited);
    EXPECT_EQ(end.code, 0);
    // The leading "args" tells the child what to do and is not echoed, so the expected text starts
    // from the second element.
    EXPECT_EQ(output, encoded(std::vector<std::string>(arguments.begin() + 1, arguments.end())));
}

TEST(Win32ChildProcess, PicturesThroughTheInputPipeAndTheExitStatus) {
    const TempDir dir;
    const std::string copy = dir.file("copy.raw");
    // Several megabytes with an odd tail, so the data goes through in many pieces and the last one
    // is not a round size.
    std::vector<uint8_t> bytes(3 * 1024 * 1024 + 17);
    // k * 7 alone repeats every 256 bytes, which would hide a lost or swapped block. Adding k >>
    // 11 shifts the pattern by one every 2048 bytes: byte 0 is 0, byte 2048 is 1.
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 7 + (k >> 11));
    ChildProcess child;
    int error = 0;
    ASSERT_EQ(platformStartChild({QUILVANE_WIN32_CHILD, "copy", copy}, ChildPipe::toInput, child, error),
              ChildStart::started);
    size_t sent = 0;
    // A successful write may take fewer bytes than offered, so the next one continues from what
    // was really written.
    while (sent < bytes.size()) {
        size_t written = 0;
        ASSERT_EQ(platformWriteToChild(child, bytes.data() + sent, bytes.size() - sent, written),
                  PipeWrite::wrote);
        sent += written;
    }
    // Closing the pipe is what gives the child the end of its input. It must come before the wait,
    // or a child still reading and this thread would wait for each other.
    platformClosePipe(child);
    const ChildEnd end = platformWaitChild(child);
    EXPECT_EQ(end.state, ChildState::exited);
    EXPECT_EQ(end.code, 0);
    // The wait leaves -1 in the record in place of the process it has finished with.
    EXPECT_EQ(child.process, -1);
    EXPECT_EQ(readBytes(copy), bytes);

    ChildEnd exited;
    // 247 needs all eight bits of a byte: kept in a signed one it would come back as -9. Only the
    // end matters here, so the output is dropped.
    outputOf({"exit", "247"}, exited);
    EXPECT_EQ(exited.state, ChildState::exited);
    EXPECT_EQ(exited.code, 247);
}

TEST(Win32ChildProcess, AChildThatStopsReadingIsAFailedWrite) {
    ChildProcess child;
    int error = 0;
    ASSERT_EQ(platformStartChild({QUILVANE_WIN32_CHILD, "exit", "3"}, ChildPipe::toInput, child, error),
              ChildStart::started);
    // Waiting first makes sure the reader has ended before anything is written; the pipe stays
    // open on this side, so the writes below meet a pipe without a reader.
    EXPECT_EQ(platformWaitChild(child).code, 3);
    const std::vector<uint8_t> bytes(1 << 16, 1);
    PipeWrite result = PipeWrite::wrote;
    // Up to 100 writes of 64 KiB may still be accepted before the failure shows; the bound keeps
    // the test from looping forever if it never does.
    for (int k = 0; k < 100 && result == PipeWrite::wrote; ++k) {
        size_t written = 0;
        result = platformWriteToChild(child, bytes.data(), bytes.size(), written);
    }
    EXPECT_EQ(result, PipeWrite::readerGone);
    platformClosePipe(child);
}

TEST(Win32ChildProcess, MissingProgramsAndStoppedChildren) {
    ChildProcess child;
    int error = 0;
    EXPECT_EQ(platformStartChild({"quilvane-no-such-program"}, ChildPipe::toInput, child, error),
              ChildStart::notFound);
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(platformFindProgram("quilvane-no-such-program"));
    // An empty vector names no program at all, which is reported as failed and not as notFound.
    EXPECT_EQ(platformStartChild({}, ChildPipe::toInput, child, error), ChildStart::failed);

    // Found by name on PATH, with .exe added, and only there.
    const std::string folder = std::filesystem::path(QUILVANE_WIN32_CHILD).parent_path().string();
    const char* before = std::getenv("PATH");
    // Copied before PATH is changed, since the pointer from getenv may no longer be valid after
    // that.
    const std::string saved = before != nullptr ? before : "";
    // If the folder is already on PATH the name would be found anyway, so the check that it is not
    // found runs only when the folder is absent.
    if (saved.find(folder) == std::string::npos) {
        EXPECT_FALSE(platformFindProgram("quilvane-win32-child"));
    }
    _putenv_s("PATH", (folder + ";" + saved).c_str());
    EXPECT_TRUE(platformFindProgram("quilvane-win32-child"));
    EXPECT_EQ(platformStartChild({"quilvane-win32-child", "sleep"}, ChildPipe::toInput, child, error),
              ChildStart::started);
    // PATH matters only while the program is looked up, so it goes back as soon as the child has
    // started. An empty value removes the variable, so a PATH that was unset ends unset.
    _putenv_s("PATH", saved.c_str());
    EXPECT_EQ(platformPollChild(child).state, ChildState::running);
    platformStopChild(child);
    const ChildEnd end = platformWaitChild(child);
    EXPECT_EQ(end.state, ChildState::exited);
    // Windows has no signal to report here: a stopped child looks like one that exited by itself
    // with code 1.
    EXPECT_EQ(end.code, 1);
    platformClosePipe(child);
}

// Two threads start waiting children at the same moment, each with pipes of
// both directions. A child that inherited a pipe end of the other thread's
// would keep that pipe open after the pipe's own child ended: a reader would
// never see the end of its output, a writer would fill a pipe nobody reads.
TEST(Win32ChildProcess, ChildrenStartedAtOnceFromTwoThreadsHoldOnlyTheirOwnPipes) {
    constexpr int CHILDREN_PER_THREAD = 6;
    std::vector<ChildProcess> children[2];
    // A starting gate: each thread counts itself in and spins until the count reaches 0, so
    // neither begins creating children before the other is ready and their starts overlap.
    std::atomic<int> waiting{2};
    auto startChildren = [&](int side) {
        waiting.fetch_sub(1, std::memory_order_acq_rel);
        while (waiting.load(std::memory_order_acquire) > 0) {
        }
        for (int k = 0; k < CHILDREN_PER_THREAD; ++k) {
            // Even k get an output pipe and odd k an input pipe, three of each per thread.
            const ChildPipe pipe = k % 2 == 0 ? ChildPipe::fromOutput : ChildPipe::toInput;
            ChildProcess child;
            int error = 0;
            EXPECT_EQ(platformStartChild({QUILVANE_WIN32_CHILD, "sleep"}, pipe, child, error),
                      ChildStart::started)
                << "errno " << error;
            // Each thread appends only to its own vector, so no lock is needed; the main thread
            // reads both only after the joins.
            children[side].push_back(child);
        }
    };
    std::thread first(startChildren, 0);
    std::thread second(startChildren, 1);
    first.join();
    second.join();

    // One thread's children end while the other's still run, then those.
    for (int side = 0; side < 2; ++side) {
        // The whole side is ended before any of its pipes is looked at. During side 0 the six
        // children of side 1 still run, so a pipe end one of them had inherited would show as
        // still open.
        for (ChildProcess& child : children[side]) {
            platformStopChild(child);
            EXPECT_EQ(platformWaitChild(child).state, ChildState::exited);
        }
        for (size_t k = 0; k < children[side].size(); ++k) {
            ChildProcess& child = children[side][k];
            if (child.direction == ChildPipe::fromOutput) {
                DWORD available = 0;
                // Peeking returns at once where a read would block on an open, empty pipe. It
                // fails with ERROR_BROKEN_PIPE only when no write end is left, and the error code
                // means something only after a failure, hence the test of `open` first.
                const BOOL open = PeekNamedPipe(reinterpret_cast<HANDLE>(child.pipe), nullptr, 0,
                                                nullptr, &available, nullptr);
                EXPECT_TRUE(open == 0 && GetLastError() == ERROR_BROKEN_PIPE)
                    << "thread " << side << ", child " << k << ": its output pipe is still open";
            } else {
                const uint8_t byte = 0;
                size_t written = 0;
                // One byte fits into an empty pipe, so the write would succeed if any process
                // still held the read end.
                EXPECT_EQ(platformWriteToChild(child, &byte, 1, written), PipeWrite::readerGone)
                    << "thread " << side << ", child " << k << ": its input pipe is still read";
            }
            platformClosePipe(child);
        }
    }
}

TEST(Win32Files, StampsTellFilesApartAndSeeWrites) {
    const TempDir dir;
    const std::string file = dir.file("a.bin");
    const std::string other = dir.file("b.bin");
    ASSERT_TRUE(writeBytes(file, reinterpret_cast<const uint8_t*>("abc"), 3));
    // The same bytes as the first file, so size and content cannot be what tells the two apart.
    ASSERT_TRUE(writeBytes(other, reinterpret_cast<const uint8_t*>("abc"), 3));
    const FileStamp first = platformFileStamp(file.c_str());
    EXPECT_TRUE(first.exists);
    EXPECT_TRUE(first.regular);
    EXPECT_EQ(first.size, 3u);
    EXPECT_TRUE(sameUnchangedFile(first, platformFileStamp(file.c_str())));
    EXPECT_FALSE(sameUnchangedFile(first, platformFileStamp(other.c_str())));
    // One byte longer, so the change shows in the size (3 to 4) even if both writes get the same
    // time stamp.
    ASSERT_TRUE(writeBytes(file, reinterpret_cast<const uint8_t*>("abcd"), 4));
    EXPECT_FALSE(sameUnchangedFile(first, platformFileStamp(file.c_str())));

    const FileStamp folder = platformFileStamp(dir.path.string().c_str());
    EXPECT_TRUE(folder.exists);
    EXPECT_FALSE(folder.regular);
    const FileStamp device = platformFileStamp("NUL");
    EXPECT_FALSE(device.regular);
    EXPECT_FALSE(platformFileStamp(dir.file("missing").c_str()).exists);

    // The same told of open streams.
    const std::pair<std::string, bool> streams[] = {{file, true}, {"NUL", false}};
    for (const auto& [name, regular] : streams) {
        // Append mode opens both the file and the device for writing without emptying the file.
        std::FILE* stream = std::fopen(name.c_str(), "ab");
        ASSERT_NE(stream, nullptr) << name;
        EXPECT_EQ(platformIsRegularFile(stream), regular) << name;
        std::fclose(stream);
    }
}

TEST(Win32Files, SongsOpenOnlyAsRegularFilesAndReadByOffset) {
    const TempDir dir;
    const std::string song = dir.file("song.mid");
    // The length is given because the data ends in a zero byte, which a string length would leave
    // out.
    ASSERT_TRUE(writeBytes(song, reinterpret_cast<const uint8_t*>("MThd\0"), 5));
    SongFile file;
    ASSERT_EQ(platformOpenSongFile(song.c_str(), file), SongFileStatus::opened);
    EXPECT_EQ(file.size, 5u);
    uint8_t bytes[4] = {};
    EXPECT_EQ(platformReadSongFile(file, 0, bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, bytes + 4), "MThd");
    // Offset 3 of 5 leaves two bytes, so two are returned. The offset also lies before the end of
    // the previous read, so reads do not depend on a running position.
    EXPECT_EQ(platformReadSongFile(file, 3, bytes, 4), 2);
    // An offset past the end is not an error: it reads nothing.
    EXPECT_EQ(platformReadSongFile(file, 9, bytes, 4), 0);
    platformCloseSongFile(file);
    EXPECT_EQ(file.handle, -1);

    SongFile none;
    EXPECT_EQ(platformOpenSongFile("NUL", none), SongFileStatus::notRegular);
    EXPECT_EQ(platformOpenSongFile(dir.file("missing.mid").c_str(), none),
              SongFileStatus::cannotOpen);
    // A folder has a status of its own, apart from the notRegular that a device gets.
    EXPECT_EQ(platformOpenSongFile(dir.path.string().c_str(), none), SongFileStatus::directory);
    EXPECT_EQ(none.handle, -1);
}

TEST(Win32Files, TemporaryFilesAreNewAndEmpty) {
    std::string a, b;
    // These go to the system's temporary folder and not to a TempDir, so the loop below removes
    // them itself.
    ASSERT_TRUE(platformCreateTempFile("quilvane-test-", ".wav", a));
    ASSERT_TRUE(platformCreateTempFile("quilvane-test-", ".wav", b));
    EXPECT_NE(a, b);
    for (const std::string& path : {a, b}) {
        const std::string name = std::filesystem::path(path).filename().string();
        EXPECT_EQ(name.rfind("quilvane-test-", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".wav") << name;
        // The file already exists when the call returns, so its name is taken before the caller
        // writes anything.
        const FileStamp stamp = platformFileStamp(path.c_str());
        EXPECT_TRUE(stamp.exists && stamp.regular && stamp.size == 0) << path;
        std::remove(path.c_str());
    }
}

TEST(Win32Memory, PhysicalMemoryAndNoLimitOutsideAJob) {
    // 256 MiB is only a floor that a working query must exceed, not the size of a particular
    // machine.
    EXPECT_GT(platformPhysicalMemoryBytes(), uint64_t{256} << 20);
    // 0 stands for no limit, which holds only while the tests themselves run without a job that
    // limits their memory.
    EXPECT_EQ(platformProcessMemoryLimitBytes(), 0u);
}

}  // namespace
