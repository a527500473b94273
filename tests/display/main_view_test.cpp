// Tests of the main view: keyboard geometry and colours, the grid picture's
// frame mapping, intensities and the guards at the edges of the song.
//
// Test thread only; each test starts from a reset display state, and most
// move the overlay below the buffer (its text top at FRAME_HEIGHT) so that
// every grid pixel is the view's own.
#include <algorithm>
#include <vector>

#include "display/main_view.h"
#include "tests/support/display.h"

namespace {

constexpr uint32_t WHITE = 0x00FFFFFFu;
constexpr uint32_t RED = 0x00FF0000u;
constexpr uint32_t BAND1 = 660;
constexpr uint32_t BAND2 = 680;
constexpr uint32_t BAND3 = 700;

// Columns first..last of a band show key `key`.
struct KeySpan {
    int32_t first;
    int32_t last;
    int32_t key;
};
const KeySpan SEMITONE_SPANS_19[] = {
    {0, 4, 0}, {5, 12, 1}, {13, 20, 3}, {21, 28, 4}, {1034, 1039, 207}};
const KeySpan NATURAL_SPANS_19[] = {{0, 11, 1}, {12, 25, 3}, {26, 38, 6}, {1030, 1039, 207}};
const KeySpan SEMITONE_SPANS_24[] = {{0, 7, 0}, {8, 17, 2}, {1268, 1277, 254}, {1278, 1279, 256}};
const KeySpan NATURAL_SPANS_24[] = {{0, 13, 0}, {14, 30, 4}, {31, 47, 8}, {1266, 1279, 254}};

std::span<const KeySpan> semitoneSpans() {
    if (STEPS_PER_OCTAVE == 19) return SEMITONE_SPANS_19;
    return SEMITONE_SPANS_24;
}
std::span<const KeySpan> naturalSpans() {
    if (STEPS_PER_OCTAVE == 19) return NATURAL_SPANS_19;
    return NATURAL_SPANS_24;
}

// The rest colour of band 1's key k, and of a band-2/3 key k.
uint32_t restColourBand1(uint32_t k) {
    const uint32_t colours[3] = {WHITE, 0u, 0x00BCBCBCu};
    return colours[keyClass(k)];
}
uint32_t restColourBand23(int32_t k) {
    return keyClass(static_cast<uint32_t>(k)) == 0 ? WHITE : 0u;
}

// Each band's rows 2..20 equal its first row.
void expectBandsCopied() {
    for (uint32_t top : {BAND1, BAND2, BAND3})
        for (uint32_t y = top + 1; y < top + 20; ++y)
            for (uint32_t x = 0; x < FRAME_WIDTH; ++x)
                ASSERT_EQ(pixelAt(x, y), pixelAt(x, top)) << "band row " << y << " x " << x;
}

// Grid rows 0..659 as one block of pixels.
std::vector<uint32_t> gridPicture() {
    return {frameBuffer.pixels.begin(), frameBuffer.pixels.begin() + BAND1 * FRAME_WIDTH};
}

// A song of `count` rows in which row s carries energy in bin patternBin(s).
uint32_t patternBin(int64_t s) { return static_cast<uint32_t>(s * 7 % BIN_COUNT); }
void fillPatternGrid(uint32_t count) {
    frameGrid.rows.resize(count);
    for (uint32_t s = 0; s < count; ++s) frameGrid.rows[s].amplitude[patternBin(s)] = 1.0f;
    song.gridPeak = 1.0f;
}

class MainViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetTestState();
        frameBuffer.textTop = static_cast<int32_t>(FRAME_HEIGHT);  // overlay out of the way
    }
};

