// quilvane-render-19 / quilvane-render-24: the offline renderer.
//
// Loads a song with exactly the code the player uses (same rate formulas,
// same reader, same deposit and passes), then reports on it or writes it out:
// statistics as JSON, the grid as text, the synthesized song as WAV, the
// picture of one frame as PNG, or pictures and sound together as a video
// (through ffmpeg). This file reads the command line and runs the steps of
// render_outputs.h in order: every refusal comes before the first output, and
// the outputs are written while stop requests are held, so an interrupted or
// refused run leaves no partial file. Single-threaded apart from the progress
// bar and the synthesis workers; there is no window, no sound device and no
// tick.
//
// Exit status: 0 success; 1 an output could not be written, or a stop signal
// came while the outputs were written; 2 the input was refused (bad option,
// unreadable file, unsupported MIDI data, a song too long for an output).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "platform/stop_requests.h"
#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"
#include "synth/oscillator_table.h"
#include "tools/render/render_options.h"
#include "tools/render/render_outputs.h"
#include "tools/render/render_shared.h"

namespace {

bool isDivisorRate(int32_t fps) { return fps >= 1 && fps <= SAMPLE_RATE && SAMPLE_RATE % fps == 0; }

// Every output that the options ask for, in order, while stop requests are
// held; the statistics last.
int writeOutputs(const RenderOptions& options) {
    if (!options.gridPath.empty())
        if (int status = renderWriteGrid(options); status != 0) return status;
    if (!options.wavPath.empty())
        if (int status = renderWriteWav(options); status != 0) return status;
    if (!options.pngPath.empty())
        if (int status = renderWritePng(options); status != 0) return status;
    if (!options.videoPath.empty())
        if (int status = renderWriteVideo(options); status != 0) return status;
    if (options.stats) renderPrintStats(options);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    RenderOptions options;
    CLI::App app{"Renders a Standard MIDI File offline with the Quilvane engine (" +
                 std::to_string(STEPS_PER_OCTAVE) + " steps per octave)."};
    // Options are --name and -n on every system: a song named "/x.mid" is a
    // file name on Windows too, not an option.
    app.allow_windows_style_options(false);
    app.add_option("song", options.songPath, "the MIDI file")->required();
    app.set_version_flag("--version", "quilvane-render-" + std::to_string(STEPS_PER_OCTAVE) +
                                          " " QUILVANE_VERSION);
    app.add_option("--fps", options.framesPerSecond,
                   "audio frames per second, a divisor of 48000 (default 60)");
    app.add_flag("--stats", options.stats, "print statistics as one JSON object");
    app.add_option("--grid", options.gridPath, "write the frame grid as text to FILE");
    app.add_option("-o,--wav", options.wavPath, "write the synthesized song as WAV to FILE");
    app.add_option("--png", options.pngPath, "write the picture at --frame as PNG to FILE");
    app.add_option("--frame", options.frame, "playFrame of the picture (default 0)");
    app.add_option("--vscale", options.verticalScale, "vertical scale of the picture, 1..10")
        ->check(CLI::Range(1, 10));
    app.add_option("--lang", options.language, "interface language of the picture")
        ->check(CLI::IsMember({"en", "ru", "fil", "drum", "es"}));
    app.add_flag("--paused", options.paused, "draw the picture with the start prompt");
    app.add_option("--video", options.videoPath,
                   "write every picture of the song and its sound as a video to FILE "
                   "(needs ffmpeg)");
    app.add_option("--video-codec", options.videoCodec,
                   "ffmpeg video encoder (default libx264; ffv1 in .mkv is lossless)");
    app.add_option("--video-fps", options.videoFramesPerSecond,
                   "pictures per second of the video, a divisor of --fps (default: --fps, "
                   "or its largest divisor up to 60)")
        ->check(CLI::Range(1, SAMPLE_RATE));
    app.add_option("--video-size", options.videoSize,
                   "picture size of the video as WxH, e.g. 1920x1080 or 3840x2160: the picture "
                   "scaled as --video-fit says, centred on black (default: " +
                       std::to_string(FRAME_WIDTH) + "x" + std::to_string(FRAME_HEIGHT) + ")");
    app.add_option("--video-fit", options.videoFit,
                   "how the picture fills --video-size: whole (the largest whole factor, every "
                   "pixel a square block; the default) or sharp (as large as fits: the next "
                   "whole factor, then down with an area filter)")
        ->check(CLI::IsMember({"whole", "sharp"}));
    app.add_option("--video-preset", options.videoPreset,
                   "the encoder's speed against size: ultrafast ... medium (default) ... placebo "
                   "for libx264 and libx265, -cpu-used 0 to 8 for libvpx-vp9 and libaom-av1, "
                   "-preset 0 to 13 for libsvtav1");
    app.add_option("--video-crf", options.videoCrf,
                   "the encoder's constant quality, lower is better: 0 to 51 for libx264 "
                   "(default 16) and libx265, 0 to 63 for libvpx-vp9 (default 24) and "
                   "libaom-av1, 1 to 63 for libsvtav1")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("-q,--quiet", options.quiet, "no progress bars");
    app.add_option("--threads", options.threads,
                   "threads for loading, synthesis and the video's pictures (default: one "
                   "per core)")
        ->check(CLI::Range(0, 1024));
    app.add_option("--memory-budget", options.memoryBudgetMegabytes,
                   "memory for the grid and the samples in MiB (default: half of physical memory)")
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 40));
    // Bad options are refused with the parser's message and status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }

    if (!isDivisorRate(options.framesPerSecond)) {
        std::fprintf(stderr, "--fps %d: the frame rate must be a divisor of 48000\n",
                     options.framesPerSecond);
        return 2;
    }

    if (!options.pngPath.empty())
        if (int status = checkViewOptions(options); status != 0) return status;
    if (!options.videoPath.empty())
        if (int status = renderCheckVideoOptions(options); status != 0) return status;

    applyFrameRate(options.framesPerSecond);
    fillPhaseIncrementTable();
    const uint64_t budget = options.memoryBudgetMegabytes > 0
                                ? options.memoryBudgetMegabytes * 1024 * 1024
                                : defaultGridMemoryBudget();
    setGridMemoryBudget(budget, shell.samplesPerFrame);

    if (int status = renderCheckSongFitsBudget(options, budget); status != 0) return status;
    if (int status = renderLoadSong(options); status != 0) return status;
    // Whatever could refuse an output is checked before the first is written.
    if (!options.wavPath.empty())
        if (int status = renderCheckWavFits(options); status != 0) return status;
    if (!options.videoPath.empty())
        if (int status = renderCheckVideoFits(options); status != 0) return status;
    if (renderNeedsSynthesis(options))
        if (int status = renderSynthesize(options); status != 0) return status;

    platformHoldStopRequests();
    const int status = writeOutputs(options);
    platformReleaseStopRequests();
    return status;
}
