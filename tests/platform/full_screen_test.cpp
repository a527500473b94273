// The full-screen rules both players' platforms follow: where the picture
// goes on monitors of common and awkward sizes (the largest whole factor,
// centred, never below 1), and which presses switch, which return and which
// do nothing (auto-repeats, Enter without Alt, Esc in the window).
#include <gtest/gtest.h>

#include "platform/full_screen.h"

namespace {

TEST(FullScreen, ThePictureIsScaledByTheLargestWholeFactorAndCentred) {
    const struct {
        uint32_t screenWidth, screenHeight, pictureWidth, pictureHeight;
        uint32_t factor;
        int64_t x, y;
    } rows[] = {
        // 4K: three times over in either build, the 24-step one edge to edge.
        {3840, 2160, 1040, 720, 3, 360, 0},
        {3840, 2160, 1280, 720, 3, 0, 0},
        // 1080p holds neither twice: one to one, centred.
        {1920, 1080, 1040, 720, 1, 440, 180},
        {1920, 1080, 1280, 720, 1, 320, 180},
        // 1440p: twice, limited by the height.
        {2560, 1440, 1040, 720, 2, 240, 0},
        {2560, 1440, 1280, 720, 2, 0, 0},
        // An ultrawide monitor is limited by its height, a tall one by its width.
        {5120, 1440, 1040, 720, 2, 1520, 0},
        {2160, 3840, 1040, 720, 2, 40, 1200},
        // 8K: six times.
        {7680, 4320, 1040, 720, 6, 720, 0},
        // An odd remainder: the extra pixel goes right and down.
        {1041, 721, 1040, 720, 1, 0, 0},
        {1043, 723, 1040, 720, 1, 1, 1},
        // Exactly the picture's size.
        {1040, 720, 1040, 720, 1, 0, 0},
        // Smaller than the picture: one to one, cut off evenly (the odd
        // pixel cut at the right and the bottom).
        {1024, 768, 1040, 720, 1, -8, 24},
        {1024, 600, 1280, 720, 1, -128, -60},
        {1023, 719, 1040, 720, 1, -9, -1},
    };
    for (const auto& row : rows) {
        const PictureLayout layout =
            fullScreenLayout(row.screenWidth, row.screenHeight, row.pictureWidth, row.pictureHeight);
        const std::string name = std::to_string(row.pictureWidth) + "x" + std::to_string(row.pictureHeight) +
                                 " on " + std::to_string(row.screenWidth) + "x" +
                                 std::to_string(row.screenHeight);
        EXPECT_EQ(layout.factor, row.factor) << name;
        EXPECT_EQ(layout.x, row.x) << name;
        EXPECT_EQ(layout.y, row.y) << name;
        EXPECT_EQ(layout.width, int64_t{row.pictureWidth} * row.factor) << name;
        EXPECT_EQ(layout.height, int64_t{row.pictureHeight} * row.factor) << name;
        // Centred: the margins on the two sides differ by at most the odd pixel.
        const int64_t right = int64_t{row.screenWidth} - layout.x - layout.width;
        const int64_t bottom = int64_t{row.screenHeight} - layout.y - layout.height;
        EXPECT_TRUE(right - layout.x == 0 || right - layout.x == 1) << name;
        EXPECT_TRUE(bottom - layout.y == 0 || bottom - layout.y == 1) << name;
    }
}

TEST(FullScreen, F11AndAltEnterSwitchEscReturnsAndRepeatsDoNothing) {
    using A = FullScreenAction;
    using K = FullScreenKey;
    const struct {
        const char* name;
        K key;
        bool alt, repeat, fullScreen;
        A action;
    } rows[] = {
        {"F11 in the window", K::f11, false, false, false, A::toggle},
        {"F11 in full screen", K::f11, false, false, true, A::toggle},
        {"Alt+F11", K::f11, true, false, false, A::toggle},
        {"a held F11", K::f11, false, true, false, A::none},
        {"Alt+Enter in the window", K::enter, true, false, false, A::toggle},
        {"Alt+Enter in full screen", K::enter, true, false, true, A::toggle},
        {"a held Alt+Enter", K::enter, true, true, true, A::none},
        {"Enter alone is the program's", K::enter, false, false, false, A::none},
        {"Enter alone in full screen too", K::enter, false, false, true, A::none},
        {"Esc in full screen", K::escape, false, false, true, A::leave},
        {"Alt+Esc in full screen", K::escape, true, false, true, A::leave},
        {"Esc in the window", K::escape, false, false, false, A::none},
        {"a held Esc", K::escape, false, true, true, A::none},
        {"any other key", K::other, true, false, true, A::none},
    };
    for (const auto& row : rows)
        EXPECT_EQ(fullScreenActionFor(row.key, row.alt, row.repeat, row.fullScreen), row.action) << row.name;
}

}  // namespace
