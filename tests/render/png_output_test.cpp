// Tests of the renderer's picture output: quilvane-render --png writes the
// picture the player shows at a frame, and reports a file it cannot write.
//
// Runs the renderer of the same build as a child process on a small MIDI
// file written here, and draws the same frame in-process for comparison (the
// song loaded by the same reader, so the test holds whatever the song's
// grid). Test thread only.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "display/main_view.h"
#include "midi/song_info.h"
#include "midi/song_loader.h"
#include "tests/support/display.h"
#include "tests/support/files.h"
#include "tests/support/png_file.h"
#include "tests/support/renderer_run.h"
#include "tests/support/temp_dir.h"

namespace {

// Format 0, PPQ 480: a C major triad held for one quarter note.
const uint8_t TRIAD_SONG[] = {
    'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,
    1,    0x01, 0xE0, 'M',  'T',  'r',  'k',  0,    0,    0,    25,
    0x00, 0x90, 0x3C, 0x64, 0x00, 0x40, 0x64, 0x00, 0x43, 0x64,        // note on C4 E4 G4
    0x83, 0x60, 0x80, 0x3C, 0x40, 0x00, 0x40, 0x40, 0x00, 0x43, 0x40,  // note off
    0x00, 0xFF, 0x2F, 0x00,                                            // end of track
};

// The song as a file in the test's own folder.
std::string writeSongFile(const TempDir& dir) {
    const std::string path = dir.file("triad.mid");
    EXPECT_TRUE(writeBytes(path, TRIAD_SONG, sizeof TRIAD_SONG));
    return path;
}

TEST(RenderPng, WritesThePictureThePlayerShows) {
    const TempDir dir;
    const std::string song = writeSongFile(dir);
    const std::string picture = dir.file("triad.png");
    const ProgramRun run = runRenderer(dir, {song, "-q", "--png", picture, "--frame", "12",
                                             "--vscale", "3", "--lang", "es", "--paused"});
    ASSERT_EQ(run.status, 0) << run.errors;

    // The same frame drawn here: the song read by the same reader, the
    // renderer's settings, both rates at the nominal 60.00.
    resetTestState();
    applyFrameRate(60);
    setGridMemoryBudget(frameGrid, defaultGridMemoryBudget(), shell.samplesPerFrame);
    ASSERT_EQ(readSongFromMemory(TRIAD_SONG, sizeof TRIAD_SONG, shellFrameRate(), frameGrid, ::song)
                  .outcome,
              LoadOutcome::completed);
    currentStringSet = &spanishTexts;
    shell.paused.store(true);
    shell.verticalScale = 3;
    shell.audioRate.store(6000);
    shell.imageRate.store(6000);
    drawMainView(12, STEPS_PER_OCTAVE, shellFrameRate());

    TestImage written;
    std::string why;
    ASSERT_TRUE(readPng(picture, written, why)) << why;
    EXPECT_TRUE(frameBufferEquals(written));
}

TEST(RenderPng, ReportsAnOutputItCannotWrite) {
    const TempDir dir;
    const std::string song = writeSongFile(dir);
    struct Case {
        const char* name;
        std::string path;
    };
    const std::string directory = dir.file("is_a_directory");
    std::filesystem::create_directory(directory);
    const Case cases[] = {
        {"missing directory", dir.file("no_such_dir/out.png")},
        {"a directory", directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runRenderer(dir, {song, "-q", "--png", c.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find(c.path), std::string::npos) << run.errors;
    }
    EXPECT_FALSE(fileExists(cases[0].path));
    struct stat info;
    EXPECT_TRUE(stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

}  // namespace