TEST_F(MainViewTest, BandKeyColumns) {
    for (const KeySpan& span : semitoneSpans())
        for (int32_t x = span.first; x <= span.last; ++x)
            EXPECT_EQ(semitoneBandKey(x), span.key) << "band 2 column " << x;
    for (const KeySpan& span : naturalSpans())
        for (int32_t x = span.first; x <= span.last; ++x)
            EXPECT_EQ(naturalBandKey(x), span.key) << "band 3 column " << x;
    // Band 3 holds only natural keys; band 2 never skips a natural key.
    for (int32_t x = 0; x < static_cast<int32_t>(FRAME_WIDTH); ++x) {
        const int32_t key = naturalBandKey(x);
        if (key < static_cast<int32_t>(BIN_COUNT)) {
            EXPECT_EQ(keyClass(static_cast<uint32_t>(key)), 0u) << "band 3 column " << x;
        }
    }
}

// Lighting one bin at full energy turns exactly its columns red in bands 2/3.
TEST_F(MainViewTest, LitKeyColumnsTurnRed) {
    struct Band {
        const char* name;
        uint32_t top;
        std::span<const KeySpan> spans;
    };
    const Band bands[] = {{"band 2", BAND2, semitoneSpans()}, {"band 3", BAND3, naturalSpans()}};
    frameGrid.rows.resize(1);
    song.gridPeak = 1.0f;
    for (const Band& band : bands)
        for (const KeySpan& span : band.spans) {
            if (span.key >= static_cast<int32_t>(BIN_COUNT)) continue;
            SCOPED_TRACE(::testing::Message() << band.name << " key " << span.key);
            std::fill(std::begin(frameGrid.rows[0].amplitude),
                      std::end(frameGrid.rows[0].amplitude), 0.0f);
            frameGrid.rows[0].amplitude[span.key] = 1.0f;
            drawMainView(0, STEPS_PER_OCTAVE, shellFrameRate());
            for (int32_t x = span.first; x <= span.last; ++x)
                for (uint32_t y : {band.top, band.top + 19})
                    ASSERT_EQ(pixelAt(x, y), RED) << "x " << x;
            if (span.first > 0) {
                EXPECT_NE(pixelAt(span.first - 1, band.top), RED);
            }
            if (span.last + 1 < static_cast<int32_t>(FRAME_WIDTH)) {
                EXPECT_NE(pixelAt(span.last + 1, band.top), RED);
            }
            for (uint32_t x = 0; x < FRAME_WIDTH; ++x) {
                const bool lit = x / 5 == static_cast<uint32_t>(span.key);
                ASSERT_EQ(pixelAt(x, BAND1) == RED, lit) << "band 1 column " << x;
            }
        }
}

