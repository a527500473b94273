// The renderer's shared helpers (main thread only): removing a partial
// output, reporting a stop request, and the display state for drawing the
// player's pictures. Writes
// the program-wide display state (frame buffer, intensity table, current
// string set, rate meters) and the shell's paused flag and vertical scale.
#include "tools/render/render_shared.h"

#include <cstdio>

#include "display/frame_buffer.h"
#include "display/intensity_table.h"
#include "display/string_sets.h"
#include "platform/file_stamp.h"
#include "platform/stop_requests.h"
#include "shell/shell_state.h"
#include "synth/frame_grid.h"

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

}  // namespace

void removePartialFile(const std::string& path) {
    if (platformFileStamp(path.c_str()).regular) std::remove(path.c_str());
}

bool stopRequested(const std::string& path) {
    const int signal = platformStopRequest();
    if (signal == 0) return false;
    std::fprintf(stderr, "%s: interrupted by signal %d\n", path.c_str(), signal);
    return true;
}

uint64_t songSampleCount(FrameRate rate) {
    return (static_cast<uint64_t>(frameGrid.rows.size()) + 1) *
           static_cast<uint64_t>(rate.samplesPerFrame);
}

int checkViewOptions(const RenderOptions& options) {
    if (stringSetOf(options.language) == nullptr) {
        std::fprintf(stderr, "--lang %s: not one of en, ru, fil, drum, es\n",
                     options.language.c_str());
        return 2;
    }
    if (options.verticalScale < 1 || options.verticalScale > 10) {
        std::fprintf(stderr, "--vscale %d: must be 1 to 10\n", options.verticalScale);
        return 2;
    }
    return 0;
}

void prepareViewState(const RenderOptions& options, FrameRate rate, bool paused) {
    initFrameBuffer();
    buildIntensityTable();
    currentStringSet = stringSetOf(options.language);
    shell.paused.store(paused, std::memory_order_relaxed);
    shell.verticalScale = options.verticalScale;
    // No sound device and no pictures are measured here: show the nominal
    // rate in hundredths (at most 48000 x 100, well within 32 bits).
    const uint32_t nominalRate = static_cast<uint32_t>(rate.framesPerSecond) * 100u;
    shell.audioRate.store(nominalRate, std::memory_order_relaxed);
    shell.imageRate.store(nominalRate, std::memory_order_relaxed);
}
