// Tests of the video's own picture size (--video-size): the fit of the
// player's picture (whole factor or sharp, centred), the size option's form,
// and the pictures the encoder receives, made by ffmpeg with the renderer's
// filters: with a whole factor every pixel must be an exact block of the
// native one with black around it; sharp pictures fill the height with
// their columns in order, in their own colours, blended only at the edges.
// The tests that run ffmpeg are skipped where it is not installed.
//
// Test thread only; the view tests draw the player's view into the
// program-wide frame buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "display/frame_buffer.h"
#include "display/main_view.h"
#include "midi/song_info.h"
#include "midi/song_loader.h"
#include "platform/child_process.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"
#include "tests/support/display.h"
#include "tests/support/ffmpeg_filter.h"
#include "tests/support/midi_songs.h"
#include "tests/support/program_state.h"
#include "tools/render/video_encoders.h"
#include "tools/render/video_plan.h"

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

TEST(VideoSize, SharpFitFillsTheBindingSide) {
    struct Case {
        uint32_t nativeWidth, nativeHeight, width, height;
        uint32_t scale, shownWidth, shownHeight, left, top;
    };
    const Case cases[] = {
        {1040, 720, 1920, 1080, 2, 1560, 1080, 180, 0},  // up twice, down to 1.5 times
        {1280, 720, 1920, 1080, 2, 1920, 1080, 0, 0},    // fills both sides
        {1040, 720, 2600, 1500, 3, 2166, 1500, 217, 0},  // 2166.67 wide, rounded down
        {1040, 720, 1100, 2000, 2, 1100, 761, 0, 619},   // the width binds
        {1040, 720, 3840, 2160, 3, 3120, 2160, 360, 0},  // a whole factor fills the height
        {1040, 720, 2080, 1500, 2, 2080, 1440, 0, 30},   // ... or the width
        {1040, 720, 1040, 720, 1, 1040, 720, 0, 0},      // the native size
        {1040, 720, 1039, 2000, 0, 0, 0, 0, 0},          // smaller than the picture
    };
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.nativeWidth << "x" << c.nativeHeight << " in "
                                        << c.width << "x" << c.height);
        const VideoPicture picture =
            fitPicture(c.nativeWidth, c.nativeHeight, c.width, c.height, VideoFit::sharp);
        EXPECT_EQ(picture.scale, c.scale);
        EXPECT_EQ(picture.shownWidth, c.shownWidth);
        EXPECT_EQ(picture.shownHeight, c.shownHeight);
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

// The picture the encoder receives for `native` in `picture`.
std::vector<uint32_t> received(const std::vector<uint32_t>& native, uint32_t nativeWidth,
                               uint32_t nativeHeight, const VideoPicture& picture) {
    return filteredByFfmpeg(native, nativeWidth, nativeHeight,
                            pictureFilters(picture, nativeWidth, nativeHeight));
}

#define SKIP_WITHOUT_FFMPEG()                                                   \
    if (!platformFindProgram(FFMPEG_PROGRAM)) GTEST_SKIP() << "ffmpeg is not installed"

// Every pixel of `out` is the native pixel whose block it lies in, or black
// outside the blocks. Returns the first pixel that is not, or "".
std::string checkBlocks(const std::vector<uint32_t>& native, uint32_t nativeWidth,
                        uint32_t nativeHeight, const VideoPicture& picture,
                        const std::vector<uint32_t>& out) {
    if (out.size() != static_cast<size_t>(picture.width) * picture.height)
        return std::to_string(out.size()) + " pixels received";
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
    SKIP_WITHOUT_FFMPEG();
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
        EXPECT_EQ(checkBlocks(native, c.nativeWidth, c.nativeHeight, picture,
                              received(native, c.nativeWidth, c.nativeHeight, picture)),
                  "");
    }
}

// The player's own picture of a chord at frame 3.
std::vector<uint32_t> chordView() {
    const uint8_t song[] = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 18,
        0x00, 0x90, 0x3C, 0x64, 0x00, 0x40, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0x40, 0x00,
        0x00, 0xFF, 0x2F, 0x00,  // note on C4, E4; off a quarter later; end of track
    };
    resetTestState();
    setGridMemoryBudget(frameGrid, defaultGridMemoryBudget(), shell.samplesPerFrame);
    EXPECT_EQ(loadSongBytes(song, sizeof song).outcome, LoadOutcome::completed);
    drawMainView(3, STEPS_PER_OCTAVE, shellFrameRate());
    return frameBuffer.pixels;
}

