// Tests of the renderer's picture output: quilvane-render --png writes the
// picture the player shows at a frame, and reports a file it cannot write.
//
// Runs the renderer of the same build as a child process on a small MIDI
// file written here, and draws the same frame in-process for comparison (the
// song loaded by the same reader, so the test holds whatever the song's
// grid). Test thread only.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "display/main_view.h"
#include "midi/song_loader.h"
#include "tests/support/display.h"
#include "tests/support/png_file.h"

namespace {

// Format 0, PPQ 480: a C major triad held for one quarter note.
const uint8_t TRIAD_SONG[] = {
    'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,
    1,    0x01, 0xE0, 'M',  'T',  'r',  'k',  0,    0,    0,    25,
    0x00, 0x90, 0x3C, 0x64, 0x00, 0x40, 0x64, 0x00, 0x43, 0x64,        // note on C4 E4 G4
    0x83, 0x60, 0x80, 0x3C, 0x40, 0x00, 0x40, 0x40, 0x00, 0x43, 0x40,  // note off
    0x00, 0xFF, 0x2F, 0x00,                                            // end of track
};

// A path in the test's temporary directory, distinct per build (the tests of
// both builds may run at the same time).
std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "render_png_" + std::to_string(STEPS_PER_OCTAVE) + "_" + name;
}

std::string writeSongFile() {
    const std::string path = tempPath("triad.mid");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(TRIAD_SONG), sizeof TRIAD_SONG);
    return path;
}

// Runs the renderer with `arguments`; returns its exit status (-1 when it did
// not exit normally). Its error output goes to `errorsPath`.
int runRenderer(const std::string& arguments, const std::string& errorsPath) {
    const std::string command =
        std::string("'") + QUILVANE_RENDERER + "' " + arguments + " 2>'" + errorsPath + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

TEST(RenderPng, WritesThePictureThePlayerShows) {
    const std::string song = writeSongFile();
    const std::string picture = tempPath("triad.png");
    const std::string errors = tempPath("errors.txt");
    std::remove(picture.c_str());
    ASSERT_EQ(runRenderer("'" + song + "' -q --png '" + picture +
                              "' --frame 12 --vscale 3 --lang es --paused",
                          errors),
              0)
        << fileText(errors);

    // The same frame drawn here: the song read by the same reader, the
    // renderer's settings, both rates at the nominal 60.00.
    resetTestState();
    applyFrameRate(60);
    setGridMemoryBudget(defaultGridMemoryBudget(), shell.samplesPerFrame);
    ASSERT_EQ(readSongFromMemory(TRIAD_SONG, sizeof TRIAD_SONG).outcome, LoadOutcome::completed);
    currentStringSet = &spanishTexts;
    shell.paused.store(true);
    shell.verticalScale = 3;
    shell.audioRate.store(6000);
    shell.imageRate.store(6000);
    drawMainView(12, STEPS_PER_OCTAVE);

    TestImage written;
    std::string why;
    ASSERT_TRUE(readPng(picture, written, why)) << why;
    EXPECT_TRUE(frameBufferEquals(written));
}

TEST(RenderPng, ReportsAnOutputItCannotWrite) {
    const std::string song = writeSongFile();
    const std::string errors = tempPath("errors.txt");
    struct Case {
        const char* name;
        std::string path;
    };
    const std::string directory = tempPath("is_a_directory");
    mkdir(directory.c_str(), 0755);
    const Case cases[] = {
        {"missing directory", tempPath("no_such_dir/out.png")},
        {"a directory", directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runRenderer("'" + song + "' -q --png '" + c.path + "'", errors), 1);
        const std::string message = fileText(errors);
        EXPECT_NE(message.find(c.path), std::string::npos) << message;
    }
    EXPECT_FALSE(exists(cases[0].path));
    struct stat info;
    EXPECT_TRUE(stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

}  // namespace
