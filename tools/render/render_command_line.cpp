// The renderer's command line over CLI11 (see render_command_line.h). Main
// thread.
#include "tools/render/render_command_line.h"

#include <CLI/CLI.hpp>
#include <string>

// Each option is bound by reference to a field of `options`, and parsing writes the values
// straight into them. A field whose option is not given keeps what it held on entry, so the
// defaults quoted in the help are only text and must be kept in step by hand. After a refused
// command line the record may be partly filled.
int readRenderCommandLine(int argc, char** argv, const RenderBuild& build, RenderOptions& options) {
    CLI::App app{"Renders a Standard MIDI File offline with the Quilvane engine (" +
                 std::to_string(build.stepsPerOctave) + " steps per octave)."};
    // Options are --name and -n on every system: a song named "/x.mid" is a
    // file name on Windows too, not an option.
    app.allow_windows_style_options(false);
    // A name without dashes makes this a positional argument. --help and --version still work
    // without it, since they are handled before the check for required options.
    app.add_option("song", options.songPath, "the MIDI file")->required();
    app.set_version_flag("--version", "quilvane-render-" + std::to_string(build.stepsPerOctave) +
                                          " " + build.version);
    // No check is attached, so the parser only demands a value that converts to the field's type.
    app.add_option("--fps", options.framesPerSecond,
                   "audio frames per second, a divisor of 48000 (default 60)");
    app.add_flag("--stats", options.stats, "print statistics as one JSON object");
    app.add_option("--grid", options.gridPath, "write the frame grid as text to FILE");
    app.add_option("-o,--wav", options.wavPath, "write the synthesized song as WAV to FILE");
    app.add_option("--png", options.pngPath, "write the picture at --frame as PNG to FILE");
    app.add_option("--frame", options.frame, "playFrame of the picture (default 0)");
    app.add_option("--vscale", options.verticalScale, "vertical scale of the picture, 1..10")
        ->check(CLI::Range(1, 10));
    // The match is exact and case-sensitive: "en" passes, "EN" is refused.
    app.add_option("--lang", options.language, "interface language of the picture")
        ->check(CLI::IsMember({"en", "ru", "fil", "drum", "es"}));
    app.add_flag("--paused", options.paused, "draw the picture with the start prompt");
    app.add_option("--video", options.videoPath,
                   "write every picture of the song and its sound as a video to FILE "
                   "(needs ffmpeg)");
    app.add_option("--video-codec", options.videoCodec,
                   "ffmpeg video encoder (default libx264; ffv1 in .mkv is lossless)");
    // Both ends of the range are allowed. It bounds the value but does not test divisibility: 7
    // passes here whatever --fps is.
    app.add_option("--video-fps", options.videoFramesPerSecond,
                   "pictures per second of the video, a divisor of --fps (default: --fps, "
                   "or its largest divisor up to 60)")
        ->check(CLI::Range(1, build.sampleRate));
    // The text is stored as typed; WxH is not taken apart here.
    app.add_option("--video-size", options.videoSize,
                   "picture size of the video as WxH, e.g. 1920x1080 or 3840x2160: the picture "
                   "scaled as --video-fit says, centred on black (default: " +
                       std::to_string(build.frameWidth) + "x" + std::to_string(build.frameHeight) + ")");
    app.add_option("--video-fit", options.videoFit,
                   "how the picture fills --video-size: whole (the largest whole factor, every "
                   "pixel a square block; the default) or sharp (as large as fits: the next "
                   "whole factor, then down with an area filter)")
        ->check(CLI::IsMember({"whole", "sharp"}));
    app.add_option("--video-preset", options.videoPreset,
                   "the encoder's speed against size: ultrafast ... medium (default) ... placebo "
                   "for libx264 and libx265, -cpu-used 0 to 8 for libvpx-vp9 and libaom-av1, "
                   "-preset 0 to 13 for libsvtav1");
    // The upper limit differs between encoders, so only negative values are refused here.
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
    // Both bounds are 64-bit because 2^40 does not fit an int. The largest budget, 2^40 MiB, is
    // 2^60 bytes, which still fits in uint64_t.
    app.add_option("--memory-budget", options.memoryBudgetMegabytes,
                   "memory for the grid and the samples in MiB (default: half of physical memory)")
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 40));
    // Bad options are refused with the parser's message and status 2.
    try {
        // --help and --version also leave through an exception derived from ParseError, so a
        // normal return means there is a run to do.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // This prints the help, the version or the error message, and returns the exception's exit
        // code.
        const int status = app.exit(error);
        // CLI11 has a separate code for each kind of error, such as 105 for a failed check; all
        // nonzero ones become 2.
        return status == 0 ? 0 : 2;
    }
    // Negative, so it cannot be confused with the exit statuses 0 and 2.
    return -1;
}
