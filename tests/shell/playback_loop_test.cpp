// The playback loop's keyboard controls, driven pass by pass through the
// scripted platform: the pause latch, seeks with every modifier pair and the
// repeat rule, Q and Home, the vertical scale bounds, the language keys, the
// export keys, and no key acting while the window is in the background.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/playback_loop.h"
#include "synth/frame_grid.h"
#include "synth/synthesizer.h"
#include "tests/support/player_state.h"
#include "tests/support/temp_dir.h"

namespace {

// Start of playback as the second loading phase leaves it.
void resetPlayback() {
    resetPlayerState();
    shell.loadingPhase.store(0);
    shell.paused.store(true);
    // Playback starts one second before frame 0, so the value depends on the rate: -60 at 60
    // frames per second.
    shell.playFrame.store(-shell.framesPerSecond);
}

// One pass with `keys` held (a tick is pending, as the callback leaves it).
void pass(std::initializer_list<Key> keys) {
    // The keys given are all that is down in this pass; a key left out counts as released, so
    // pass({}) ends a press.
    holdKeys(keys);
    shell.tickPending.store(true);
    playbackPass();
}

// The counters are compared with k itself, so a second pump or drawing in one pass fails as well
// as a missing one.
TEST(ShellPlayback, EveryPassTakesOneEventDrawsOnceAndClearsTheTick) {
    resetPlayback();
    for (int k = 1; k <= 3; ++k) {
        pass({});
        EXPECT_EQ(scriptedPlatform.pumpCount, static_cast<uint64_t>(k));
        EXPECT_EQ(scriptedPlatform.presentCount.load(), static_cast<uint64_t>(k));
        EXPECT_FALSE(shell.tickPending.load());
    }
}

// After one toggle, the next needs a pass with both Space and Enter up. In the second row Space
// unpauses at pass 1, the empty pass 2 clears the latch, and Space at pass 3 pauses again. In the
// third row one of the two is down in passes 1 to 3, so changing over to Enter does nothing.
TEST(ShellPlayback, SpaceAndEnterShareOneLatch) {
    const struct {
        const char* name;
        std::vector<std::vector<Key>> passes;
        std::vector<bool> pausedAfter;
    } rows[] = {
        {"holding Space toggles once", {{Key::space}, {Key::space}, {Key::space}}, {false, false, false}},
        {"release and press again toggles again",
         {{Key::space}, {}, {Key::space}, {}, {Key::enter}},
         {false, false, true, true, false}},
        {"holding Space and pressing Enter as well does not toggle",
         {{Key::space}, {Key::space, Key::enter}, {Key::enter}, {}},
         {false, false, false, false}},
        {"Space then Enter with no pass between", {{Key::space}, {Key::enter}}, {false, false}},
        {"the keypad Enter counts as Enter", {{Key::keypadEnter}, {}, {Key::keypadEnter}}, {false, false, true}},
        {"Enter still down from the chooser unpauses at the first pass", {{Key::enter}}, {false}},
    };
    for (const auto& row : rows) {
        resetPlayback();
        for (size_t k = 0; k < row.passes.size(); ++k) {
            // pass() takes an initializer list, which a row's vector cannot become, so its steps
            // are written out here with the keys pressed one by one.
            holdKeys({});
            for (Key key : row.passes[k]) scriptedPlatform.keyboard.down[static_cast<size_t>(key)] = true;
            shell.tickPending.store(true);
            playbackPass();
            EXPECT_EQ(shell.paused.load(), row.pausedAfter[k]) << row.name << ", pass " << k + 1;
        }
    }
}

// The steps are 1 frame alone, 6 with Ctrl, 60 with Shift and 600 with both; Left and Right
// together leave the frame where it was. The result wraps at 32 bits: INT32_MIN + 100 - 600 lies
// 500 below the smallest value and comes out as INT32_MAX - 499.
TEST(ShellPlayback, SeekStepsForEveryModifierPair) {
    const struct {
        const char* name;
        std::initializer_list<Key> keys;
        int32_t from;
        int32_t to;
    } rows[] = {
        {"Left", {Key::left}, 100, 99},
        {"Right", {Key::right}, 100, 101},
        {"Ctrl+Left", {Key::leftCtrl, Key::left}, 100, 94},
        {"right Ctrl+Right", {Key::rightCtrl, Key::right}, 100, 106},
        {"Shift+Left", {Key::leftShift, Key::left}, 100, 40},
        {"right Shift+Right", {Key::rightShift, Key::right}, 100, 160},
        {"Ctrl+Shift+Left", {Key::leftCtrl, Key::leftShift, Key::left}, 100, -500},
        {"right Ctrl+right Shift+Right", {Key::rightCtrl, Key::rightShift, Key::right}, 100, 700},
        {"Left and Right together", {Key::left, Key::right}, 100, 100},
        {"Right past the largest frame wraps", {Key::right}, INT32_MAX, INT32_MIN},
        {"Ctrl+Shift+Left past the smallest frame wraps", {Key::leftCtrl, Key::leftShift, Key::left},
         INT32_MIN + 100, INT32_MAX - 499},
    };
    for (const auto& row : rows) {
        resetPlayback();
        shell.playFrame.store(row.from);
        pass(row.keys);
        EXPECT_EQ(shell.playFrame.load(), row.to) << row.name;
        EXPECT_TRUE(shell.paused.load()) << row.name << ": seeking must not start playback";
    }
}

// The first pass of a press moves, passes 2 to 8 only count, and from pass 9 on each pass moves,
// so twelve passes give 1 + 4 = 5 frames.
TEST(ShellPlayback, HeldRightMovesAtPassOneThenFromPassNineOn) {
    resetPlayback();
    shell.playFrame.store(0);
    const int32_t expected[] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5};
    for (size_t k = 0; k < std::size(expected); ++k) {
        pass({Key::right});
        EXPECT_EQ(shell.playFrame.load(), expected[k]) << "after pass " << k + 1;
    }
    // Releasing resets the count: the next press moves at once, once.
    pass({});
    pass({Key::right});
    pass({Key::right});
    EXPECT_EQ(shell.playFrame.load(), 6);
}