// Frames outside the song (and songs without energy) show the keyboard at
// rest; every pixel of the buffer is written, overlay included.
TEST_F(MainViewTest, KeyboardAtRestOutsideTheSong) {
    struct Case {
        const char* name;
        uint32_t rows;
        float peak;
        int32_t a;
        bool gridBlack;
    };
    const Case cases[] = {
        {"empty grid", 0, 0.0f, 0, true},
        {"first frame of the lead-in", 50, 1.0f, -60, false},
        {"last frame of the lead-in", 50, 1.0f, -1, false},
        {"long before the song", 50, 1.0f, -1000, true},
        {"first frame past the end", 50, 1.0f, 50, true},
        {"far past the end", 50, 1.0f, 5000, true},
        {"largest frame index", 50, 1.0f, INT32_MAX, true},
        {"smallest frame index", 50, 1.0f, INT32_MIN, true},
        {"rows without energy, peak 0", 50, 0.0f, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetTestState();
        frameGrid.rows.resize(c.rows);
        if (c.peak > 0.0f)
            for (GridRow& row : frameGrid.rows)
                std::fill(std::begin(row.amplitude), std::end(row.amplitude), 1.0f);
        song.gridPeak = c.peak;
        std::fill(frameBuffer.pixels.begin(), frameBuffer.pixels.end(), UNDRAWN);
        drawMainView(c.a, STEPS_PER_OCTAVE, shellFrameRate());
        ASSERT_EQ(std::count(frameBuffer.pixels.begin(), frameBuffer.pixels.end(), UNDRAWN), 0);

        for (uint32_t x = 0; x < FRAME_WIDTH; ++x) {
            ASSERT_EQ(pixelAt(x, BAND1), restColourBand1(x / 5)) << "band 1 x " << x;
            ASSERT_EQ(pixelAt(x, BAND2), restColourBand23(semitoneBandKey(x))) << "band 2 x " << x;
            ASSERT_EQ(pixelAt(x, BAND3), restColourBand23(naturalBandKey(x))) << "band 3 x " << x;
        }
        expectBandsCopied();
        if (c.gridBlack) {
            // Below the overlay's lines (11 of them from y 16) the grid is black.
            for (uint32_t y = 16 + 15 * 11; y < BAND1; ++y)
                for (uint32_t x = 0; x < FRAME_WIDTH; ++x)
                    ASSERT_EQ(pixelAt(x, y), 0u) << "y " << y;
        }
    }
}

TEST_F(MainViewTest, KeyAndGridColoursFollowTheIntensity) {
    struct Case {
        const char* name;
        float amplitude;  // of every bin, with peak 1
        uint32_t natural, black, grey, grid;
    };
    const Case cases[] = {
        {"no energy", 0.0f, WHITE, 0u, 0x00BCBCBCu, 0u},
        {"half intensity", 0.5f, 0x00FFBCBCu, 0x00BC0000u, 0x00E18989u, 0x00BCBCBCu},
        {"the peak", 1.0f, RED, RED, RED, WHITE},
    };
    frameGrid.rows.resize(1);
    song.gridPeak = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(std::begin(frameGrid.rows[0].amplitude), std::end(frameGrid.rows[0].amplitude),
                  c.amplitude);
        drawMainView(0, STEPS_PER_OCTAVE, shellFrameRate());
        const uint32_t byKind[3] = {c.natural, c.black, c.grey};
        for (uint32_t x = 0; x < FRAME_WIDTH; ++x) {
            ASSERT_EQ(pixelAt(x, BAND1), byKind[keyClass(x / 5)]) << "band 1 x " << x;
            for (uint32_t top : {BAND2, BAND3}) {
                const int32_t key = top == BAND2 ? semitoneBandKey(x) : naturalBandKey(x);
                // A key past the last bin has no energy and stays at rest.
                const uint32_t expected = key >= static_cast<int32_t>(BIN_COUNT)
                                              ? restColourBand23(key)
                                              : byKind[keyClass(key) == 0 ? 0 : 1];
                ASSERT_EQ(pixelAt(x, top), expected) << "band at " << top << " x " << x;
            }
            ASSERT_EQ(pixelAt(x, GRID_HEIGHT - 1), c.grid) << "grid x " << x;
        }
        expectBandsCopied();
    }
}

// amplitude x (65536 / peak) rounds to the nearest intensity with ties to
// even and is clamped to 0..65536; with peak 65536 the scale is exactly 1.
TEST_F(MainViewTest, GridIntensityRoundingAndClamping) {
    struct Case {
        const char* name;
        float amplitude;
        uint32_t grey;  // intensityTable entry expected
    };
    const Case cases[] = {
        {"9.5 rounds up to 10", 9.5f, 1},
        {"188.5 ties to even 188, below threshold 189", 188.5f, 9},
        {"208.6 rounds to 209, not truncated to 208", 208.6f, 11},
        {"65244.5 ties to even 65244", 65244.5f, 254},
        {"65535.5 ties to even 65536", 65535.5f, 255},
        {"above the peak clamps to 65536", 70000.0f, 255},
        {"negative clamps to 0", -3.0f, 0},
    };
    frameGrid.rows.resize(1);
    song.gridPeak = 65536.0f;
    for (uint32_t i = 0; i < std::size(cases); ++i)
        frameGrid.rows[0].amplitude[i] = cases[i].amplitude;
    drawMainView(0, STEPS_PER_OCTAVE, shellFrameRate());
    for (uint32_t i = 0; i < std::size(cases); ++i)
        for (uint32_t p = 0; p < 5; ++p)
            EXPECT_EQ(pixelAt(i * 5 + p, GRID_HEIGHT - 1), cases[i].grey * 0x00010101u)
                << cases[i].name;
}

