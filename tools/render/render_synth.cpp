// Synthesis and WAV output of the renderer.
//
// Runs on the renderer's main thread: the second loading phase with the same
// code the player runs (its workers are the synthesizer's own), a progress bar
// on its own small thread, and the WAV file written by the same writer the
// player's export uses, so both files are the same byte for byte.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"
#include "synth/synthesizer.h"
#include "synth/wav_writer.h"
#include "tools/render/progress.h"
#include "tools/render/render_outputs.h"

bool renderNeedsSynthesis(const RenderOptions& options) {
    return !options.wavPath.empty() || options.stats;
}

int renderSynthesize(const RenderOptions& options) {
    ProgressBar bar;
    bar.label = "synthesis";
    bar.done = &shell.progressCount;
    bar.total = frameGrid.rows.size();
    bar.unit = "frames";
    // The counter still holds the bytes read; start the bar from zero.
    shell.progressCount.store(0, std::memory_order_relaxed);
    startProgress(bar, !options.quiet);
    runSynthesisPhase(options.threads);
    stopProgress(bar);
    return 0;
}

int renderWriteWav(const RenderOptions& options) {
    const char* path = options.wavPath.c_str();
    switch (writeWavFile(path, songSamples)) {
        case WavWriteResult::ok:
            return 0;
        case WavWriteResult::cannotCreate:
            std::fprintf(stderr, "%s: cannot create: %s\n", path, std::strerror(errno));
            return 1;
        case WavWriteResult::writeFailed:
            std::fprintf(stderr, "%s: write failed: %s\n", path, std::strerror(errno));
            return 1;
        case WavWriteResult::tooLong:
            std::fprintf(stderr,
                         "%s: the song is too long for a WAV file: %llu samples (%.1f hours), "
                         "at most %llu fit\n",
                         path, static_cast<unsigned long long>(songSamples.size()),
                         static_cast<double>(songSamples.size()) / SAMPLE_RATE / 3600.0,
                         static_cast<unsigned long long>(WAV_MAX_SAMPLES));
            return 2;
    }
    return 1;
}

std::string renderSynthesisStats(const RenderOptions&) {
    char text[96];
    std::snprintf(text, sizeof text, ",\"samples\":%llu,\"seconds\":%.9g",
                  static_cast<unsigned long long>(songSamples.size()),
                  static_cast<double>(songSamples.size()) / SAMPLE_RATE);
    return text;
}
