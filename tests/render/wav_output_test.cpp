// End-to-end tests of the renderer's synthesis outputs: the WAV file is byte
// for byte what the in-process phase and writer produce (what the player's
// export writes), --stats reports the samples, and write failures end with
// status 1 and leave no file.
//
// Runs the renderer of this build as a child process; the comparison loads the
// same song in this process with the renderer's start-up steps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "midi/song_info.h"
#include "midi/song_loader.h"
#include "shell/shell_state.h"
#include "synth/frame_grid.h"
#include "synth/oscillator_table.h"
#include "synth/synthesizer.h"
#include "synth/wav_writer.h"
#include "tests/support/files.h"
#include "tests/support/program_state.h"
#include "tests/support/renderer_run.h"
#include "tests/support/temp_dir.h"

namespace {

// Format 0, 96 ticks per quarter note: two overlapping notes a quarter note
// long at the default tempo, on channel 1.
const std::vector<uint8_t> SONG = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
    'M', 'T', 'r', 'k', 0, 0, 0, 20,
    0x00, 0x90, 60, 100,   // note on C4
    0x30, 0x90, 67, 80,    // note on G4, an eighth later
    0x30, 0x80, 60, 64,    // C4 off
    0x30, 0x80, 67, 64,    // G4 off
    0x00, 0xFF, 0x2F, 0x00,
};

// The song loaded and synthesized in this process the way the renderer does it.
void synthesizeInProcess() {
    resetTestState(60);
    setGridMemoryBudget(frameGrid, defaultGridMemoryBudget(), shell.samplesPerFrame);
    readSongFromMemory(SONG.data(), SONG.size(), shellFrameRate(), frameGrid, ::song);
    runSynthesisPhase(shellFrameRate(), 1);
}

struct SongFile {
    TempDir dir;
    std::string song = dir.file("song.mid");
    SongFile() { EXPECT_TRUE(writeBytes(song, SONG)); }
};

TEST(WavRenderer, WritesWhatTheExportWrites) {
    SongFile files;
    const std::string rendered = files.dir.file("rendered.wav");
    const ProgramRun run =
        runRenderer(files.dir, {"--quiet", "--threads", "3", "-o", rendered, files.song});
    ASSERT_EQ(run.status, 0) << run.errors;

    synthesizeInProcess();
    const std::string expected = files.dir.file("expected.wav");
    ASSERT_EQ(writeWavFile(expected.c_str(), songSamples), WavWriteResult::ok);
    const std::vector<uint8_t> renderedBytes = readBytes(rendered);
    EXPECT_EQ(renderedBytes.size(), 44 + 2 * songSamples.size());
    EXPECT_TRUE(renderedBytes == readBytes(expected));
    resetFrameGrid();
    songSamples.clear();
}

TEST(WavRenderer, StatsReportSamplesAndSeconds) {
    SongFile files;
    const ProgramRun run = runRenderer(files.dir, {"--quiet", "--stats", files.song});
    ASSERT_EQ(run.status, 0) << run.errors;
    synthesizeInProcess();
    char expected[96];
    std::snprintf(expected, sizeof expected, "\"samples\":%zu,\"seconds\":%.9g", songSamples.size(),
                  static_cast<double>(songSamples.size()) / 48000.0);
    EXPECT_NE(run.output.find(expected), std::string::npos) << run.output << " lacks " << expected;
    resetFrameGrid();
    songSamples.clear();
}

TEST(WavRenderer, WriteFailuresEndWithStatusOneAndNoFile) {
    SongFile files;
    const std::string missingDirectory = files.dir.file("missing/song.wav");
    const ProgramRun missing = runRenderer(files.dir, {"--quiet", "-o", missingDirectory, files.song});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.errors.find("cannot create"), std::string::npos) << missing.errors;

#ifdef _WIN32
    GTEST_SKIP() << "Windows has no /dev/full; a full disk is tested in the Linux build";
#else
    struct stat device;
    if (stat("/dev/full", &device) != 0 || !S_ISCHR(device.st_mode)) GTEST_SKIP() << "no /dev/full";
    // Through a link, so that a wrong removal could only take the link.
    const std::string full = files.dir.file("full.wav");
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    const ProgramRun run = runRenderer(files.dir, {"--quiet", "-o", full, files.song});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("full.wav: write failed"), std::string::npos) << run.errors;
    EXPECT_EQ(stat(full.c_str(), &device), 0) << "the device is not a partial file to remove";
#endif
}

}  // namespace
