// Tests of the platform's child processes, with the POSIX shell as the
// child: bytes through both kinds of pipe, bytes lent and when they count as
// read, arguments passed whole, every way a child can end, a child that
// stops reading, the PATH search.
//
// Test thread only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs a child whose output is read until it ends, as the dialogs do.
ChildEnd runReading(const std::vector<std::string>& arguments, std::string& output) {
    ChildProcess child;
    int error = 0;
    EXPECT_EQ(platformStartChild(arguments, ChildPipe::fromOutput, child, error),
              ChildStart::started)
        << error;
    ChildEnd end;
    while ((end = platformPollChild(child)).state == ChildState::running) {
        platformReadFromChild(child, output);
        usleep(1000);
    }
    platformReadFromChild(child, output);
    platformClosePipe(child);
    return end;
}

TEST(ChildProcess, BytesThroughEitherPipe) {
    const TempDir dir;
    // To the child's input: all of a large block arrives, in order.
    const std::string path = dir.file("received");
    ChildProcess child;
    int error = 0;
    ASSERT_EQ(platformStartChild({"sh", "-c", "cat >\"$0\"", path}, ChildPipe::toInput, child, error),
              ChildStart::started);
    std::vector<uint8_t> bytes(3 << 20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 13));
    for (size_t at = 0; at < bytes.size();) {
        size_t written = 0;
        ASSERT_EQ(platformWriteToChild(child, bytes.data() + at, bytes.size() - at, written),
                  PipeWrite::wrote);
        at += written;
    }
    platformClosePipe(child);
    const ChildEnd end = platformWaitChild(child);
    EXPECT_EQ(end.state, ChildState::exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(readBytes(path) == bytes);

    // From the child's output, its errors discarded; arguments are passed
    // whole, never split or expanded.
    std::string output;
    const ChildEnd printed = runReading(
        {"sh", "-c", "printf '%s|' \"$@\"; echo noise >&2; exit 3", "sh", "a b", "$HOME", "*", ""},
        output);
    EXPECT_EQ(output, "a b|$HOME|*||");
    EXPECT_EQ(printed.state, ChildState::exited);
    EXPECT_EQ(printed.code, 3);
}