// Row r shows frame a + floor((659 - r) / verticalScale) for every scale, in
// the lead-in, inside the song and running past its end.
TEST_F(MainViewTest, GridRowsShowTheirSourceFrames) {
    const uint32_t rowCount = 800;
    fillPatternGrid(rowCount);
    for (int32_t scale = 1; scale <= 10; ++scale)
        for (int32_t a : {-60, 0, 37, 790}) {
            SCOPED_TRACE(::testing::Message() << "verticalScale " << scale << ", a " << a);
            shell.verticalScale = scale;
            drawMainView(a, STEPS_PER_OCTAVE, shellFrameRate());
            for (uint32_t r = 0; r < GRID_HEIGHT; ++r) {
                const int64_t s = a + static_cast<int64_t>((GRID_HEIGHT - 1 - r) / scale);
                if (s < 0 || s >= rowCount) {
                    for (uint32_t x = 0; x < FRAME_WIDTH; ++x)
                        ASSERT_EQ(pixelAt(x, r), 0u) << "row " << r;
                    continue;
                }
                const uint32_t lit = patternBin(s);
                const uint32_t dark = (lit + 1) % BIN_COUNT;
                for (uint32_t p = 0; p < 5; ++p) {
                    ASSERT_EQ(pixelAt(lit * 5 + p, r), WHITE) << "row " << r << " frame " << s;
                    ASSERT_EQ(pixelAt(dark * 5 + p, r), 0u) << "row " << r << " frame " << s;
                }
            }
        }
}

TEST_F(MainViewTest, NextFrameMovesThePictureDownByTheScale) {
    fillPatternGrid(800);
    for (int32_t scale : {1, 3, 5, 10}) {
        SCOPED_TRACE(::testing::Message() << "verticalScale " << scale);
        shell.verticalScale = scale;
        drawMainView(100, STEPS_PER_OCTAVE, shellFrameRate());
        const std::vector<uint32_t> before = gridPicture();
        drawMainView(101, STEPS_PER_OCTAVE, shellFrameRate());
        const std::vector<uint32_t> after = gridPicture();
        const size_t shift = static_cast<size_t>(scale) * FRAME_WIDTH;
        EXPECT_TRUE(std::equal(before.begin(), before.end() - shift, after.begin() + shift));
    }
}

// A scale outside 1..10 is drawn as the nearest valid one instead of being
// divided by; a steps value other than the build's own changes nothing.
TEST_F(MainViewTest, OutOfRangeSettingsAreGuarded) {
    fillPatternGrid(800);
    struct Case {
        int32_t scale;
        int32_t drawnAs;
    };
    for (const Case c : {Case{0, 1}, Case{-3, 1}, Case{11, 10}, Case{1000, 10}}) {
        shell.verticalScale = c.drawnAs;
        drawMainView(20, STEPS_PER_OCTAVE, shellFrameRate());
        const std::vector<uint32_t> expected = frameBuffer.pixels;
        shell.verticalScale = c.scale;
        drawMainView(20, STEPS_PER_OCTAVE, shellFrameRate());
        EXPECT_EQ(frameBuffer.pixels, expected) << "verticalScale " << c.scale;
    }
    shell.verticalScale = 5;
    drawMainView(20, STEPS_PER_OCTAVE, shellFrameRate());
    const std::vector<uint32_t> expected = frameBuffer.pixels;
    drawMainView(20, 12, shellFrameRate());
    EXPECT_EQ(frameBuffer.pixels, expected) << "steps per octave 12";
}

}  // namespace
