// The frame buffer, UTF-16 text, glyph lookup and the two text-drawing modes.
//
// Runs on whichever thread is the buffer's one drawer at the time (the main
// thread, or the audio device thread during loading). Shares `frameBuffer`
// (or draws into the buffer it is given); the face is constant data.
#include "display/frame_buffer.h"

#include "synth/build_constants.h"

FrameBuffer frameBuffer;

void initFrameBuffer() {
    frameBuffer.width = FRAME_WIDTH;
    frameBuffer.height = FRAME_HEIGHT;
    frameBuffer.pixels.assign(static_cast<size_t>(FRAME_WIDTH) * FRAME_HEIGHT, 0u);
}

// ---- UTF-16 text -----------------------------------------------------------

WideText wideText(std::u16string_view literal) {
    WideText text;
    text.units.assign(literal.begin(), literal.end());
    return text;
}

void clear(WideText& text) { text.units.clear(); }

void appendUnit(WideText& text, char16_t unit) { text.units.push_back(unit); }

void append(WideText& text, const WideText& more) {
    text.units.insert(text.units.end(), more.units.begin(), more.units.end());
}

WideText concatenate(const WideText& first, const WideText& second) {
    WideText text;
    text.units.reserve(first.units.size() + second.units.size());
    append(text, first);
    append(text, second);
    return text;
}

uint32_t length(const WideText& text) { return static_cast<uint32_t>(text.units.size()); }

// ---- The face ----------------------------------------------------------------

BitmapFont selectFont(int32_t) {
    return BitmapFont{FONT_CODE_POINTS,  FONT_GLYPH_BITS,   FONT_GLYPH_COUNT,
                      FONT_GLYPH_WIDTH, FONT_GLYPH_HEIGHT, FONT_BITS_PER_GLYPH};
}

uint32_t findGlyph(const BitmapFont& font, char16_t unit) {
    const uint32_t wanted = unit;  // zero-extended
    // Binary search over entries 1 .. glyphCount - 1 (entry 0, the
    // placeholder of the missing-character glyph, never takes part): lo ends
    // on the last entry not above `wanted`.
    uint32_t lo = 1;
    uint32_t hi = font.glyphCount;
    while (hi - lo > 1) {
        const uint32_t mid = (lo + hi) / 2;  // floor
        if (wanted >= font.codePoints[mid])
            lo = mid;
        else
            hi = mid;
    }
    return font.codePoints[lo] == wanted ? lo : 0;
}

// ---- Text drawing --------------------------------------------------------------

namespace {

enum class CellMode { opaque, shaded };

// Draws every cell of every line. Coordinates are worked out in 64 bits, so a
// negative text top or a very long line cannot wrap around into the buffer.
void drawLines(FrameBuffer& target, std::span<const WideText> lines, CellMode mode) {
    const BitmapFont font = selectFont(14);
    const int64_t width = target.width;
    const int64_t height = target.height;
    uint32_t* pixels = target.pixels.data();
    const int64_t cellWidth = font.glyphWidth;
    const int64_t cellHeight = font.glyphHeight;

    for (size_t i = 0; i < lines.size(); ++i) {
        const int64_t top = static_cast<int64_t>(target.textTop) + cellHeight * static_cast<int64_t>(i);
        if (top >= height) break;                  // this and every later line is below
        if (top + cellHeight <= 0) continue;       // wholly above the buffer
        const std::vector<char16_t>& units = lines[i].units;
        for (size_t j = 0; j < units.size(); ++j) {
            const int64_t left = cellWidth * static_cast<int64_t>(j);
            if (left >= width) break;  // the rest of the line is off the right edge
            const uint32_t glyph = findGlyph(font, units[j]);
            for (uint32_t row = 0; row < font.glyphHeight; ++row) {
                const int64_t y = top + row;
                if (y < 0 || y >= height) continue;
                uint32_t* line = pixels + y * width;
                for (uint32_t column = 0; column < font.glyphWidth; ++column) {
                    const int64_t x = left + column;
                    if (x >= width) break;
                    uint32_t& pixel = line[x];
                    if (glyphInk(font, glyph, row, column))
                        pixel = 0x00FFFFFFu;
                    else if (mode == CellMode::opaque)
                        pixel = 0u;
                    else
                        pixel = (pixel >> 1) & 0x007F7F7Fu;  // each channel halved (floor)
                }
            }
        }
    }
}

}  // namespace

void drawTextLines(std::span<const WideText> lines) {
    drawLines(frameBuffer, lines, CellMode::opaque);
}

void drawTextLinesShaded(std::span<const WideText> lines) {
    drawLines(frameBuffer, lines, CellMode::shaded);
}

void drawTextLinesShaded(FrameBuffer& target, std::span<const WideText> lines) {
    drawLines(target, lines, CellMode::shaded);
}