TEST(ShellPlayback, QAndHomeReturnToThePausedStart) {
    const struct {
        const char* name;
        Key key;
        int32_t framesPerSecond;
    } rows[] = {{"Q", Key::q, 60}, {"Home", Key::home, 60}, {"Q at 30 fps", Key::q, 30}};
    for (const auto& row : rows) {
        resetPlayback();
        applyFrameRate(row.framesPerSecond);
        shell.paused.store(false);
        shell.playFrame.store(500);
        pass({row.key});
        EXPECT_TRUE(shell.paused.load()) << row.name;
        EXPECT_EQ(shell.playFrame.load(), -row.framesPerSecond) << row.name;
        // Level-triggered: it acts again at every pass while held.
        shell.playFrame.store(7);
        // No pass without the key comes between, so a latch like that of Space would leave the 7
        // in place.
        pass({row.key});
        EXPECT_EQ(shell.playFrame.load(), -row.framesPerSecond) << row.name;
    }
}

TEST(ShellPlayback, VerticalScaleStopsAt1And10) {
    resetPlayback();
    // Four presses of P from 5 give 9, a fifth gives 10, more leave 10.
    const int32_t upPresses[] = {6, 7, 8, 9, 10, 10, 10};
    for (size_t k = 0; k < std::size(upPresses); ++k) {
        // P and Page Up take turns and act alike. The empty pass after each makes the next one a
        // new press, which acts at once.
        pass({k % 2 == 0 ? Key::p : Key::pageUp});
        pass({});
        EXPECT_EQ(shell.verticalScale, upPresses[k]) << "after up press " << k + 1;
    }
    // Holding Page Down repeats: 1 at pass 1, then from pass 9 one per pass.
    const int32_t heldDown[] = {9, 9, 9, 9, 9, 9, 9, 9, 8, 7, 6, 5, 4, 3, 2, 1, 1, 1};
    // From 10 the first pass gives 9, and passes 9 to 16 go down to 1; passes 17 and 18 then push
    // against the lower bound.
    for (size_t k = 0; k < std::size(heldDown); ++k) {
        pass({Key::pageDown});
        EXPECT_EQ(shell.verticalScale, heldDown[k]) << "after held pass " << k + 1;
    }
    pass({});
    pass({Key::o});
    EXPECT_EQ(shell.verticalScale, 1);
}

// Each pass with a key selects a set other than the current one, so a key without effect would be
// seen. With R and G both down, R decides.
TEST(ShellPlayback, LanguageKeys) {
    resetPlayback();
    pass({Key::d});
    EXPECT_EQ(currentStringSet, &drummerTexts);
    pass({Key::e});
    EXPECT_EQ(currentStringSet, &englishTexts);
    pass({Key::r, Key::g});
    EXPECT_EQ(currentStringSet, &russianTexts);
    pass({Key::f});
    EXPECT_EQ(currentStringSet, &filipinoTexts);
    pass({Key::g});
    EXPECT_EQ(currentStringSet, &spanishTexts);
    pass({});
    EXPECT_EQ(currentStringSet, &spanishTexts);
}