TEST(VideoSize, TheViewScaledForSharing) {
    SKIP_WITHOUT_FFMPEG();
    // Scaled into a 4K picture: three times for both builds (1040 or 1280
    // wide, 720 high), centred.
    const std::vector<uint32_t> view = chordView();
    const VideoPicture picture = fitPicture(FRAME_WIDTH, FRAME_HEIGHT, 3840, 2160);
    ASSERT_EQ(picture.scale, 3u);
    EXPECT_EQ(checkBlocks(view, FRAME_WIDTH, FRAME_HEIGHT, picture,
                          received(view, FRAME_WIDTH, FRAME_HEIGHT, picture)),
              "");
}

TEST(VideoSize, TheSharpPictureFillsTheHeightWithItsColumnsInOrder) {
    SKIP_WITHOUT_FFMPEG();
    // Columns five pixels wide like the grid's, each in a colour of its own
    // (neighbours far apart in every channel), in the player's picture size;
    // at 1920x1080 the picture is shown one and a half times as large, so
    // each column is 7.5 pixels wide.
    constexpr uint32_t COLUMN = 5;
    const uint32_t columns = FRAME_WIDTH / COLUMN;
    std::vector<uint32_t> colours(columns);
    for (uint32_t k = 0; k < columns; ++k)
        colours[k] = ((k * 97u) % 256u) << 16 | ((k * 53u + 128u) % 256u) << 8 | (k * 29u) % 256u;
    std::vector<uint32_t> native(static_cast<size_t>(FRAME_WIDTH) * FRAME_HEIGHT);
    for (size_t i = 0; i < native.size(); ++i) native[i] = colours[(i % FRAME_WIDTH) / COLUMN];

    const VideoPicture picture =
        fitPicture(FRAME_WIDTH, FRAME_HEIGHT, 1920, 1080, VideoFit::sharp);
    ASSERT_EQ(picture.shownHeight, 1080u);
    ASSERT_EQ(picture.shownWidth, FRAME_WIDTH * 3 / 2);
    const std::vector<uint32_t> out = received(native, FRAME_WIDTH, FRAME_HEIGHT, picture);
    ASSERT_EQ(out.size(), size_t{1920} * 1080);

    auto channel = [](uint32_t pixel, int c) { return (pixel >> (8 * c)) & 0xFFu; };
    auto at = [](uint32_t x, uint32_t y) {
        return " at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    };
    std::string first;
    for (uint32_t y = 0; y < 1080 && first.empty(); ++y)
        for (uint32_t x = 0; x < 1920 && first.empty(); ++x) {
            const uint32_t pixel = out[static_cast<size_t>(y) * 1920 + x];
            if (x < picture.left || x >= picture.left + picture.shownWidth) {
                if (pixel != 0) first = "not black outside the picture" + at(x, y);
                continue;
            }
            // The native columns this pixel's footprint touches: it spans
            // 2/3 of a native pixel, [2u, 2u + 2] in thirds of one, and
            // column k covers [15k, 15k + 15]. Inside one column the colour
            // is that column's; at an edge (touching a boundary counts, as
            // the area filter's arithmetic rounds there) it blends the two,
            // give or take that rounding.
            const uint32_t u = x - picture.left;
            const uint32_t from = u == 0 ? 0 : (2 * u - 1) / 15;          // floor
            const uint32_t to = std::min((2 * u + 2) / 15, columns - 1);  // floor
            if (from == to) {
                if (pixel != colours[from]) first = "column " + std::to_string(from) + at(x, y);
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                const uint32_t a = channel(colours[from], c), b = channel(colours[to], c);
                if (channel(pixel, c) + 1 < std::min(a, b) || channel(pixel, c) > std::max(a, b) + 1)
                    first = "not a blend of columns " + std::to_string(from) + " and " +
                            std::to_string(to) + at(x, y);
            }
        }
    EXPECT_EQ(first, "");
}

}  // namespace
