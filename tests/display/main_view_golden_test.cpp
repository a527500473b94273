// Golden pictures: a small fixture song drawn at a handful of frames and
// compared pixel for pixel with the PNGs under tests/golden/.
//
// The fixture is built in code with depositNote plus hand-set song fields,
// so it does not depend on the MIDI reader. With QUILVANE_REGEN_GOLDEN=1 in
// the environment the test rewrites the PNGs instead of comparing (that is
// what scripts/regen-golden does; run it only when a picture change is
// intended). Test thread only.
#include <cstdlib>
#include <string>

#include "display/main_view.h"
#include "tests/support/display.h"
#include "tests/support/png_file.h"

namespace {

// About 200 frames at 60 frames per second: a held chord, an arpeggio on
// fractional positions, a long decaying note, two overlapping notes on one
// bin, and notes on the lowest and highest bins. Tempo 500000 (16 ticks per
// frame at PPQ 480) for the first 100 frames, then 400000 (20 ticks).
void buildFixtureSong() {
    resetTestState();
    applyFrameRate(60);
    const uint16_t low = static_cast<uint16_t>(BIN_COUNT / 4);
    const uint16_t mid = static_cast<uint16_t>(BIN_COUNT / 2);
    const NoteSpan notes[] = {
        {0.0, 60.0, 1.0f, low, 0},
        {0.0, 60.0, 0.8f, static_cast<uint16_t>(low + 5), 0},
        {0.0, 60.0, 0.6f, static_cast<uint16_t>(low + 9), 0},
        {20.5, 200.0, 1.5f, static_cast<uint16_t>(mid + 3), 0},
        {100.0, 140.0, 0.7f, static_cast<uint16_t>(mid - 10), 0},
        {120.0, 160.0, 0.7f, static_cast<uint16_t>(mid - 10), 0},
        {150.0, 170.25, 0.9f, 0, 0},
        {150.0, 170.25, 0.9f, static_cast<uint16_t>(BIN_COUNT - 1), 0},
        {30.0, 40.0, 0.5f, 40, -1},  // percussion: refused, never drawn
    };
    const float decay = frameRateFor(60).decayPerFrame;
    uint64_t deposited = 0;
    for (const NoteSpan& note : notes) deposited += depositNote(frameGrid, note, decay) ? 1 : 0;
    for (uint16_t i = 0; i < 8; ++i) {
        const double start = 60.25 + 10.0 * i;
        deposited +=
            depositNote(frameGrid, {start, start + 9.5, 0.9f, static_cast<uint16_t>(mid + 3 * i), 0},
                        decay)
                ? 1
                : 0;
    }

    // What the loader's row timing and note-total passes would leave.
    uint64_t total = 0;
    uint64_t tick = 0;
    float peak = 0.0f;
    for (size_t s = 0; s < frameGrid.rows.size(); ++s) {
        GridRow& row = frameGrid.rows[s];
        total += row.noteCount;
        row.noteCount = total;
        row.tickPosition = tick;
        row.tempo = s < 100 ? 500000 : 400000;
        tick += s < 100 ? 16 : 20;
        for (const float cell : row.amplitude) peak = cell > peak ? cell : peak;
    }
    shell.notesProcessed.store(deposited);
    song.division = 480;
    song.songEndTick = tick;
    song.gridPeak = peak;
}

struct GoldenCase {
    const char* name;
    int32_t a;
    bool paused;
    int32_t verticalScale;
    const StringSet* texts;
    uint32_t audio, image;  // measured rates, hundredths
};

const GoldenCase CASES[] = {
    {"start", -60, true, 5, &englishTexts, 6000, 1200},
    {"playing", 64, false, 5, &englishTexts, 5994, 6000},
    {"scale1_russian", 100, true, 1, &russianTexts, 6001, 5987},
    {"end_drummer", 180, false, 10, &drummerTexts, 6000, 6000},
};

std::string goldenPath(const GoldenCase& c) {
    return std::string(QUILVANE_SOURCE_DIR) + "/tests/golden/main_view_" +
           std::to_string(STEPS_PER_OCTAVE) + "_" + c.name + ".png";
}

TEST(MainViewGolden, FixtureSongPictures) {
    const char* regen = std::getenv("QUILVANE_REGEN_GOLDEN");
    const bool rewrite = regen != nullptr && std::string(regen) == "1";
    buildFixtureSong();
    ASSERT_GT(frameGrid.rows.size(), 190u);
    for (const GoldenCase& c : CASES) {
        SCOPED_TRACE(c.name);
        shell.paused.store(c.paused);
        shell.verticalScale = c.verticalScale;
        currentStringSet = c.texts;
        shell.audioRate.store(c.audio);
        shell.imageRate.store(c.image);
        drawMainView(c.a, STEPS_PER_OCTAVE, shellFrameRate());

        const std::string path = goldenPath(c);
        if (rewrite) {
            ASSERT_TRUE(writeFrameBufferPng(path)) << "cannot write " << path;
            std::printf("rewrote %s\n", path.c_str());
            continue;
        }
        TestImage golden;
        std::string why;
        ASSERT_TRUE(readPng(path, golden, why)) << path << ": " << why;
        const ::testing::AssertionResult same = frameBufferEquals(golden);
        if (!same) {
            // Kept for a look after the test: not in a folder that goes away.
            const std::string actual = ::testing::TempDir() + "main_view_" +
                                       std::to_string(STEPS_PER_OCTAVE) + "_" + c.name +
                                       ".actual.png";
            writeFrameBufferPng(actual);
            ADD_FAILURE() << path << ": " << same.message() << " (drawn picture: " << actual << ")";
        }
    }
    if (rewrite) GTEST_SKIP() << "golden pictures rewritten, nothing compared";
}

}  // namespace
