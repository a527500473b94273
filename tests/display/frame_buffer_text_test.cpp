// Tests of the built-in face, the glyph lookup and the two text-drawing modes.
//
// Test thread only; each test starts from a reset display state.
#include <algorithm>
#include <vector>

#include "display/frame_buffer.h"
#include "display/number_format.h"
#include "display/string_sets.h"
#include "tests/support/display.h"

namespace {

// The covered code points as ranges, written out independently of the
// generator, in the order of the face.
struct CodeRange {
    // Both ends are inclusive, so a range such as 0x18F to 0x18F stands for one code point and the
    // loops below run with <=.
    uint32_t first;
    uint32_t last;
};
// The ranges ascend without overlap, and their order carries meaning: a code point's place in this
// list is its glyph number. 0x20 to 0x7E takes glyphs 1 to 95, so 0xA0 follows with 96. A range
// inserted or dropped here shifts the number of every later entry.
const CodeRange COVERED[] = {
    {0x20, 0x7E},     {0xA0, 0x17F},    {0x18F, 0x18F},   {0x192, 0x192},   {0x1B7, 0x1B7},
    {0x1DE, 0x1EF},   {0x1FA, 0x1FF},   {0x218, 0x21B},   {0x21E, 0x21F},   {0x251, 0x252},
    {0x254, 0x254},   {0x259, 0x259},   {0x25B, 0x25C},   {0x265, 0x265},   {0x26A, 0x26A},
    {0x272, 0x272},   {0x275, 0x275},   {0x27C, 0x27C},   {0x280, 0x280},   {0x283, 0x283},
    {0x28A, 0x28A},   {0x28C, 0x28C},   {0x28E, 0x28F},   {0x292, 0x292},   {0x2B3, 0x2B3},
    {0x2BB, 0x2BD},   {0x2C6, 0x2C9},   {0x2CC, 0x2CC},   {0x2D0, 0x2D0},   {0x2D6, 0x2D6},
    {0x2D8, 0x2DD},   {0x2DF, 0x2DF},   {0x2EE, 0x2EE},   {0x374, 0x375},   {0x37A, 0x37A},
    {0x37E, 0x37E},   {0x384, 0x38A},   {0x38C, 0x38C},   {0x38E, 0x3A1},   {0x3A3, 0x3CE},
    {0x3D1, 0x3D1},   {0x3D5, 0x3D7},   {0x3DA, 0x3E1},   {0x3F1, 0x3F1},   {0x400, 0x45F},
    {0x462, 0x463},   {0x472, 0x475},   {0x490, 0x4C4},   {0x4C7, 0x4C8},   {0x4CB, 0x4CC},
    {0x4D0, 0x4EB},   {0x4EE, 0x4F5},   {0x4F8, 0x4F9},   {0x1E02, 0x1E03}, {0x1E0A, 0x1E0B},
    {0x1E1E, 0x1E1F}, {0x1E40, 0x1E41}, {0x1E56, 0x1E57}, {0x1E60, 0x1E61}, {0x1E6A, 0x1E6B},
    {0x1E80, 0x1E85}, {0x1E9B, 0x1E9B}, {0x1EF2, 0x1EF3}, {0x1F00, 0x1F15}, {0x1F18, 0x1F1D},
    {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57}, {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B},
    {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4}, {0x1FB6, 0x1FC4}, {0x1FC6, 0x1FD3},
    {0x1FD6, 0x1FDB}, {0x1FDD, 0x1FEF}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFE}, {0x2013, 0x2015},
    {0x2017, 0x201E}, {0x2020, 0x2022}, {0x2026, 0x2026}, {0x2030, 0x2030}, {0x2032, 0x2034},
    {0x2039, 0x203A}, {0x203C, 0x203F}, {0x2044, 0x2044}, {0x204A, 0x204A}, {0x2070, 0x2070},
    {0x2074, 0x208E}, {0x20A3, 0x20A4}, {0x20A7, 0x20A7}, {0x20AC, 0x20AC}, {0x20AF, 0x20AF},
    {0x2102, 0x2102}, {0x2105, 0x2105}, {0x2113, 0x2113}, {0x2115, 0x2117}, {0x211A, 0x211A},
    {0x211D, 0x211D}, {0x2122, 0x2122}, {0x2124, 0x2124}, {0x2126, 0x2126}, {0x212E, 0x212E},
    {0x215B, 0x215E}, {0x2190, 0x2195}, {0x21A4, 0x21A8}, {0x21D0, 0x21D5}, {0x2200, 0x2209},
    {0x220B, 0x220C}, {0x220F, 0x220F}, {0x2211, 0x2213}, {0x2215, 0x2215}, {0x2218, 0x221A},
    {0x221D, 0x221F}, {0x2221, 0x2221}, {0x2224, 0x222B}, {0x222E, 0x222E}, {0x223C, 0x223C},
    {0x2243, 0x2243}, {0x2245, 0x2245}, {0x2248, 0x2249}, {0x2259, 0x2259}, {0x225F, 0x2262},
    {0x2264, 0x2265}, {0x226A, 0x226B}, {0x2282, 0x228B}, {0x2295, 0x2295}, {0x2297, 0x2297},
    {0x22A4, 0x22A7}, {0x22C2, 0x22C3}, {0x22C5, 0x22C5}, {0x2300, 0x2300}, {0x2302, 0x2302},
    {0x2308, 0x230B}, {0x2310, 0x2310}, {0x2315, 0x2315}, {0x2320, 0x2321}, {0x2329, 0x232A},
    {0x2500, 0x2500}, {0x2502, 0x2502}, {0x250C, 0x250C}, {0x2510, 0x2510}, {0x2514, 0x2514},
    {0x2518, 0x2518}, {0x251C, 0x251C}, {0x2524, 0x2524}, {0x252C, 0x252C}, {0x2534, 0x2534},
    {0x253C, 0x253C}, {0x2550, 0x256C}, {0x2580, 0x2580}, {0x2584, 0x2584}, {0x2588, 0x2588},
    {0x258C, 0x258C}, {0x2590, 0x2593}, {0x25A0, 0x25A1}, {0x25AA, 0x25AC}, {0x25B2, 0x25B3},
    {0x25BA, 0x25BA}, {0x25BC, 0x25BC}, {0x25C4, 0x25C4}, {0x25CA, 0x25CB}, {0x25CF, 0x25CF},
    {0x25D8, 0x25D9}, {0x25E6, 0x25E6}, {0x2610, 0x2612}, {0x263A, 0x263C}, {0x2640, 0x2640},
    {0x2642, 0x2642}, {0x2660, 0x2660}, {0x2663, 0x2663}, {0x2665, 0x2666}, {0x266A, 0x266B},
    {0x266D, 0x266F}, {0x2713, 0x2713}, {0x2717, 0x2717}, {0xF001, 0xF002}, {0xFB00, 0xFB04},
    {0xFFFD, 0xFFFD},
};

