// Tests of the statistics overlay: its lines at the edges of a song, in every
// language, and how it is drawn over the picture.
//
// Test thread only; the song is filled into the grid, song and shell records
// directly.
#include <algorithm>
#include <vector>

#include "display/main_view.h"
#include "display/statistics_overlay.h"
#include "tests/support/display.h"

namespace {

// 12000 rows at 60 frames per second, 5000 notes, PPQ 480, 8 ticks per frame,
// end tick 96000, tempo 500000 throughout; row s has counted
// floor(5000 (s + 1) / 12000) notes so far.
void fillExampleSong() {
    frameGrid.rows.resize(12000);
    for (uint32_t s = 0; s < 12000; ++s) {
        GridRow& row = frameGrid.rows[s];
        row.noteCount = 5000ull * (s + 1) / 12000;
        row.tickPosition = 8ull * s;
        row.tempo = 500000;
    }
    shell.notesProcessed.store(5000);
    song.division = 480;
    song.songEndTick = 96000;
    song.gridPeak = 1.0f;
}

std::vector<WideText> wideLines(std::initializer_list<std::u16string_view> texts) {
    std::vector<WideText> lines;
    for (const std::u16string_view text : texts) lines.push_back(wide(text));
    return lines;
}

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetTestState();
        fillExampleSong();
    }
    MeasuredRates rates{5994, 6000};  // what the overlay is given to show
};

TEST_F(OverlayTest, StartPosition) {
    shell.paused.store(true);
    EXPECT_EQ(buildStatisticsLines(-60, shellFrameRate(), rates), wideLines({
                                             u"Notes: 0/5000",
                                             u"NPS: 0",
                                             u"Frame: \u221260/12000",
                                             u"audio FPS: 59.94/60",
                                             u"image FPS: 60.00/60",
                                             u"Polyphony: 0",
                                             u"Tempo: 480/0",
                                             u"Ticks: 0/96000",
                                             u"BPM: \u221E",
                                             u"vscale: 5",
                                             u"PRESS SPACE TO START",
                                         }));
}

TEST_F(OverlayTest, LinesAcrossTheSong) {
    shell.paused.store(false);
    // Eight bins with energy in frame 599, two notes summed on one of them.
    for (uint32_t k = 0; k < 8; ++k) frameGrid.rows[599].amplitude[k * 3] = 0.25f;
    frameGrid.rows[599].amplitude[0] += 0.5f;
    frameGrid.rows[600].amplitude[100] = 1.0f;  // the next frame does not count
    frameGrid.rows[11999].tempo = 400000;
    shell.verticalScale = 10;

    struct Case {
        const char* name;
        int32_t a;
        std::vector<WideText> lines;
    };
    const Case cases[] = {
        {"inside the song", 599,
         wideLines({u"Notes: 250/5000", u"NPS: 25", u"Frame: 599/12000", u"audio FPS: 59.94/60",
                    u"image FPS: 60.00/60", u"Polyphony: 8", u"Tempo: 480/500000",
                    u"Ticks: 4792/96000", u"BPM: 120", u"vscale: 10"})},
        {"last row", 11999,
         wideLines({u"Notes: 5000/5000", u"NPS: 25", u"Frame: 11999/12000", u"audio FPS: 59.94/60",
                    u"image FPS: 60.00/60", u"Polyphony: 0", u"Tempo: 480/400000",
                    u"Ticks: 95992/96000", u"BPM: 150", u"vscale: 10"})},
        {"first frame past the end", 12000,
         wideLines({u"Notes: 5000/5000", u"NPS: 25", u"Frame: 12000/12000", u"audio FPS: 59.94/60",
                    u"image FPS: 60.00/60", u"Polyphony: 0", u"Tempo: 480/0", u"Ticks: 96000/96000",
                    u"BPM: \u221E", u"vscale: 10"})},
        {"one second past the last row", 12059,
         wideLines({u"Notes: 5000/5000", u"NPS: 0", u"Frame: 12059/12000", u"audio FPS: 59.94/60",
                    u"image FPS: 60.00/60", u"Polyphony: 0", u"Tempo: 480/0", u"Ticks: 96000/96000",
                    u"BPM: \u221E", u"vscale: 10"})},
        {"smallest frame index", INT32_MIN,
         wideLines({u"Notes: 0/5000", u"NPS: 0", u"Frame: \u22122147483648/12000",
                    u"audio FPS: 59.94/60", u"image FPS: 60.00/60", u"Polyphony: 0",
                    u"Tempo: 480/0", u"Ticks: 0/96000", u"BPM: \u221E", u"vscale: 10"})},
        {"largest frame index", INT32_MAX,
         wideLines({u"Notes: 5000/5000", u"NPS: 0", u"Frame: 2147483647/12000",
                    u"audio FPS: 59.94/60", u"image FPS: 60.00/60", u"Polyphony: 0",
                    u"Tempo: 480/0", u"Ticks: 96000/96000", u"BPM: \u221E", u"vscale: 10"})},
    };
    for (const Case& c : cases) EXPECT_EQ(buildStatisticsLines(c.a, shellFrameRate(), rates), c.lines) << c.name;
}

