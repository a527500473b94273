// How the driver obtains the song's file name: the single argument taken
// whole, or the open dialog for any other argument count, with its filters,
// its cancel, its absence and a window closed while it is up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/player_driver.h"
#include "tests/support/player_state.h"

namespace {

// An argument list in the form main receives it. The strings own the characters and pointers
// refers into them, so values must not change once the object is built.
struct Arguments {
    std::vector<std::string> values;
    std::vector<char*> pointers;
    explicit Arguments(std::vector<std::string> list) : values(std::move(list)) {
        // The addresses are taken after the move into values, because a short string can keep its
        // characters inside the string object, where a move would change their address.
        for (std::string& value : values) pointers.push_back(value.data());
        pointers.push_back(nullptr);
    }
    int count() const { return static_cast<int>(values.size()); }
    char** vector() { return pointers.data(); }
};

TEST(ShellDriver, TheOnlyArgumentIsTheSongAsGivenWithoutADialog) {
    const std::string longName = "/tmp/" + std::string(300, 'x') + ".mid";
    // The long name has 5 + 300 + 4 = 309 characters. An empty argument still counts as one and
    // gives an empty name, and the last row must come back as plain text.
    const std::string rows[] = {"song.mid", longName, "", "name with spaces; and $(quotes).mid"};
    for (const std::string& name : rows) {
        resetPlayerState();
        Arguments args({"quilvane-19", name});
        // Filled beforehand so that the empty name has to be assigned: a path left untouched would
        // fail.
        std::string path = "left over";
        EXPECT_TRUE(obtainSongPath(args.count(), args.vector(), path)) << name;
        EXPECT_EQ(path, name) << "a name of " << name.size() << " characters must not be cut";
        EXPECT_EQ(scriptedPlatform.dialogCount, 0u) << name;
    }
}

TEST(ShellDriver, AnyOtherArgumentCountAsksWithTheOpenDialog) {
    // Counting the program name, these are 1, 3 and 4 arguments. Where several file names are
    // given none is used, and the dialog's answer of 404 characters comes back whole.
    const std::vector<std::vector<std::string>> rows = {
        {"quilvane-19"}, {"quilvane-19", "a.mid", "b.mid"}, {"quilvane-19", "a", "b", "c"}};
    for (const std::vector<std::string>& list : rows) {
        resetPlayerState();
        scriptedPlatform.dialogOutcome = DialogOutcome::chosen;
        scriptedPlatform.dialogAnswer = std::string(400, 'y') + ".mid";
        Arguments args(list);
        std::string path;
        EXPECT_TRUE(obtainSongPath(args.count(), args.vector(), path)) << list.size() << " arguments";
        EXPECT_EQ(path, scriptedPlatform.dialogAnswer) << list.size() << " arguments";
        ASSERT_EQ(scriptedPlatform.dialogCount, 1u);
        const FileDialogRequest& request = scriptedPlatform.lastDialog;
        EXPECT_FALSE(request.save);
        ASSERT_EQ(request.filterCount, 2u);
        EXPECT_STREQ(request.filters[0].name, "MIDI files");
        EXPECT_STREQ(request.filters[0].pattern, "*.mid");
        EXPECT_STREQ(request.filters[1].name, "All Files");
        EXPECT_STREQ(request.filters[1].pattern, "*.*");
    }
}

TEST(ShellDriver, ACancelledOrMissingDialogGivesNoName) {
    resetPlayerState();
    Arguments args({"quilvane-19"});
    std::string path;
    scriptedPlatform.dialogOutcome = DialogOutcome::cancelled;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(obtainSongPath(args.count(), args.vector(), path));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a cancel is silent";

    scriptedPlatform.dialogOutcome = DialogOutcome::unavailable;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(obtainSongPath(args.count(), args.vector(), path));
    const std::string hint = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(hint.find("argument"), std::string::npos) << hint;
    // The first newline must be the last character. An empty hint would also pass here, as npos
    // equals 0 - 1 in size_t, so the search for the word above is needed too.
    EXPECT_EQ(hint.find('\n'), hint.size() - 1) << "the hint is one line: " << hint;
}

// The wait before a refused song ends the process still serves the window
// at every tick, so the last loading screen reaches it; it lasts the time
// asked for on the platform counter.
TEST(ShellDriver, TheWaitAfterARefusedSongServesTheWindow) {
    resetPlayerState();
    scriptedPlatform.counterStep = 0;  // only the sleeps move the clock
    // The tick is set once, before the wait, so one pump is expected however many sleeps the
    // second is split into.
    shell.tickPending.store(true);
    const uint64_t start = scriptedPlatform.counterValue;
    waitServingWindow(1000);
    const uint64_t waited = scriptedPlatform.counterValue - start;
    // 1000 milliseconds are counterFrequency ticks; the wait may not be shorter and may run over
    // by at most one hundredth.
    EXPECT_GE(waited, scriptedPlatform.counterFrequency);
    EXPECT_LE(waited, scriptedPlatform.counterFrequency + scriptedPlatform.counterFrequency / 100);
    EXPECT_EQ(scriptedPlatform.pumpCount, 1u) << "the pending tick was not answered";
    EXPECT_FALSE(shell.tickPending.load());
}

TEST(ShellDriverDeathTest, ClosingTheWindowDuringTheOpenDialogEndsWithStatus0) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // On a quit obtainSongPath must not return at all, not even with false; if it did, the status
    // would be 3.
    EXPECT_EXIT(
        {
            resetPlayerState();
            scriptedPlatform.dialogOutcome = DialogOutcome::quit;
            Arguments args({"quilvane-19"});
            std::string path;
            obtainSongPath(args.count(), args.vector(), path);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
