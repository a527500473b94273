// Statistics output of the renderer: one JSON object on stdout with the
// loading figures and, after synthesis, the song's length in samples and
// seconds. Main thread; reads the song record, frameGrid, songSamples and
// the shell's note count; the frame rate comes in as a value.
#include <cstdio>
#include <string>

#include "midi/song_info.h"
#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"
#include "synth/synthesizer.h"
#include "tools/render/render_outputs.h"

namespace {

// Prints `value` with 9 significant digits, or null for an empty grid.
std::string peakJson(bool empty, float peak) {
    if (empty) return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(peak));
    return text;
}

}  // namespace

void renderPrintStats(const RenderOptions&, FrameRate rate) {
    const bool empty = frameGrid.rows.empty();
    std::printf(
        "{\"division\":%u,\"rows\":%llu,\"notes\":%llu,\"endTick\":%llu,"
        "\"gridPeak\":%s,\"framesPerSecond\":%d,\"samplesPerFrame\":%d,"
        "\"refusedNotes\":%llu,\"samples\":%llu,\"seconds\":%.9g}\n",
        static_cast<unsigned>(song.division),
        static_cast<unsigned long long>(frameGrid.rows.size()),
        static_cast<unsigned long long>(shell.notesProcessed.load()),
        static_cast<unsigned long long>(song.songEndTick),
        peakJson(empty, song.gridPeak).c_str(), rate.framesPerSecond, rate.samplesPerFrame,
        static_cast<unsigned long long>(frameGrid.refusedPastLimit),
        static_cast<unsigned long long>(songSamples.size()),
        static_cast<double>(songSamples.size()) / SAMPLE_RATE);
}
