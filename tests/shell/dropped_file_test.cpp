// A file dropped onto the window, as the scripted platform delivers it: in
// every stage whose loop serves the window (the chooser, the loading, the
// wait after a refused song, playback) the program is started afresh with
// the drop's first file at once; a name that is no regular file is ignored;
// and when no new start can be made (the scripted platform never makes one)
// the stage goes on exactly as without the drop.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/chooser.h"
#include "shell/playback_loop.h"
#include "shell/player_driver.h"
#include "synth/synthesizer.h"
#include "tests/support/files.h"
#include "tests/support/midi_songs.h"
#include "tests/support/player_state.h"
#include "tests/support/temp_dir.h"

namespace {

// Five quarter notes at 96 ticks per quarter note.
Bytes droppedSongBytes() {
    Bytes track;
    for (uint8_t key : {60, 64, 67, 72, 76})
        appendBytes(track, {0x00, 0x90, key, 0x64, 0x60, 0x80, key, 0x40});
    appendBytes(track, {0x00, 0xFF, 0x2F, 0x00});
    return smf(96, {track});
}

// What one step of a stage left behind, to hold a run with a failed drop
// to the same run without it.
struct StageOutcome {
    int32_t chooserRate = 0;
    bool paused = true;
    int32_t playFrame = 0;
    uint64_t notes = 0;
    size_t rows = 0;
    bool operator==(const StageOutcome&) const = default;
};

struct Stage {
    const char* name;
    // Sets the stage up (after the reset) and runs one step of it, with a
    // tick pending; returns what it left.
    std::function<StageOutcome()> step;
};

std::vector<Stage> stagesThatServeTheWindow() {
    return {
        {"the chooser",
         [] {
             RateChooser chooser = makeRateChooser();
             holdKeys({Key::up});
             chooserPass(chooser);
             StageOutcome outcome;
             outcome.chooserRate = chooser.rateChoices[static_cast<size_t>(chooser.index)];
             return outcome;
         }},
        {"the loading",
         [] {
             const Bytes bytes = droppedSongBytes();
             shell.fileSize.store(bytes.size());
             shell.tickPending.store(true);
             const LoadResult result = loadSongBytes(bytes.data(), bytes.size());
             EXPECT_EQ(result.outcome, LoadOutcome::completed);
             StageOutcome outcome;
             outcome.notes = shell.notesProcessed.load();
             outcome.rows = frameGrid.rows.size();
             return outcome;
         }},
        {"the wait after a refused song",
         [] {
             scriptedPlatform.counterStep = 0;  // only the sleeps move the clock
             shell.tickPending.store(true);
             waitServingWindow(20);
             return StageOutcome{};
         }},
        {"playback",
         [] {
             shell.loadingPhase.store(0);
             shell.paused.store(true);
             shell.playFrame.store(-shell.framesPerSecond);
             songSamples.assign(static_cast<size_t>(shell.samplesPerFrame) * 4, 0.0f);
             beginPlayback();
             holdKeys({Key::space, Key::right});
             shell.tickPending.store(true);
             playbackPass();
             StageOutcome outcome;
             outcome.paused = shell.paused.load();
             outcome.playFrame = shell.playFrame.load();
             return outcome;
         }},
    };
}

TEST(DroppedFiles, TheFirstDroppedFileStartsTheProgramAfreshInEveryStage) {
    TempDir dir;
    const std::string first = dir.file("first song; with $(blanks) & 'quotes'.mid");
    const std::string second = dir.file("second.mid");
    ASSERT_TRUE(writeBytes(first, droppedSongBytes()));
    ASSERT_TRUE(writeBytes(second, droppedSongBytes()));
    for (const Stage& stage : stagesThatServeTheWindow()) {
        resetPlayerState();
        const StageOutcome undisturbed = stage.step();
        EXPECT_EQ(scriptedPlatform.startAfreshCount, 0u) << stage.name;

        resetPlayerState();
        scriptedPlatform.dropAtNextPump = {first, second};
        ::testing::internal::CaptureStderr();
        const StageOutcome dropped = stage.step();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(scriptedPlatform.startAfreshCount, 1u) << stage.name;
        EXPECT_EQ(scriptedPlatform.startAfreshSong, first) << stage.name << ": the name must be whole";
        // The scripted platform makes no new start: the run says so once and
        // goes on as it would have.
        EXPECT_NE(said.find(first), std::string::npos) << stage.name << ": " << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << stage.name << ": one line: " << said;
        EXPECT_TRUE(dropped == undisturbed) << stage.name << ": the failed drop changed the stage";
    }
}

TEST(DroppedFiles, ANameThatIsNoRegularFileIsIgnored) {
    TempDir dir;
    const std::string song = dir.file("song.mid");
    ASSERT_TRUE(writeBytes(song, droppedSongBytes()));
    const std::vector<std::string> names = {dir.path.string(), dir.file("gone.mid"), ""};
    for (const std::string& name : names) {
        resetPlayerState();
        RateChooser chooser = makeRateChooser();
        holdKeys({});
        // The first file counts: a regular file after it does not stand in.
        scriptedPlatform.dropAtNextPump = {name, song};
        ::testing::internal::CaptureStderr();
        chooserPass(chooser);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "\"" << name << "\"";
        EXPECT_EQ(scriptedPlatform.startAfreshCount, 0u) << "\"" << name << "\"";
        EXPECT_EQ(chooser.rateChoices[static_cast<size_t>(chooser.index)], 60) << "\"" << name << "\"";
    }
}

}  // namespace
