// Picture output of the offline renderer: the main view at one frame, as PNG.
//
// Runs on the renderer's main thread after the song is loaded. Sets up the
// display state the player would have at that frame (render_shared.h),
// draws with the player's own drawMainView and writes the frame buffer with
// the PNG codec (tools/png/).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "display/frame_buffer.h"
#include "display/main_view.h"
#include "synth/build_constants.h"
#include "tools/png/png_file.h"
#include "tools/render/render_outputs.h"
#include "tools/render/render_shared.h"

int renderWritePng(const RenderOptions& options, FrameRate rate) {
    const std::string& path = options.pngPath;
    if (stopRequested(path)) return 1;
    prepareViewState(options, rate, options.paused);
    drawMainView(options.frame, STEPS_PER_OCTAVE, rate);
    const PngResult result = writePngFile(path.c_str(), frameBuffer.pixels.data(),
                                          frameBuffer.width, frameBuffer.height);
    if (result == PngResult::ok) {
        if (!stopRequested(path)) return 0;
        removePartialFile(path);
        return 1;
    }
    if (result == PngResult::cannotCreate) {
        std::fprintf(stderr, "%s: cannot create: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    const char* why = result == PngResult::writeFailed ? std::strerror(errno) : pngResultText(result);
    std::fprintf(stderr, "%s: writing the PNG failed: %s\n", path.c_str(), why);
    removePartialFile(path);
    return 1;
}
