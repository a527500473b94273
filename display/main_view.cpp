// The main view renderer: keyboard bands, grid picture, then the overlay.
//
// Main thread only, once per pass of the playback loop (or the renderer's
// video threads, each with a buffer of its own). Reads the frame grid,
// song.gridPeak, shell.verticalScale and the intensity table (all constant
// during playback) and writes every pixel of the buffer it draws into.
//
// Per pixel the work is integer arithmetic and table lookups; the costly
// parts are done once and copied:
//   - each keyboard band computes its first row and copies it 19 times;
//   - along a band-2 or band-3 row the colour is recomputed only when the key
//     changes from the previous column;
//   - a grid row whose source frame equals the row above is a copy of it;
//   - floor(d / verticalScale) is a multiply and a shift set up once a call.
#include "display/main_view.h"

#include <cstring>

#include "display/frame_buffer.h"
#include "display/intensity_table.h"
#include "display/statistics_overlay.h"
#include "midi/song_info.h"
#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"

namespace {

constexpr uint32_t BAND1_TOP = GRID_HEIGHT;                // 660
constexpr uint32_t BAND2_TOP = GRID_HEIGHT + BAND_HEIGHT;  // 680
constexpr uint32_t BAND3_TOP = BAND2_TOP + BAND_HEIGHT;    // 700
static_assert(BAND3_TOP + BAND_HEIGHT == FRAME_HEIGHT, "the keyboard fills the bottom");
static_assert(GRID_HEIGHT + KEYBOARD_HEIGHT == FRAME_HEIGHT);

enum KeyKind : uint32_t { NATURAL_KEY = 0, BLACK_KEY = 1, GREY_KEY = 2 };

// floor(n / d) for d > 0, negative n included (C++ division truncates).
constexpr int32_t floorDiv(int32_t n, int32_t d) {
    const int32_t q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

int32_t bandKey(const KeyBandGeometry& g, int32_t x) {
    const int32_t t = floorDiv(g.xMul * x + g.xAdd, g.xDiv);
    return g.keyMul * floorDiv(g.tMul * t + g.tAdd, 65536);
}

// Class of any key index, negative ones included (mod taken non-negative).
uint32_t classOfKey(int32_t key) {
    const int32_t steps = static_cast<int32_t>(STEPS_PER_OCTAVE);
    const int32_t index = ((key % steps) + steps) % steps;
    return KEY_CLASSES[index];
}

// Intensity 0..65536 of one grid cell: amplitude x scale rounded to the
// nearest integer with ties to even, then clamped. NaN (0 x infinity when the
// peak is 0) and negative products give 0. Rounding first and clamping after
// gives the same result and, without branches, lets the compiler work out a
// row of cells in vector registers.
inline uint32_t cellIntensity(float amplitude, double scale) {
    const double x = static_cast<double>(amplitude) * scale;
    // Adding 2^52 leaves no fraction bits, so the sum is x rounded to the
    // nearest integer, ties to even (the default rounding mode); subtracting
    // it again is exact. Infinities stay infinite, NaN stays NaN.
    constexpr double ROUNDER = 4503599627370496.0;  // 2^52
    double v = (x + ROUNDER) - ROUNDER;
    v = 0.0 < v ? v : 0.0;  // NaN fails the test and becomes 0
    v = v < 65536.0 ? v : 65536.0;
    return static_cast<uint32_t>(static_cast<int32_t>(v));  // integral already
}

// Intensity of key k in a row (nullptr: a frame outside the grid).
inline uint32_t keyIntensity(const GridRow* row, int32_t key, double scale) {
    if (row == nullptr || key < 0 || key >= static_cast<int32_t>(BIN_COUNT)) return 0;
    return cellIntensity(row->amplitude[key], scale);
}

constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

// Each channel moves in linear light from the key's rest value to pure red.
uint32_t keyColour(uint32_t kind, uint32_t v) {
    const uint8_t* t = intensityTable;
    if (kind == NATURAL_KEY) {  // white -> red
        const uint32_t c = t[INTENSITY_FULL - v];
        return rgb(255, c, c);
    }
    if (kind == BLACK_KEY) return rgb(t[v], 0, 0);  // black -> red
    const uint32_t half = v / 2;                    // grey -> red; floor
    const uint32_t c = t[32768 - half];
    return rgb(t[32768 + half], c, c);
}

// Band 1: one key per bin, BIN_PIXELS wide, in its own three kinds.
void drawBinBand(uint32_t* line, const GridRow* row, double scale) {
    for (uint32_t k = 0; k < BIN_COUNT; ++k) {
        const uint32_t colour =
            keyColour(keyClass(k), keyIntensity(row, static_cast<int32_t>(k), scale));
        for (uint32_t p = 0; p < BIN_PIXELS; ++p) *line++ = colour;
    }
}

// Bands 2 and 3: the key under each column from the band's geometry; class 0
// is a natural key, classes 1 and 2 are drawn black.
void drawGeometryBand(uint32_t* line, const KeyBandGeometry& geometry, const GridRow* row,
                      double scale) {
    int32_t previousKey = -1;
    uint32_t colour = 0;
    for (int32_t x = 0; x < static_cast<int32_t>(FRAME_WIDTH); ++x) {
        const int32_t key = bandKey(geometry, x);
        if (x == 0 || key != previousKey) {
            const uint32_t kind = classOfKey(key) == NATURAL_KEY ? NATURAL_KEY : BLACK_KEY;
            colour = keyColour(kind, keyIntensity(row, key, scale));
            previousKey = key;
        }
        line[x] = colour;
    }
}

// Copies the first row of a band into its other rows, each from the row above.
void fillBand(uint32_t* pixels, uint32_t top) {
    for (uint32_t y = top + 1; y < top + BAND_HEIGHT; ++y)
        std::memcpy(pixels + y * FRAME_WIDTH, pixels + (y - 1) * FRAME_WIDTH,
                    FRAME_WIDTH * sizeof(uint32_t));
}

// One grid row: the five pixels of bin k get the grey level T[v]. The
// intensities are worked out first in a pass of their own (which the
// compiler can vectorise), then looked up and spread over the pixels.
void drawGridRow(uint32_t* line, const GridRow& row, double scale) {
    uint32_t intensity[BIN_COUNT];
    for (uint32_t k = 0; k < BIN_COUNT; ++k) intensity[k] = cellIntensity(row.amplitude[k], scale);
    const uint8_t* t = intensityTable;
    for (uint32_t k = 0; k < BIN_COUNT; ++k) {
        const uint32_t pixel = t[intensity[k]] * 0x00010101u;
        for (uint32_t p = 0; p < BIN_PIXELS; ++p) *line++ = pixel;
    }
}

// floor(d / divisor) as (d * factor) >> shift, exact for divisors 1 to 10 and
// every d from 0 to GRID_HEIGHT - 1.
struct ScaleDivision {
    uint32_t factor;
    uint32_t shift;
};

ScaleDivision scaleDivision(int32_t divisor) {
    uint32_t q = 0x7FFFFFFFu / static_cast<uint32_t>(divisor);  // floor
    uint32_t shift = 31;
    if (q > 0x7FFFFFu) { q >>= 8; shift -= 8; }
    if (q > 0x7FFFFu) { q >>= 4; shift -= 4; }
    if (q > 0x1FFFFu) { q >>= 2; shift -= 2; }
    if (q > 0xFFFFu) { q >>= 1; shift -= 1; }
    return {q + 1, shift};
}

}  // namespace

uint32_t keyClass(uint32_t key) { return KEY_CLASSES[key % STEPS_PER_OCTAVE]; }

int32_t semitoneBandKey(int32_t x) { return bandKey(SEMITONE_BAND, x); }

int32_t naturalBandKey(int32_t x) { return bandKey(NATURAL_BAND, x); }

void drawMainView(int32_t a, uint32_t stepsPerOctave, FrameRate rate) {
    drawMainView(frameBuffer, a, stepsPerOctave, rate);
}

void drawMainView(FrameBuffer& target, int32_t a, uint32_t /*stepsPerOctave*/, FrameRate rate) {
    // The key-class table and the band geometry are the build's own
    // (STEPS_PER_OCTAVE); the caller's value is that same constant, and using
    // the table's own length keeps any other value from indexing past it.
    uint32_t* pixels = target.pixels.data();
    if (target.pixels.size() < static_cast<size_t>(FRAME_WIDTH) * FRAME_HEIGHT) return;

    const auto& rows = frameGrid.rows;
    const int64_t rowCount = static_cast<int64_t>(rows.size());
    const double scale = 65536.0 / static_cast<double>(song.gridPeak);
    const GridRow* current = (a >= 0 && a < rowCount) ? &rows[static_cast<size_t>(a)] : nullptr;

    // 1-3: the keyboard shows frame a.
    drawBinBand(pixels + BAND1_TOP * FRAME_WIDTH, current, scale);
    drawGeometryBand(pixels + BAND2_TOP * FRAME_WIDTH, SEMITONE_BAND, current, scale);
    drawGeometryBand(pixels + BAND3_TOP * FRAME_WIDTH, NATURAL_BAND, current, scale);
    fillBand(pixels, BAND1_TOP);
    fillBand(pixels, BAND2_TOP);
    fillBand(pixels, BAND3_TOP);

    // 4: grid row r shows frame a + floor((659 - r) / verticalScale). The
    // scale is 1..10 by construction; a value outside is clamped rather than
    // divided by.
    int32_t verticalScale = shell.verticalScale;
    verticalScale = verticalScale < 1 ? 1 : (verticalScale > 10 ? 10 : verticalScale);
    const ScaleDivision division = scaleDivision(verticalScale);
    int64_t previousSource = 0;
    for (uint32_t r = 0; r < GRID_HEIGHT; ++r) {
        uint32_t* line = pixels + r * FRAME_WIDTH;
        const uint32_t d = GRID_HEIGHT - 1 - r;
        // 64-bit source frame: a near INT32_MAX must not wrap.
        const int64_t source = static_cast<int64_t>(a) + ((d * division.factor) >> division.shift);
        if (r > 0 && source == previousSource)
            std::memcpy(line, line - FRAME_WIDTH, FRAME_WIDTH * sizeof(uint32_t));
        else if (source < 0 || source >= rowCount)
            std::memset(line, 0, FRAME_WIDTH * sizeof(uint32_t));
        else
            drawGridRow(line, rows[static_cast<size_t>(source)], scale);
        previousSource = source;
    }

    // 5: the statistics over the top left of the grid, with the rates as
    // measured now (the audio rate is written by the audio thread).
    MeasuredRates measured;
    measured.audio = shell.audioRate.load(std::memory_order_relaxed);
    measured.image = shell.imageRate.load(std::memory_order_relaxed);
    drawStatisticsOverlay(target, a, rate, measured);
}