// Expected glyph of every UTF-16 unit: its position in the covered list, or 0.
std::vector<uint32_t> expectedGlyphs() {
    // One slot for each 16-bit value, so a unit can index the vector directly. Slots that no range
    // touches keep 0, the missing-character glyph.
    std::vector<uint32_t> glyphs(0x10000, 0);
    // Numbering starts at 1 because glyph 0 is the missing character and has no entry in the list.
    uint32_t next = 1;
    // The counter runs on across the gaps between ranges, which packs the glyph numbers tightly
    // although the code points are sparse.
    for (const CodeRange& range : COVERED)
        for (uint32_t cp = range.first; cp <= range.last; ++cp) glyphs[cp] = next++;
    return glyphs;
}

// The 7 x 15 image of one glyph, row-major.
std::vector<bool> glyphImage(const BitmapFont& font, uint32_t glyph) {
    // The pixel at row r, column c ends up at index r * glyphWidth + c, 105 entries in all for
    // this face. Two images can then be compared with a plain vector comparison.
    std::vector<bool> image;
    for (uint32_t r = 0; r < font.glyphHeight; ++r)
        for (uint32_t c = 0; c < font.glyphWidth; ++c) image.push_back(glyphInk(font, glyph, r, c));
    return image;
}

// A line of `count` units that all show the missing-character glyph.
WideText missingGlyphLine(uint32_t count) {
    WideText line;
    // A tab lies outside the covered ranges, so its lookup gives glyph 0. Drawing tests use it
    // because glyph 0 has ink, and they can predict the pixels from glyphInk without a lookup of
    // their own.
    for (uint32_t i = 0; i < count; ++i) appendUnit(line, u'\t');
    return line;
}

