// Key presses and the stages that poll them: a tap between two polls counts
// once within a stage (the chooser, playback), and a press from before a
// stage began, or made while a dialog was up, counts for nothing. Driven
// through the scripted platform, whose taps stand for a press and release
// that fell between two polls.
#include <gtest/gtest.h>

#include <vector>

#include "shell/chooser.h"
#include "shell/playback_loop.h"
#include "synth/synthesizer.h"
#include "tests/support/player_state.h"

namespace {

// Playback as the second loading phase leaves it, before its first pass.
void loadedAndPaused() {
    resetPlayerState();
    shell.loadingPhase.store(0);
    shell.paused.store(true);
    shell.playFrame.store(-shell.framesPerSecond);
    songSamples.assign(static_cast<size_t>(shell.samplesPerFrame) * 4, 0.0f);
}

void playbackPassWith(std::initializer_list<Key> held) {
    holdKeys(held);
    shell.tickPending.store(true);
    playbackPass();
}

TEST(KeyPresses, ATapBetweenTwoPollsCountsOnceWithinAStage) {
    // The chooser: Up tapped between two passes moves one entry, once.
    resetPlayerState();
    RateChooser chooser = makeRateChooser();
    holdKeys({});
    tapKey(Key::up);
    chooserPass(chooser);
    chooserPass(chooser);
    EXPECT_EQ(chooser.rateChoices[static_cast<size_t>(chooser.index)], 64);

    // Playback: Space tapped between two passes toggles once.
    loadedAndPaused();
    beginPlayback();
    tapKey(Key::space);
    playbackPassWith({});
    EXPECT_FALSE(shell.paused.load());
    playbackPassWith({});
    EXPECT_FALSE(shell.paused.load());
}

TEST(KeyPresses, PressesFromBeforeAStageBeganAreForgotten) {
    const struct {
        const char* name;
        std::vector<Key> tappedWhileLoading;  // pressed and released before playback began
        std::vector<Key> heldAtFirstPass;
        bool pausedAfter;
        uint64_t dialogs;
    } rows[] = {
        {"Space tapped while the song loaded", {Key::space}, {}, true, 0},
        {"S tapped while the song loaded", {Key::s}, {}, true, 0},
        {"Enter held from the chooser, released before loading ended", {Key::enter}, {}, true, 0},
        {"Enter still held at the first pass", {Key::enter}, {Key::enter}, false, 0},
        {"S still held at the first pass", {}, {Key::s}, true, 1},
    };
    for (const auto& row : rows) {
        loadedAndPaused();
        for (Key key : row.tappedWhileLoading) tapKey(key);
        beginPlayback();
        holdKeys({});
        for (Key key : row.heldAtFirstPass) scriptedPlatform.keyboard.down[static_cast<size_t>(key)] = true;
        shell.tickPending.store(true);
        playbackPass();
        playbackPassWith({});
        EXPECT_EQ(shell.paused.load(), row.pausedAfter) << row.name;
        EXPECT_EQ(scriptedPlatform.dialogCount, row.dialogs) << row.name;
    }

    // The chooser forgets what was pressed before it was shown.
    resetPlayerState();
    RateChooser chooser = makeRateChooser();
    tapKey(Key::up);
    holdKeys({Key::enter});
    EXPECT_EQ(runChooser(chooser), 60);
}

TEST(KeyPresses, WhatIsTypedIntoTheExportDialogIsForgotten) {
    loadedAndPaused();
    beginPlayback();
    scriptedPlatform.dialogOutcome = DialogOutcome::cancelled;
    scriptedPlatform.dialogTaps = {Key::space, Key::right};
    const int32_t start = shell.playFrame.load();
    playbackPassWith({Key::s});
    EXPECT_EQ(scriptedPlatform.dialogCount, 1u);
    playbackPassWith({});
    EXPECT_TRUE(shell.paused.load()) << "the dialog's Space reached the player";
    EXPECT_EQ(shell.playFrame.load(), start) << "the dialog's Right reached the player";
}

// The keys after S in the pass are read once the export dialog has
// returned: what was let go of meanwhile does not act, what was pressed
// does; Ctrl and Shift count as they were before the dialog.
TEST(KeyPresses, TheKeysAfterSAreReadWhenTheExportDialogHasReturned) {
    const struct {
        const char* name;
        std::vector<Key> before;      // with S, when the dialog opens
        KeyboardState after;          // when it returns
        int32_t frameMoved;
        int32_t scale;
    } rows[] = {
        {"Right let go of in the dialog", {Key::right}, focusedKeys({}), 0, 5},
        {"Right pressed in the dialog", {}, focusedKeys({Key::right}), 1, 5},
        {"Ctrl from before the dialog, Right after it", {Key::leftCtrl}, focusedKeys({Key::right}), 6, 5},
        {"Shift pressed in the dialog is not read again", {}, focusedKeys({Key::rightShift, Key::left}), -1, 5},
        {"Page Up held through the dialog", {Key::pageUp}, focusedKeys({Key::pageUp}), 0, 6},
        {"the window in the background after the dialog", {Key::right}, KeyboardState{}, 0, 5},
    };
    for (const auto& row : rows) {
        loadedAndPaused();
        beginPlayback();
        const int32_t start = shell.playFrame.load();
        holdKeys({Key::s});
        for (Key key : row.before) scriptedPlatform.keyboard.down[static_cast<size_t>(key)] = true;
        scriptedPlatform.dialogOutcome = DialogOutcome::cancelled;
        scriptedPlatform.keysChangeInDialog = true;
        scriptedPlatform.keyboardAfterDialog = row.after;
        shell.tickPending.store(true);
        playbackPass();
        EXPECT_EQ(scriptedPlatform.dialogCount, 1u) << row.name;
        EXPECT_EQ(shell.playFrame.load() - start, row.frameMoved) << row.name;
        EXPECT_EQ(shell.verticalScale, row.scale) << row.name;
    }
}

}  // namespace