// Lent bytes stay this program's until the child has read them: the count
// of bytes read waits for the child, and once it says so, changing the
// buffer changes nothing the child gets. A child that ends unread never
// keeps the count waiting.
TEST(ChildProcess, LentBytesCountAsReadOnlyOnceRead) {
    const TempDir dir;
    const std::string path = dir.file("received");
    const std::string gate = dir.file("gate");
    ChildProcess child;
    int error = 0;
    // The child reads only once the gate file exists.
    ASSERT_EQ(platformStartChild({"sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done; cat >\"$0\"",
                                  path, gate},
                                 ChildPipe::toInput, child, error),
              ChildStart::started);
    // Less than any pipe holds, so lending does not wait for the reader.
    std::vector<uint8_t> bytes(40000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    const std::vector<uint8_t> lentBytes = bytes;
    for (size_t at = 0; at < bytes.size();) {
        size_t lent = 0;
        ASSERT_EQ(platformLendToChild(child, bytes.data() + at, bytes.size() - at, lent),
                  PipeWrite::wrote);
        at += lent;
    }
    EXPECT_EQ(child.handedOver, bytes.size());
    usleep(50 * 1000);
    EXPECT_EQ(platformChildHasRead(child, 0), 0u) << "nothing read before the gate opens";
    ASSERT_TRUE(writeBytes(gate, std::vector<uint8_t>{}));
    EXPECT_EQ(platformChildHasRead(child, bytes.size()), bytes.size());
    std::fill(bytes.begin(), bytes.end(), uint8_t{0});
    platformClosePipe(child);
    const ChildEnd end = platformWaitChild(child);
    EXPECT_EQ(end.state, ChildState::exited);
    EXPECT_TRUE(readBytes(path) == lentBytes);

    // Ends without reading once the bytes are lent: everything counts as
    // read (nothing will be).
    const std::string endGate = dir.file("end");
    ASSERT_EQ(platformStartChild({"sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done", endGate},
                                 ChildPipe::toInput, child, error),
              ChildStart::started);
    size_t lent = 0;
    ASSERT_EQ(platformLendToChild(child, lentBytes.data(), 1000, lent), PipeWrite::wrote);
    EXPECT_EQ(platformChildHasRead(child, 0), 0u);
    ASSERT_TRUE(writeBytes(endGate, std::vector<uint8_t>{}));
    EXPECT_EQ(platformChildHasRead(child, lent), lent);
    platformClosePipe(child);
    platformWaitChild(child);
}

TEST(ChildProcess, EndsAndFailures) {
    // Ended by a signal, and stopped by us.
    std::string output;
    ChildEnd end = runReading({"sh", "-c", "kill -KILL $$"}, output);
    EXPECT_EQ(end.state, ChildState::signalled);
    EXPECT_EQ(end.code, SIGKILL);

    ChildProcess child;
    int error = 0;
    ASSERT_EQ(platformStartChild({"sleep", "30"}, ChildPipe::fromOutput, child, error),
              ChildStart::started);
    EXPECT_EQ(platformPollChild(child).state, ChildState::running);
    platformStopChild(child);
    end = platformWaitChild(child);
    platformClosePipe(child);
    EXPECT_EQ(end.state, ChildState::signalled);
    EXPECT_EQ(end.code, SIGTERM);
    EXPECT_EQ(platformWaitChild(child).state, ChildState::lost) << "waited for once only";

    // A program that is not there.
    EXPECT_EQ(platformStartChild({"quilvane-no-such-program"}, ChildPipe::toInput, child, error),
              ChildStart::notFound);
    EXPECT_EQ(child.process, -1);
    EXPECT_EQ(child.pipe, -1);
}

TEST(ChildProcess, AChildThatStopsReading) {
    // The child ends without reading: writing fails instead of ending this
    // process with SIGPIPE, and the child started with SIGPIPE at its default
    // although this process ignores it meanwhile.
    ChildProcess child;
    int error = 0;
    ASSERT_EQ(platformStartChild({"sh", "-c", "exit 0"}, ChildPipe::toInput, child, error),
              ChildStart::started);
    struct sigaction during;
    sigaction(SIGPIPE, nullptr, &during);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
    std::vector<uint8_t> block(1 << 16, 0x55);
    PipeWrite result = PipeWrite::wrote;
    for (int k = 0; k < 100000 && result == PipeWrite::wrote; ++k) {
        size_t written = 0;
        result = platformWriteToChild(child, block.data(), block.size(), written);
    }
    EXPECT_EQ(result, PipeWrite::readerGone);
    platformClosePipe(child);
    platformWaitChild(child);
    struct sigaction after;
    sigaction(SIGPIPE, nullptr, &after);
    EXPECT_NE(after.sa_handler, SIG_IGN) << "the broken-pipe action comes back";
}

TEST(ChildProcess, FindsProgramsOnPath) {
    const TempDir dir;
    const std::string program = dir.file("quilvane-test-tool");
    ASSERT_TRUE(writeBytes(program, std::vector<uint8_t>{'#', '!', '/', 'b', 'i', 'n', '/', 's',
                                                          'h', '\n'}));
    const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    struct Case {
        std::string path;
        mode_t mode;
        bool found;
    };
    const Case cases[] = {
        {"/nowhere:" + dir.path.string(), 0755, true},
        {dir.path.string(), 0644, false},  // not executable
        {"/nowhere", 0755, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        chmod(program.c_str(), c.mode);
        setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(platformFindProgram("quilvane-test-tool"), c.found);
    }
    // An empty entry is the current folder.
    const std::string here = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    chmod(program.c_str(), 0755);
    setenv("PATH", "/nowhere::/elsewhere", 1);
    EXPECT_TRUE(platformFindProgram("quilvane-test-tool"));
    ASSERT_EQ(chdir(here.c_str()), 0);
    setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(platformFindProgram("quilvane-no-such-program"));
    EXPECT_TRUE(platformFindProgram("sh"));
}

}  // namespace