// Tests that never set textTop still expect the first line at y 16, so they rely on the reset
// leaving it there.
class TextTest : public ::testing::Test {
protected:
    void SetUp() override { resetTestState(); }
    // Initialised while the fixture is constructed, which comes before SetUp: the font is selected
    // ahead of the reset, not after it.
    BitmapFont font = selectFont(14);
};

TEST_F(TextTest, FaceHasTheAgreedShape) {
    EXPECT_EQ(font.glyphCount, 1194u);
    EXPECT_EQ(font.glyphWidth, 7u);
    EXPECT_EQ(font.glyphHeight, 15u);
    EXPECT_EQ(font.bitsPerGlyph, 105u);
    // The missing glyph's entry holds a value above 0xFFFF, which no UTF-16 unit can equal, so a
    // search by code point cannot land on it.
    EXPECT_EQ(font.codePoints[0], 0xFFFFFFFFu);
    uint32_t total = 0;
    // The + 1 counts the inclusive last code point: 0x20 to 0x7E gives 94 + 1 = 95.
    for (const CodeRange& range : COVERED) total += range.last - range.first + 1;
    // The extra one is glyph 0: 1193 covered code points and the missing character make 1194. This
    // ties the list to the face, since the other tests take their expected numbers from it.
    EXPECT_EQ(total + 1, font.glyphCount) << "the covered list of this test is off";
}

