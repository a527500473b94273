// Synthesis for the renderer: the second loading phase with the same code
// the player runs (its workers are the synthesizer's own), with a progress
// bar on its own small thread. Main thread; fills songSamples.
#include "shell/shell_state.h"
#include "synth/frame_grid.h"
#include "synth/synthesizer.h"
#include "tools/render/progress.h"
#include "tools/render/render_outputs.h"

bool renderNeedsSynthesis(const RenderOptions& options) {
    return !options.wavPath.empty() || options.stats || !options.videoPath.empty();
}

int renderSynthesize(const RenderOptions& options, FrameRate rate) {
    ProgressBar bar;
    bar.label = "synthesis";
    bar.done = &shell.progressCount;
    bar.total = frameGrid.rows.size();
    bar.unit = "frames";
    // The counter still holds the bytes read; start the bar from zero.
    shell.progressCount.store(0, std::memory_order_relaxed);
    startProgress(bar, !options.quiet);
    runSynthesisPhase(rate, options.threads);
    stopProgress(bar);
    return 0;
}