// In every language each line is the set's label followed by exactly the
// numbers the English line shows.
TEST_F(OverlayTest, EveryLanguageLabelsTheSameNumbers) {
    shell.paused.store(true);
    const std::vector<WideText> english = buildStatisticsLines(599, shellFrameRate(), rates);
    ASSERT_EQ(english.size(), 11u);
    for (const StringSet* set : ALL_STRING_SETS) {
        currentStringSet = set;
        const std::vector<WideText> lines = buildStatisticsLines(599, shellFrameRate(), rates);
        ASSERT_EQ(lines.size(), 11u);
        for (int i = 0; i < 10; ++i) {
            const WideText& label = stringSetSlot(*set, i);
            const WideText& englishLabel = stringSetSlot(englishTexts, i);
            WideText expected = label;
            expected.units.insert(expected.units.end(),
                                  english[i].units.begin() + englishLabel.units.size(),
                                  english[i].units.end());
            EXPECT_EQ(lines[i], expected) << "line " << i + 1;
        }
        EXPECT_EQ(lines[10], set->startPrompt);
    }
    currentStringSet = &drummerTexts;
    const std::vector<WideText> drummer = buildStatisticsLines(599, shellFrameRate(), rates);
    EXPECT_EQ(drummer[6], wide(u"PPQ: 480/500000"));
    EXPECT_EQ(drummer[7], wide(u"IDK: 4792/96000"));
    currentStringSet = &russianTexts;
    const std::vector<WideText> russian = buildStatisticsLines(599, shellFrameRate(), rates);
    EXPECT_EQ(russian[0], wide(u"Ноты: 250/5000"));
    EXPECT_EQ(russian[10], wide(u"НАЖМИТЕ КЛАВИШУ ПРОБЕЛ, ЧТОБЫ НАЧАТЬ"));
}

// Over a white grid the overlay's cells are dimmed to half, its ink is white,
// and the picture right of and below the lines is untouched.
TEST_F(OverlayTest, DrawnShadedOverTheGridOnly) {
    for (GridRow& row : frameGrid.rows)
        std::fill(std::begin(row.amplitude), std::end(row.amplitude), 1.0f);
    shell.paused.store(true);
    // The view hands the overlay the rates measured now.
    shell.audioRate.store(rates.audio);
    shell.imageRate.store(rates.image);
    const std::vector<WideText> lines = buildStatisticsLines(0, shellFrameRate(), rates);
    drawMainView(0, STEPS_PER_OCTAVE, shellFrameRate());
    const BitmapFont font = selectFont(14);
    for (uint32_t y = 0; y < GRID_HEIGHT; ++y)
        for (uint32_t x = 0; x < 400; ++x) {
            const int64_t line = (static_cast<int64_t>(y) - 16) / 15;
            uint32_t expected = 0x00FFFFFFu;
            if (y >= 16 && line < static_cast<int64_t>(lines.size()) &&
                x / 7 < lines[line].units.size()) {
                const uint32_t glyph = findGlyph(font, lines[line].units[x / 7]);
                expected = glyphInk(font, glyph, (y - 16) % 15, x % 7) ? 0x00FFFFFFu : 0x007F7F7Fu;
            }
            ASSERT_EQ(pixelAt(x, y), expected) << "pixel (" << x << ", " << y << ")";
        }
}

}  // namespace