TEST(ShellPlayback, NoKeyActsWhileTheWindowIsInTheBackground) {
    resetPlayback();
    shell.playFrame.store(100);
    holdKeysUnfocused({Key::space, Key::enter, Key::left, Key::right, Key::leftCtrl, Key::q,
                       Key::home, Key::p, Key::pageUp, Key::s, Key::insert, Key::r});
    // Twelve passes go beyond the eighth, after which a held key repeats, so a key that was merely
    // waiting would act within the loop.
    for (int k = 0; k < 12; ++k) {
        // pass() would call holdKeys and replace the unfocused keyboard set above, so only its
        // other two steps are repeated here.
        shell.tickPending.store(true);
        playbackPass();
    }
    EXPECT_TRUE(shell.paused.load());
    EXPECT_EQ(shell.playFrame.load(), 100);
    EXPECT_EQ(shell.verticalScale, 5);
    EXPECT_EQ(currentStringSet, &englishTexts);
    EXPECT_EQ(scriptedPlatform.dialogCount, 0u);
    // A latch set in the background would swallow the first Space after the window returns.
    EXPECT_FALSE(shell.keyHold.pauseLatch);
    // The view kept moving all the same.
    EXPECT_EQ(scriptedPlatform.presentCount.load(), 12u);

    // The loop's own rule, whatever a platform reports: keys in a record
    // without the foreground do nothing.
    KeyboardState background = focusedKeys({Key::space, Key::right, Key::home, Key::s, Key::o, Key::d});
    background.foreground = false;
    // Calling playbackKeys directly leaves out the platform, which might itself drop the keys of
    // an unfocused window.
    playbackKeys(background);
    EXPECT_TRUE(shell.paused.load());
    EXPECT_EQ(shell.playFrame.load(), 100);
    EXPECT_EQ(shell.verticalScale, 5);
    EXPECT_EQ(currentStringSet, &englishTexts);
    EXPECT_EQ(scriptedPlatform.dialogCount, 0u);
}

TEST(ShellPlayback, SOrInsertOpensTheSaveDialogAtEveryPassWhileHeld) {
    resetPlayback();
    pass({Key::s});
    ASSERT_EQ(scriptedPlatform.dialogCount, 1u);
    EXPECT_TRUE(scriptedPlatform.lastDialog.save);
    ASSERT_EQ(scriptedPlatform.lastDialog.filterCount, 2u);
    EXPECT_STREQ(scriptedPlatform.lastDialog.filters[0].name, "WAV files");
    EXPECT_STREQ(scriptedPlatform.lastDialog.filters[0].pattern, "*.wav");
    EXPECT_STREQ(scriptedPlatform.lastDialog.filters[1].name, "All Files");
    EXPECT_STREQ(scriptedPlatform.lastDialog.filters[1].pattern, "*.*");
    EXPECT_STREQ(scriptedPlatform.lastDialog.defaultExtension, "wav");
    // No release comes between these passes: a held S opens a dialog each time, with neither the
    // pause latch nor the wait of the seek keys.
    pass({Key::s});
    pass({Key::insert});
    EXPECT_EQ(scriptedPlatform.dialogCount, 3u);
    pass({});
    EXPECT_EQ(scriptedPlatform.dialogCount, 3u);
}

TEST(ShellPlayback, ExportWritesTheSongAsWavAndReplacesAnExistingFile) {
    resetPlayback();
    // The values probe the conversion to 16 bits, which scales by 32768, rounds down and stops at
    // 32767: 1.0 would give 32768 and is limited, -0.000001 gives about -0.033 and becomes -1,
    // 0.9999 gives 32764.7 and becomes 32764.
    songSamples = {1.0f, -1.0f, -0.000001f, 0.9999f, 0.5f};
    TempDir dir;
    const std::string path = dir.file("export.wav");
    std::FILE* old = std::fopen(path.c_str(), "wb");
    ASSERT_NE(old, nullptr);
    // This text has 60 bytes and the export 54, so writing over it without truncating would leave
    // a tail of 6.
    std::fputs("an older and much longer file that must be replaced entirely", old);
    std::fclose(old);

    scriptedPlatform.dialogOutcome = DialogOutcome::chosen;
    scriptedPlatform.dialogAnswer = path;
    pass({Key::s});

    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> bytes(100);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    std::remove(path.c_str());
    // The header takes 44 bytes and the five samples 10, so the RIFF size is 54 - 8 = 46. The rate
    // 0xBB80 is 48000, and the byte rate 0x17700 is 48000 x 2 = 96000 for one 16-bit channel.
    const uint8_t expected[] = {
        'R', 'I', 'F', 'F', 46, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0xBB, 0, 0, 0x00, 0x77, 0x01, 0, 2, 0, 16, 0,
        'd', 'a', 't', 'a', 10, 0, 0, 0,
        0xFF, 0x7F,  // 1.0 -> 32767
        0x00, 0x80,  // -1.0 -> -32768
        0xFF, 0xFF,  // -0.000001 -> -1
        0xFC, 0x7F,  // 0.9999 -> 32764
        0x00, 0x40,  // 0.5 -> 16384
    };
    EXPECT_EQ(bytes, std::vector<uint8_t>(std::begin(expected), std::end(expected)));
}

TEST(ShellPlaybackDeathTest, ClosingTheWindowDuringTheExportDialogEndsWithStatus0) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Status 3 is reached only if the pass returns, so status 0 shows that the quit ended the
    // process inside it.
    EXPECT_EXIT(
        {
            resetPlayback();
            scriptedPlatform.dialogOutcome = DialogOutcome::quit;
            pass({Key::s});
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ShellPlaybackDeathTest, AQuitFromTheEventPumpEndsWithStatus0) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            resetPlayback();
            scriptedPlatform.quitAtNextPump = true;
            pass({});
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
