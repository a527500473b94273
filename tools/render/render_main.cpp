// quilvane-render-19 / quilvane-render-24: the offline renderer.
//
// Loads a song with exactly the code the player uses (same rate formulas,
// same reader, same deposit and passes), then reports on it or writes it out:
// statistics as JSON, the grid as text, the synthesized song as WAV, the
// picture of one frame as PNG, or pictures and sound together as a video
// (through ffmpeg). This file reads the command line (render_command_line.h)
// and runs the steps of render_outputs.h in order: every refusal comes before
// the first output, and the outputs are written while stop requests are held,
// so an interrupted or refused run leaves no partial file. Single-threaded apart from the progress
// bar and the synthesis workers; there is no window, no sound device and no
// tick.
//
// Exit status: 0 success; 1 an output could not be written, or a stop signal
// came while the outputs were written; 2 the input was refused (bad option,
// unreadable file, unsupported MIDI data, a song too long for an output).
#include <cstdio>

#include "platform/stop_requests.h"
#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"
#include "synth/oscillator_table.h"
#include "tools/render/render_command_line.h"
#include "tools/render/render_options.h"
#include "tools/render/render_outputs.h"
#include "tools/render/render_shared.h"

namespace {

bool isDivisorRate(int32_t fps) { return fps >= 1 && fps <= SAMPLE_RATE && SAMPLE_RATE % fps == 0; }

// Every output that the options ask for, in order, while stop requests are
// held; the statistics last.
int writeOutputs(const RenderOptions& options, FrameRate rate) {
    if (!options.gridPath.empty())
        if (int status = renderWriteGrid(options); status != 0) return status;
    if (!options.wavPath.empty())
        if (int status = renderWriteWav(options); status != 0) return status;
    if (!options.pngPath.empty())
        if (int status = renderWritePng(options, rate); status != 0) return status;
    if (!options.videoPath.empty())
        if (int status = renderWriteVideo(options, rate); status != 0) return status;
    if (options.stats) renderPrintStats(options, rate);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    RenderOptions options;
    const RenderBuild build{STEPS_PER_OCTAVE, FRAME_WIDTH, FRAME_HEIGHT, SAMPLE_RATE,
                            QUILVANE_VERSION};
    if (int status = readRenderCommandLine(argc, argv, build, options); status >= 0) return status;

    if (!isDivisorRate(options.framesPerSecond)) {
        std::fprintf(stderr, "--fps %d: the frame rate must be a divisor of 48000\n",
                     options.framesPerSecond);
        return 2;
    }

    if (!options.pngPath.empty())
        if (int status = checkViewOptions(options); status != 0) return status;
    if (!options.videoPath.empty())
        if (int status = renderCheckVideoOptions(options); status != 0) return status;

    // The rate values as the player's chooser sets them, handed from here to
    // every step that depends on them.
    applyFrameRate(options.framesPerSecond);
    const FrameRate rate = shellFrameRate();
    fillPhaseIncrementTable();
    const uint64_t budget = options.memoryBudgetMegabytes > 0
                                ? options.memoryBudgetMegabytes * 1024 * 1024
                                : defaultGridMemoryBudget();
    setGridMemoryBudget(frameGrid, budget, rate.samplesPerFrame);

    if (int status = renderCheckSongFitsBudget(options, rate, budget); status != 0) return status;
    if (int status = renderLoadSong(options, rate); status != 0) return status;
    // Whatever could refuse an output is checked before the first is written.
    if (!options.wavPath.empty())
        if (int status = renderCheckWavFits(options, rate); status != 0) return status;
    if (!options.videoPath.empty())
        if (int status = renderCheckVideoFits(options, rate); status != 0) return status;
    if (renderNeedsSynthesis(options))
        if (int status = renderSynthesize(options, rate); status != 0) return status;

    platformHoldStopRequests();
    const int status = writeOutputs(options, rate);
    platformReleaseStopRequests();
    return status;
}
