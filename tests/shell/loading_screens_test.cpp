// Tests of the two loading screens: what they show for the loading counters
// and the language, and that they clear the whole picture first.
//
// Test thread only (standing in for the audio device thread, the screens'
// one caller in the program).
#include <algorithm>
#include <vector>

#include "shell/loading_screens.h"
#include "tests/support/display.h"

namespace {

struct Case {
    const char* name;
    const StringSet* texts;
    uint8_t phase;
    uint64_t progress;
    uint64_t fileSize;
    uint64_t notes;
    uint32_t rows;
    std::vector<std::u16string_view> lines;  // what the screen must read
};

TEST(LoadingScreens, ShowTheCountersInTheCurrentLanguage) {
    const Case cases[] = {
        {"open-file request showing", &englishTexts, 1, 0, 0, 0, 0,
         {u"LOADING (first phase)", u"0/0 bytes loaded", u"0 Note Events processed"}},
        {"reading a 40960-byte file", &englishTexts, 1, 12288, 40960, 517, 0,
         {u"LOADING (first phase)", u"12288/40960 bytes loaded", u"517 Note Events processed"}},
        {"reading, Russian", &russianTexts, 1, 40960, 40960, 18446744073709551615ull, 0,
         {u"ЗАГРУЗКА (первая фаза)", u"40960/40960 байт загружено",
          u"18446744073709551615 Примечание События обработаны"}},
        {"synthesis starting", &englishTexts, 2, 0, 40960, 517, 12000,
         {u"LOADING (second phase)", u"0/12000 frames synthesized"}},
        {"synthesis done, Russian", &russianTexts, 2, 12000, 40960, 517, 12000,
         {u"ЗАГРУЗКА (вторая фаза)", u"12000/12000 синтезированные кадры"}},
        {"synthesis, Drummer", &drummerTexts, 2, 5, 1, 1, 7,
         {u"LOADING (second phase)", u"5/7 frames synthesized"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetTestState();
        currentStringSet = c.texts;
        shell.progressCount.store(c.progress);
        shell.fileSize.store(c.fileSize);
        shell.notesProcessed.store(c.notes);
        frameGrid.rows.resize(c.rows);

        // What the screen must look like: the lines drawn opaquely on black.
        std::vector<WideText> lines;
        for (const std::u16string_view text : c.lines) lines.push_back(wide(text));
        drawTextLines(lines);
        const std::vector<uint32_t> expected = frameBuffer.pixels;

        // The screen starts from whatever was shown before.
        std::fill(frameBuffer.pixels.begin(), frameBuffer.pixels.end(), 0x00123456u);
        if (c.phase == 1)
            drawFirstPhaseScreen();
        else
            drawSecondPhaseScreen();
        EXPECT_TRUE(frameBuffer.pixels == expected);
    }
}

// Drawing the same screen twice, with a shorter number the second time,
// leaves nothing of the first picture.
TEST(LoadingScreens, NothingCarriesOverBetweenCalls) {
    resetTestState();
    shell.progressCount.store(123456789);
    shell.fileSize.store(987654321);
    shell.notesProcessed.store(55555);
    drawFirstPhaseScreen();
    shell.progressCount.store(1);
    shell.notesProcessed.store(2);
    drawFirstPhaseScreen();
    const std::vector<uint32_t> second = frameBuffer.pixels;

    std::fill(frameBuffer.pixels.begin(), frameBuffer.pixels.end(), 0u);
    drawTextLines(std::vector<WideText>{wide(u"LOADING (first phase)"),
                                        wide(u"1/987654321 bytes loaded"),
                                        wide(u"2 Note Events processed")});
    EXPECT_TRUE(second == frameBuffer.pixels);
}

}  // namespace
