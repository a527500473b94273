// How the driver obtains the song's file name: the single argument taken
// whole, or the open dialog for any other argument count, with its filters,
// its cancel, its absence and a window closed while it is up. Then what it
// makes of the song: a name that cannot be opened, a refused load and a load
// that forgave damage, each said on stderr and, for the failures, in the
// platform's failure message (the message box on Windows), with the exit
// status the process would end with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "shell/player_driver.h"
#include "shell/song_messages.h"
#include "tests/support/files.h"
#include "tests/support/midi_songs.h"
#include "tests/support/player_state.h"
#include "tests/support/temp_dir.h"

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
    const std::vector<std::vector<std::string>> rows = {
        {"quilvane-19"}, {"quilvane-19", "a.mid", "b.mid"}, {"quilvane-19", "a", "b", "c"}};
    for (const std::vector<std::string>& list : rows) {
        resetPlayerState();
        scriptedPlatform.dialogOutcome = DialogOutcome::chosen;
        scriptedPlatform.dialogAnswer.assign(400, 'y');
        scriptedPlatform.dialogAnswer.append(".mid");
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

TEST(ShellDriver, ASongThatCannotBeOpenedIsAFailureSaidAtOnce) {
    const TempDir dir;
    const std::string song = dir.file("song.mid");
    ASSERT_TRUE(writeBytes(song, smf(96, {})));
    struct Case {
        std::string path;
        int status;
        std::string message;  // empty: opened, nothing said
    } cases[] = {
        {dir.file("missing.mid"), EXIT_CANNOT_OPEN,
         "cannot open " + dir.file("missing.mid") + ": " + std::strerror(ENOENT)},
        {dir.path.string(), EXIT_CANNOT_OPEN,
         "cannot open " + dir.path.string() + ": " + std::strerror(EISDIR)},
        {"", EXIT_CANNOT_OPEN, std::string("cannot open : ") + std::strerror(ENOENT)},
        {song, 0, ""},
    };
    for (const Case& c : cases) {
        resetPlayerState();
        SongFile file;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(openSongToPlay(c.path, file), c.status) << c.path;
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::vector<std::string> shown =
            c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message};
        EXPECT_EQ(said, c.message.empty() ? "" : c.message + "\n") << c.path;
        EXPECT_EQ(scriptedPlatform.failureTexts, shown) << c.path;
        for (const std::string& caption : scriptedPlatform.failureCaptions)
            EXPECT_EQ(caption, FAILURE_CAPTION);
        EXPECT_EQ(file.handle != -1, c.status == 0) << c.path;
        platformCloseSongFile(file);
    }
}

// A refused song is said on stderr at once, stays on its last loading
// screen for the one-second wait, and is then said in the failure message;
// a song loaded leniently says what was forgiven, once, and plays.
TEST(ShellDriver, ALoadIsAnsweredWithItsReasonItsWaitAndItsStatus) {
    LoadResult unreadable;
    unreadable.outcome = LoadOutcome::unreadable;
    const Bytes whole = {0x00, 0x90, 0x3C, 0x40, 0x05, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    const Bytes cut = smf(96, {whole, Bytes{0x00, 0x90, 0x3C}});
    struct Case {
        const char* name;
        LoadResult result;
        int status;
        bool refused;
        size_t lines;  // on stderr
    } cases[] = {
        {"no MIDI file", loadBytes(Bytes(100, 'x')), EXIT_NOT_MIDI, true, 1},
        {"an F7 status byte", loadBytes(smf(96, {Bytes{0x00, 0xF7, 0x00, 0x00}})), 0xF7, true, 1},
        {"a data byte first", loadBytes(smf(96, {Bytes{0x00, 0x3C, 0x40, 0x00}})),
         EXIT_DATA_BEFORE_STATUS, true, 1},
        {"a file that kept changing", unreadable, EXIT_UNREADABLE_SONG, true, 1},
        {"a whole song", loadBytes(smf(96, {whole})), 0, false, 0},
        {"a track cut inside an event", loadBytes(cut), 0, false, 1},
    };
    for (const Case& c : cases) {
        resetPlayerState();
        scriptedPlatform.counterStep = 0;  // only the sleeps move the clock
        const uint64_t start = scriptedPlatform.counterValue;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(answerLoad("a.mid", c.result), c.status) << c.name;
        const std::string said = ::testing::internal::GetCapturedStderr();
        const uint64_t waited = scriptedPlatform.counterValue - start;

        std::string expected;
        if (c.refused) expected = refusedSongMessage("a.mid", c.result) + "\n";
        for (const std::string& line : songDamageWarnings("a.mid", c.result.damage))
            expected += line + "\n";
        EXPECT_EQ(said, expected) << c.name;
        EXPECT_EQ(static_cast<size_t>(std::count(said.begin(), said.end(), '\n')), c.lines) << c.name;
        if (c.refused) {
            EXPECT_EQ(scriptedPlatform.failureTexts, std::vector<std::string>{said.substr(0, said.size() - 1)})
                << c.name;
            EXPECT_GE(waited, scriptedPlatform.counterFrequency) << c.name << ": no one-second wait";
        } else {
            EXPECT_TRUE(scriptedPlatform.failureTexts.empty()) << c.name;
            EXPECT_EQ(waited, 0u) << c.name << ": a song that plays does not wait";
        }
    }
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