TEST_F(TextTest, FindGlyphNamedCases) {
    struct Case {
        const char* name;
        char16_t unit;
        uint32_t glyph;
    };
    // The numbers follow from the ranges: 'A' is 0x41 - 0x20 + 1 = 34, and U+FFFD closes the list
    // as 1193, one below the glyph count. The zero cases probe below the first range, inside a
    // gap, among the surrogates and past the last entry.
    const Case cases[] = {
        {"U+0020 space is glyph 1", u' ', 1},
        {"U+0041 A is glyph 34", u'A', 34},
        {"U+007E tilde, last of ASCII", u'~', 95},
        {"U+00A0 after the ASCII gap", u'\u00A0', 96},
        {"U+FFFD, the last entry", u'\uFFFD', 1193},
        {"U+0000", u'\0', 0},
        {"U+0009 tab", u'\t', 0},
        {"U+001F below the space", u'\u001F', 0},
        {"U+007F between ranges", u'\u007F', 0},
        {"U+D800 high surrogate", static_cast<char16_t>(0xD800), 0},
        {"U+DBFF high surrogate", static_cast<char16_t>(0xDBFF), 0},
        {"U+DC00 low surrogate", static_cast<char16_t>(0xDC00), 0},
        {"U+DFFF low surrogate", static_cast<char16_t>(0xDFFF), 0},
        {"U+FFFE", u'\uFFFE', 0},
        {"U+FFFF", static_cast<char16_t>(0xFFFF), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(findGlyph(font, c.unit), c.glyph) << c.name;
}

TEST_F(TextTest, EveryUnitFindsItsEntryOrTheMissingGlyph) {
    const std::vector<uint32_t> expected = expectedGlyphs();
    // The counter is wider than a unit on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
        const uint32_t glyph = findGlyph(font, static_cast<char16_t>(unit));
        ASSERT_EQ(glyph, expected[unit]) << "unit U+" << std::hex << unit;
        // Checks the way back from glyph to code point. Glyph 0 is left out because its stored
        // code point is the 0xFFFFFFFF marker, not the unit that was looked up.
        if (glyph != 0) {
            ASSERT_EQ(font.codePoints[glyph], unit);
        }
    }
}

TEST_F(TextTest, EveryCharacterOnScreenHasAGlyph) {
    // Starts from a copy of the separator and gathers the texts into one line, so a single loop at
    // the end looks up every unit.
    WideText shown = separatorText;
    for (const StringSet* set : ALL_STRING_SETS)
        for (int slot = 0; slot < STRING_SET_SLOTS; ++slot)
            append(shown, stringSetSlot(*set, slot));
    // Every character the number formats produce.
    append(shown, wide(u"0123456789."));
    appendUnit(shown, MINUS_SIGN);
    appendUnit(shown, INFINITY_SIGN);
    for (const char16_t unit : shown.units)
        EXPECT_NE(findGlyph(font, unit), 0u)
            << "no glyph for U+" << std::hex << static_cast<uint32_t>(unit);
}

TEST_F(TextTest, MissingGlyphIsDistinctAndOnlySpacesAreBlank) {
    const std::vector<bool> missing = glyphImage(font, 0);
    // A blank missing glyph would make an uncovered character vanish unnoticed, and would leave
    // the clipping tests without ink to look for.
    EXPECT_TRUE(std::find(missing.begin(), missing.end(), true) != missing.end());
    for (uint32_t g = 1; g < font.glyphCount; ++g) {
        const std::vector<bool> image = glyphImage(font, g);
        EXPECT_NE(image, missing) << "glyph " << g << " looks like the missing glyph";
        const bool blank = std::find(image.begin(), image.end(), true) == image.end();
        const bool space = font.codePoints[g] == 0x20 || font.codePoints[g] == 0xA0;
        // Comparing the two flags checks both directions: a glyph other than a space must have
        // ink, and the two spaces, U+0020 and U+00A0, must have none.
        EXPECT_EQ(blank, space) << "glyph " << g << " U+" << std::hex << font.codePoints[g];
        // The 14-row source face sits in rows 0..13; row 14 is left blank.
        for (uint32_t c = 0; c < font.glyphWidth; ++c)
            EXPECT_FALSE(glyphInk(font, g, 14, c)) << "glyph " << g << " inks row 14";
    }
}

TEST_F(TextTest, EmptyListDrawsNothingAndEmptyLineKeepsItsSlot) {
    std::fill(frameBuffer.pixels.begin(), frameBuffer.pixels.end(), UNDRAWN);
    drawTextLines(std::vector<WideText>{});
    EXPECT_TRUE(std::all_of(frameBuffer.pixels.begin(), frameBuffer.pixels.end(),
                            [](uint32_t p) { return p == UNDRAWN; }));

    // "A" after an empty line lands exactly where "A" alone lands 15 rows lower.
    drawTextLines(std::vector<WideText>{WideText{}, wide(u"A")});
    // Copied because the second drawing reuses the same buffer.
    const std::vector<uint32_t> withEmptyLine = frameBuffer.pixels;
    std::fill(frameBuffer.pixels.begin(), frameBuffer.pixels.end(), UNDRAWN);
    // Moves the first line to y 31, where the second line of the previous drawing began. Comparing
    // whole buffers then also shows that the empty line left its own 15 rows undrawn.
    frameBuffer.textTop = 16 + 15;
    drawTextLines(std::vector<WideText>{wide(u"A")});
    EXPECT_EQ(withEmptyLine, frameBuffer.pixels);
}

// A line longer than the buffer is wide: whole cells, then the columns of the
// partial cell, then nothing (and nothing wraps into the next rows).
TEST_F(TextTest, LinesClipAtTheRightEdge) {
    // 148 * 7 + 4 = 1040 and 182 * 7 + 6 = 1280. The assertion below stops the test at another
    // width, where these counts would not hold.
    const uint32_t wholeCells = FRAME_WIDTH == 1040 ? 148 : 182;
    const uint32_t partialColumns = FRAME_WIDTH == 1040 ? 4 : 6;
    ASSERT_EQ(wholeCells * 7 + partialColumns, FRAME_WIDTH);
    std::fill(frameBuffer.pixels.begin(), frameBuffer.pixels.end(), UNDRAWN);
    // Five cells beyond the whole ones: the first straddles the edge and the other four lie fully
    // outside, where a missing clip would spill into the next row.
    drawTextLines(std::vector<WideText>{missingGlyphLine(wholeCells + 5)});

    for (uint32_t y = 0; y < FRAME_HEIGHT; ++y) {
        const bool inLine = y >= 16 && y < 16 + 15;
        for (uint32_t x = 0; x < FRAME_WIDTH; ++x) {
            // Inside the line both kinds of pixel are written, white for ink and 0 for the rest of
            // the cell. Outside it the fill value must survive.
            const uint32_t expected =
                !inLine ? UNDRAWN : (glyphInk(font, 0, y - 16, x % 7) ? 0x00FFFFFFu : 0u);
            ASSERT_EQ(pixelAt(x, y), expected) << "pixel (" << x << ", " << y << ")";
        }
    }
    // The partial cell really holds ink in its visible columns.
    bool inked = false;
    // Without ink in these columns, the comparison above would have met only cell background in
    // the partial cell.
    for (uint32_t y = 16; y < 31; ++y)
        for (uint32_t x = wholeCells * 7; x < FRAME_WIDTH; ++x) inked |= pixelAt(x, y) != 0;
    EXPECT_TRUE(inked);
}

TEST_F(TextTest, LinesClipAtTheBottomAndTopEdges) {
    struct Case {
        const char* name;
        int32_t top;
        uint32_t lineCount;
    };
    // Every row of the buffer that a line covers shows that row of the cell;
    // with 48 lines from 16, line 46 (from y 706) keeps 14 rows and line 47
    // (from y 721) none; with textTop -7 line 0 keeps its lower 8 rows.
    const Case cases[] = {
        {"textTop 16, 48 lines", 16, 48},
        {"textTop -7, one line", -7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(frameBuffer.pixels.begin(), frameBuffer.pixels.end(), UNDRAWN);
        frameBuffer.textTop = c.top;
        std::vector<WideText> lines(c.lineCount, missingGlyphLine(3));
        drawTextLines(lines);
        // Signed, because textTop can be negative: with -7, y 0 gives offset 7, the cell's eighth
        // row.
        for (int32_t y = 0; y < static_cast<int32_t>(FRAME_HEIGHT); ++y) {
            const int32_t offset = y - c.top;
            const bool covered = offset >= 0 && offset < static_cast<int32_t>(15 * c.lineCount);
            // Three cells cover x 0 to 20. The four columns after them must stay undrawn, which
            // shows that a line ends with its last cell.
            for (uint32_t x = 0; x < 25; ++x) {
                uint32_t expected = UNDRAWN;
                if (covered && x < 21)
                    expected = glyphInk(font, 0, offset % 15, x % 7) ? 0x00FFFFFFu : 0u;
                ASSERT_EQ(pixelAt(x, y), expected) << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

TEST_F(TextTest, ShadedDrawingHalvesThePictureBehindTheCells) {
    struct Case {
        const char* name;
        uint32_t background;
        uint32_t dimmed;
    };
    // Each channel is halved on its own: 0xFF becomes 0x7F, 0x80 becomes 0x40 and 0x01 becomes 0.
    // Shifting the whole word 0xFF8001 would give 0x7FC000 instead, with the red channel's low bit
    // carried into green.
    const Case cases[] = {
        {"white", 0x00FFFFFFu, 0x007F7F7Fu},
        {"black", 0x00000000u, 0x00000000u},
        {"odd channels round down", 0x00FF8001u, 0x007F4000u},
    };
    const WideText text = wide(u"Ab\u2212");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(frameBuffer.pixels.begin(), frameBuffer.pixels.end(), c.background);
        drawTextLinesShaded(std::vector<WideText>{text});
        // The window reaches past the 21 by 15 pixel text area above, below and to the right, so
        // shading that spreads beyond the cells is caught.
        for (uint32_t y = 10; y < 40; ++y)
            for (uint32_t x = 0; x < 30; ++x) {
                uint32_t expected = c.background;
                if (y >= 16 && y < 31 && x < 21) {
                    // x / 7 picks the character and x % 7 the column within it. Ink stays full
                    // white whatever lies behind; only the other pixels of the cell are dimmed.
                    const uint32_t glyph = findGlyph(font, text.units[x / 7]);
                    expected = glyphInk(font, glyph, y - 16, x % 7) ? 0x00FFFFFFu : c.dimmed;
                }
                ASSERT_EQ(pixelAt(x, y), expected) << "pixel (" << x << ", " << y << ")";
            }
    }
}

}  // namespace
