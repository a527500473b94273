// Tests of the video's own picture size (--video-size): the fit of the
// player's picture (whole factor, centred), the size option's form, and the
// scaled pictures, whose pixels must be exact blocks of the native ones with
// black around them.
//
// Test thread only; the last test draws the player's view into the
// program-wide frame buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "display/frame_buffer.h"
#include "display/main_view.h"
#include "midi/song_info.h"
#include "midi/song_loader.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"
#include "tests/support/display.h"
#include "tests/support/program_state.h"
#include "tools/render/video_plan.h"
#include "tools/render/video_scale.h"

namespace {

TEST(VideoSize, FitsTheLargestWholeFactorCentred) {
    struct Case {
        uint32_t nativeWidth, nativeHeight, width, height;
        uint32_t scale, left, top;
    };
    const Case cases[] = {
        {1040, 720, 1040, 720, 1, 0, 0},      // the native size
        {1040, 720, 1920, 1080, 1, 440, 180},  // 2 x 1040 is wider than 1920
        {1040, 720, 3840, 2160, 3, 360, 0},
        {1280, 720, 1920, 1080, 1, 320, 180},
        {1280, 720, 3840, 2160, 3, 0, 0},      // exactly three times
        {1040, 720, 2600, 1500, 2, 260, 30},
        {1040, 720, 2081, 1441, 2, 0, 0},      // one pixel left over: halved rounding down
        {1040, 720, 2083, 1445, 2, 1, 2},
        {1040, 720, 8192, 1440, 2, 3056, 0},   // the height limits the factor
        {1040, 720, 1039, 720, 0, 0, 0},       // too narrow
        {1040, 720, 1920, 719, 0, 0, 0},       // too low
    };
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.nativeWidth << "x" << c.nativeHeight << " in "
                                        << c.width << "x" << c.height);
        const VideoPicture picture = fitPicture(c.nativeWidth, c.nativeHeight, c.width, c.height);
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        EXPECT_EQ(picture.scale, c.scale);
        EXPECT_EQ(picture.left, c.left);
        EXPECT_EQ(picture.top, c.top);
    }
}

TEST(VideoSize, ReadsWidthByHeight) {
    struct Case {
        const char* text;
        bool accepted;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"1920x1080", true, 1920, 1080}, {"3840x2160", true, 3840, 2160},
        {"1x1", true, 1, 1},             {"8192x8192", true, 8192, 8192},
        {"01920x01080", true, 1920, 1080},
        {"", false, 0, 0},               {"x", false, 0, 0},
        {"1920", false, 0, 0},           {"1920x", false, 0, 0},
        {"x1080", false, 0, 0},          {"1920X1080", false, 0, 0},
        {" 1920x1080", false, 0, 0},     {"1920x1080 ", false, 0, 0},
        {"-2x4", false, 0, 0},           {"+2x4", false, 0, 0},
        {"0x1080", false, 0, 0},         {"8193x100", false, 0, 0},
        {"1e3x100", false, 0, 0},        {"1920x1080x2", false, 0, 0},
        {"99999999999999999999x1", false, 0, 0},
    };
    for (const Case c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t width = 7, height = 7;
        EXPECT_EQ(parseVideoSize(c.text, width, height), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        }
    }
}

// Every pixel of `out` is the native pixel whose block it lies in, or black
// outside the blocks. Returns the first pixel that is not, or "".
std::string checkBlocks(const std::vector<uint32_t>& native, uint32_t nativeWidth,
                        uint32_t nativeHeight, const VideoPicture& picture,
                        const std::vector<uint32_t>& out) {
    const uint32_t s = picture.scale;
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x) {
            const bool inside = x >= picture.left && x < picture.left + s * nativeWidth &&
                                y >= picture.top && y < picture.top + s * nativeHeight;
            const uint32_t expected =
                inside ? native[static_cast<size_t>((y - picture.top) / s) * nativeWidth +
                                (x - picture.left) / s]
                       : 0u;
            if (out[static_cast<size_t>(y) * picture.width + x] != expected)
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    return "";
}

TEST(VideoSize, ScaledPixelsAreBlocksOfTheNativeOnes) {
    // A small picture in which every pixel differs, so that a block taken
    // from a neighbour shows.
    struct Case {
        uint32_t nativeWidth, nativeHeight, width, height;
    };
    const Case cases[] = {{7, 5, 7, 5}, {7, 5, 23, 17}, {7, 5, 15, 10}, {3, 2, 64, 12}};
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        std::vector<uint32_t> native(c.nativeWidth * c.nativeHeight);
        for (size_t i = 0; i < native.size(); ++i) native[i] = 0x010203u * (i + 1);
        const VideoPicture picture = fitPicture(c.nativeWidth, c.nativeHeight, c.width, c.height);
        ASSERT_GE(picture.scale, 1u);
        std::vector<uint32_t> out(c.width * c.height, 0);
        scalePicture(native.data(), c.nativeWidth, c.nativeHeight, picture, out.data());
        EXPECT_EQ(checkBlocks(native, c.nativeWidth, c.nativeHeight, picture, out), "");
    }
}

TEST(VideoSize, TheViewScaledForSharing) {
    // The player's own picture of a chord, scaled into a 4K picture: three
    // times for both builds (1040 or 1280 wide, 720 high), centred.
    const uint8_t song[] = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 18,
        0x00, 0x90, 0x3C, 0x64, 0x00, 0x40, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0x40, 0x00,
        0x00, 0xFF, 0x2F, 0x00,  // note on C4, E4; off a quarter later; end of track
    };
    resetTestState();
    setGridMemoryBudget(frameGrid, defaultGridMemoryBudget(), shell.samplesPerFrame);
    ASSERT_EQ(readSongFromMemory(song, sizeof song, shellFrameRate(), frameGrid, ::song).outcome,
              LoadOutcome::completed);
    drawMainView(3, STEPS_PER_OCTAVE, shellFrameRate());
    const VideoPicture picture = fitPicture(FRAME_WIDTH, FRAME_HEIGHT, 3840, 2160);
    ASSERT_EQ(picture.scale, 3u);
    std::vector<uint32_t> out(3840 * 2160, 0);
    scalePicture(frameBuffer.pixels.data(), FRAME_WIDTH, FRAME_HEIGHT, picture, out.data());
    EXPECT_EQ(checkBlocks(frameBuffer.pixels, FRAME_WIDTH, FRAME_HEIGHT, picture, out), "");
}

}  // namespace
