// The rate and language chooser, driven pass by pass through the scripted
// platform: the list of rates, moves with the repeat rule, Enter, the
// language keys, what each pass draws, and what leaving sets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "display/number_format.h"
#include "shell/chooser.h"
#include "tests/support/player_state.h"

namespace {

// The picture the chooser should show: two lines of the given texts.
std::vector<uint32_t> chooserPicture(std::u16string_view line0, std::u16string_view line1) {
    // Draws into the same global frame buffer that the return value copies, so whatever was there
    // before is lost. A pass's own picture must therefore be compared through the platform's
    // lastPicture, not through frameBuffer.
    std::fill(frameBuffer.pixels.begin(), frameBuffer.pixels.end(), 0u);
    const WideText lines[2] = {wideText(line0), wideText(line1)};
    drawTextLines(lines);
    return frameBuffer.pixels;
}

// Needs a filled list: runChooser empties rateChoices when it returns, so this must not be called
// after it.
int32_t selectedRate(const RateChooser& chooser) {
    return chooser.rateChoices[static_cast<size_t>(chooser.index)];
}

// 48000 is 2^7 * 3 * 5^3, which gives 8 * 2 * 4 = 64 divisors. 64 strictly ascending entries that
// each divide 48000 can only be the whole set, without duplicates.
TEST(ShellChooser, RateChoicesAreEveryDivisorOf48000Ascending) {
    const std::vector<int32_t> choices = buildRateChoices();
    ASSERT_EQ(choices.size(), 64u);
    EXPECT_EQ(choices.front(), 1);
    EXPECT_EQ(choices.back(), 48000);
    int32_t divisors = 0;
    for (int32_t f = 1; f <= 48000; ++f) divisors += 48000 % f == 0;
    EXPECT_EQ(divisors, 64);
    for (size_t k = 0; k < choices.size(); ++k) {
        EXPECT_EQ(48000 % choices[k], 0) << "entry " << k;
        if (k > 0) {
            EXPECT_LT(choices[k - 1], choices[k]) << "entry " << k;
        }
    }
}

TEST(ShellChooser, InitialChoiceIsTheLargestRateNotAboveTheSampleRatePerFrame) {
    const std::vector<int32_t> choices = buildRateChoices();
    // 800, 48000 and 1 divide 48000 exactly. The others fall between entries: 48000 / 700 is
    // 68.57, between 64 and 75, so 64 is taken; 48000 / 801 is 59.93, just short of 60, so 50 is
    // taken.
    const struct {
        int32_t samplesPerFrame;
        int32_t index;
        int32_t rate;
    } rows[] = {{800, 19, 60}, {48000, 0, 1}, {1, 63, 48000}, {700, 20, 64}, {801, 18, 50}};
    for (const auto& row : rows) {
        const int32_t index = initialRateIndex(choices, row.samplesPerFrame);
        EXPECT_EQ(index, row.index) << row.samplesPerFrame << " samples per frame";
        EXPECT_EQ(choices[static_cast<size_t>(index)], row.rate) << row.samplesPerFrame;
    }
}

TEST(ShellChooser, OpensAt60AndShowsTheRateAndTheHint) {
    resetPlayerState();
    RateChooser chooser = makeRateChooser();
    EXPECT_EQ(selectedRate(chooser), 60);
    // Has to be set before the pass whose picture is compared below.
    scriptedPlatform.keepPictures = true;
    EXPECT_FALSE(chooserPass(chooser));
    EXPECT_EQ(scriptedPlatform.pumpCount, 1u);
    EXPECT_EQ(scriptedPlatform.presentCount.load(), 1u);
    EXPECT_TRUE(scriptedPlatform.lastPicture ==
                chooserPicture(u"60 fps", u"\u2191\u2193 to adjust the fps, enter to start"))
        << "the first chooser picture is not \"60 fps\" and the English hint";
}

TEST(ShellChooser, HoldingDownFrom60ForOneSecondReachesRate1AndStays) {
    resetPlayerState();
    RateChooser chooser = makeRateChooser();
    holdKeys({Key::down});
    // Moves at pass 1 and from pass 9 on: 53 requests in 60 passes, of which
    // the first 19 move (60 is entry 19).
    for (int pass = 1; pass <= 60; ++pass) {
        EXPECT_FALSE(chooserPass(chooser));
        // Pass 1 moves from 19 to 18 and the index waits there through pass 8. Pass 9 gives 26 - 9
        // = 17, then one entry less each pass until pass 26 reaches 0, where the remaining 34
        // requests change nothing.
        const int32_t expected = pass < 9 ? 18 : std::max(0, 26 - pass);
        ASSERT_EQ(chooser.index, expected) << "after pass " << pass;
    }
    EXPECT_EQ(selectedRate(chooser), 1);
    // One picture per pass, including the passes in which the index does not move.
    EXPECT_EQ(scriptedPlatform.presentCount.load(), 60u);
}

TEST(ShellChooser, EndsOfTheListHold) {
    resetPlayerState();
    RateChooser chooser = makeRateChooser();
    chooser.index = 0;
    holdKeys({Key::down});
    // A request below entry 0 must neither wrap to the other end nor leave the list.
    chooserPass(chooser);
    EXPECT_EQ(selectedRate(chooser), 1);
    // Clears the hold counts so that Up starts as a fresh press, which asks for a move in its
    // first pass. Without a request, staying at entry 63 would prove nothing.
    shell.keyHold = KeyHoldState{};
    chooser.index = 63;
    holdKeys({Key::up});
    chooserPass(chooser);
    EXPECT_EQ(selectedRate(chooser), 48000);
}

TEST(ShellChooser, UpAndEnterInOnePassConfirmTheMovedEntry) {
    resetPlayerState();
    RateChooser chooser = makeRateChooser();
    holdKeys({Key::up, Key::enter});
    ASSERT_TRUE(chooserPass(chooser));
    // The confirming pass returns before it pumps or presents; the move to 64 has already been
    // made and stays in chooser.index.
    EXPECT_EQ(scriptedPlatform.pumpCount, 0u);
    shell.keyHold = KeyHoldState{};
    // Up is let go of here. With the hold counts cleared it would count as a new press and carry
    // the choice on from 64 to 75.
    holdKeys({Key::enter});
    EXPECT_EQ(runChooser(chooser), 64);
    EXPECT_EQ(shell.framesPerSecond, 64);
    EXPECT_EQ(shell.samplesPerFrame, 750);
    // Enter skips the rest of the pass, and the choices are released.
    EXPECT_EQ(scriptedPlatform.pumpCount, 0u);
    EXPECT_EQ(scriptedPlatform.presentCount.load(), 0u);
    EXPECT_TRUE(chooser.rateChoices.empty());
}

TEST(ShellChooser, EitherEnterKeyConfirmsAndLeavingSetsTheRateValues) {
    // The decay is 0.9375 per sixtieth of a second, whatever the rate: at 120 fps a frame is half
    // as long, so its factor is the square root, 0.968246; at 1 fps it is 0.9375^60, or 0.020810.
    const struct {
        int32_t rate;
        Key enter;
        int32_t samplesPerFrame;
        double decay;
    } rows[] = {{1, Key::enter, 48000, 0.020810},
                {120, Key::keypadEnter, 400, 0.968246},
                {48000, Key::enter, 1, 0.999919},
                {60, Key::keypadEnter, 800, 0.9375}};
    for (const auto& row : rows) {
        resetPlayerState();
        RateChooser chooser = makeRateChooser();
        while (selectedRate(chooser) != row.rate) chooser.index += selectedRate(chooser) < row.rate ? 1 : -1;
        holdKeys({row.enter});
        // Asserted before runChooser is called, because that call relies on the same held Enter to
        // return.
        ASSERT_TRUE(chooserPass(chooser)) << row.rate << ": Enter did not confirm";
        EXPECT_EQ(runChooser(chooser), row.rate);
        EXPECT_EQ(shell.framesPerSecond, row.rate) << row.rate;
        EXPECT_EQ(shell.samplesPerFrame, row.samplesPerFrame) << row.rate;
        EXPECT_NEAR(shell.decayPerFrame, row.decay, 0.0000005) << row.rate;
        // Exact, unlike the check above: the power is taken in double and rounded to float last.
        // The 60.0 matters, as an integer 60 / 120 would be 0 and give a decay of 1.
        EXPECT_EQ(shell.decayPerFrame, static_cast<float>(std::pow(0.9375, 60.0 / row.rate)))
            << row.rate;
    }
}

TEST(ShellChooser, NoKeyActsWhileTheWindowIsInTheBackground) {
    resetPlayerState();
    RateChooser chooser = makeRateChooser();
    holdKeysUnfocused({Key::down, Key::up, Key::enter, Key::keypadEnter, Key::r, Key::d});
    for (int pass = 0; pass < 10; ++pass) EXPECT_FALSE(chooserPass(chooser));
    EXPECT_EQ(selectedRate(chooser), 60);
    EXPECT_EQ(currentStringSet, &englishTexts);
    // The hold counts did not run either: the first focused pass moves.
    holdKeys({Key::down});
    chooserPass(chooser);
    EXPECT_EQ(selectedRate(chooser), 50);
    // The screen kept being served meanwhile.
    EXPECT_EQ(scriptedPlatform.presentCount.load(), 11u);

    // The chooser's own rule, whatever a platform reports: keys in a record
    // without the foreground do nothing.
    KeyboardState background = focusedKeys({Key::up, Key::enter, Key::g});
    background.foreground = false;
    // Calls the key handling directly, so the scripted platform's own treatment of focus plays no
    // part. False means that Enter did not confirm.
    EXPECT_FALSE(chooserKeys(chooser, background));
    EXPECT_EQ(selectedRate(chooser), 50);
    EXPECT_EQ(currentStringSet, &englishTexts);
}

TEST(ShellChooser, LanguageKeysSwitchTheTextsAtOnceAndTheLastOneTestedWins) {
    const struct {
        const char* name;
        // The arrays behind these lists live as long as the table, because its initializer creates
        // them; a copied row would not keep them alive.
        std::initializer_list<Key> keys;
        const StringSet* set;
    } rows[] = {
        {"R", {Key::r}, &russianTexts},      {"D", {Key::d}, &drummerTexts},
        {"E", {Key::e}, &englishTexts},      {"F", {Key::f}, &filipinoTexts},
        {"G", {Key::g}, &spanishTexts},      {"R and G", {Key::r, Key::g}, &russianTexts},
        {"D and F", {Key::d, Key::f}, &filipinoTexts},
    };
    for (const auto& row : rows) {
        resetPlayerState();
        // Starts from a set other than the expected one, so that a key that does nothing fails its
        // row. English in particular is already current after a reset.
        currentStringSet = &drummerTexts == row.set ? &englishTexts : &drummerTexts;
        RateChooser chooser = makeRateChooser();
        scriptedPlatform.keyboard = focusedKeys(row.keys);
        scriptedPlatform.keepPictures = true;
        chooserPass(chooser);
        EXPECT_EQ(currentStringSet, row.set) << row.name;
        // Language keys must leave the rate alone.
        EXPECT_EQ(selectedRate(chooser), 60) << row.name;
    }
    // The Russian picture in the pass that pressed R.
    resetPlayerState();
    RateChooser chooser = makeRateChooser();
    holdKeys({Key::r});
    scriptedPlatform.keepPictures = true;
    chooserPass(chooser);
    // The keys are handled before the pass draws, so the new texts show without a second pass.
    EXPECT_TRUE(scriptedPlatform.lastPicture ==
                chooserPicture(u"60 кадров в секунду",
                               u"\u2191\u2193 для настройки кадров в секунду, введите для начала"))
        << "the chooser does not show the Russian texts after R";
}

TEST(ShellChooserDeathTest, ClosingTheWindowEndsTheProgramWithStatus0) {
    // Runs the child by starting the test program anew instead of only forking, which is the
    // dependable way when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child process, so the reset and the quit request do not reach
    // later tests. If chooserPass returned, _Exit(3) would end the child with a status other than
    // the expected 0.
    EXPECT_EXIT(
        {
            resetPlayerState();
            RateChooser chooser = makeRateChooser();
            scriptedPlatform.quitAtNextPump = true;
            chooserPass(chooser);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
