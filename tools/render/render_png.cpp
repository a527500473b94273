// Picture output of the offline renderer: the main view at one frame, as PNG.
//
// Runs on the renderer's main thread after the song is loaded. Sets up the
// display state the player would have at that frame (frame buffer, intensity
// table, language, paused flag, vertical scale; both rate meters at the
// nominal rate, since no sound device runs), draws with the player's own
// drawMainView and writes the buffer as 8-bit RGB PNG. The same
// set-up serves the video output (prepareViewState).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "display/frame_buffer.h"
#include "display/intensity_table.h"
#include "display/main_view.h"
#include "display/string_sets.h"
#include "shell/pacing.h"
#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "tools/png/png_file.h"
#include "tools/render/render_outputs.h"

namespace {

// The string set of a --lang value, or nullptr.
const StringSet* stringSetOf(const std::string& language) {
    if (language == "en") return &englishTexts;
    if (language == "ru") return &russianTexts;
    if (language == "fil") return &filipinoTexts;
    if (language == "drum") return &drummerTexts;
    if (language == "es") return &spanishTexts;
    return nullptr;
}

// Writes the frame buffer to `path`. On failure prints why, removes what was
// written and returns false.
bool writeFrameBufferPng(const std::string& path) {
    const PngResult result = writePngFile(path.c_str(), frameBuffer.pixels.data(),
                                          frameBuffer.width, frameBuffer.height);
    if (result == PngResult::ok) return true;
    if (result == PngResult::cannotCreate) {
        std::fprintf(stderr, "%s: cannot create: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const char* why = result == PngResult::writeFailed ? std::strerror(errno) : pngResultText(result);
    std::fprintf(stderr, "%s: writing the PNG failed: %s\n", path.c_str(), why);
    removePartialFile(path);
    return false;
}

}  // namespace

int prepareViewState(const RenderOptions& options, bool paused) {
    const StringSet* texts = stringSetOf(options.language);
    if (texts == nullptr) {
        std::fprintf(stderr, "--lang %s: not one of en, ru, fil, drum, es\n",
                     options.language.c_str());
        return 2;
    }
    if (options.verticalScale < 1 || options.verticalScale > 10) {
        std::fprintf(stderr, "--vscale %d: must be 1 to 10\n", options.verticalScale);
        return 2;
    }

    initFrameBuffer();
    buildIntensityTable();
    currentStringSet = texts;
    shell.paused.store(paused, std::memory_order_relaxed);
    shell.verticalScale = options.verticalScale;
    // No sound device and no pictures are measured here: show the nominal
    // rate in hundredths (at most 48000 x 100, well within 32 bits).
    const uint32_t nominalRate = static_cast<uint32_t>(shell.framesPerSecond) * 100u;
    audioRate.store(nominalRate, std::memory_order_relaxed);
    imageRate.store(nominalRate, std::memory_order_relaxed);
    return 0;
}

int renderWritePng(const RenderOptions& options) {
    if (int status = prepareViewState(options, options.paused); status != 0) return status;
    drawMainView(options.frame, STEPS_PER_OCTAVE);
    return writeFrameBufferPng(options.pngPath) ? 0 : 1;
}
