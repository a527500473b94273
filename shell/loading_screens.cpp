// The loading screens of the two loading phases.
//
// Audio device thread (inside the audio callback), the frame buffer's only
// drawer while loadingPhase is 1 or 2. The texts are rebuilt at every call
// into lines this file keeps, so that once their capacity has grown to fit
// (within the first few pictures) the audio thread allocates nothing; no
// content carries over from one call to the next.
#include "shell/loading_screens.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "display/frame_buffer.h"
#include "display/number_format.h"
#include "display/string_sets.h"
#include "shell/shell_state.h"
#include "synth/frame_grid.h"

namespace {

WideText screenLines[3];

void clearFrameBuffer() { std::fill(frameBuffer.pixels.begin(), frameBuffer.pixels.end(), 0u); }

}  // namespace

void drawFirstPhaseScreen() {
    const StringSet& texts = *currentStringSet;
    const uint64_t progress = shell.progressCount.load(std::memory_order_relaxed);
    const uint64_t fileSize = shell.fileSize.load(std::memory_order_relaxed);
    const uint64_t notes = shell.notesProcessed.load(std::memory_order_relaxed);

    clearFrameBuffer();
    WideText* lines = screenLines;
    lines[0] = texts.firstPhaseTitle;  // copy assignment reuses the capacity
    clear(lines[1]);
    appendUnsigned64(lines[1], progress);
    append(lines[1], separatorText);
    appendUnsigned64(lines[1], fileSize);
    append(lines[1], texts.bytesLoadedSuffix);
    clear(lines[2]);
    appendUnsigned64(lines[2], notes);
    append(lines[2], texts.noteEventsSuffix);
    drawTextLines(std::span<const WideText>(lines, 3));
}

void drawSecondPhaseScreen() {
    const StringSet& texts = *currentStringSet;
    const uint64_t progress = shell.progressCount.load(std::memory_order_relaxed);
    const uint32_t rowCount = static_cast<uint32_t>(frameGrid.rows.size());  // below 2^31

    clearFrameBuffer();
    WideText* lines = screenLines;
    lines[0] = texts.secondPhaseTitle;
    clear(lines[1]);
    appendUnsigned64(lines[1], progress);
    append(lines[1], separatorText);
    appendUnsigned(lines[1], rowCount);
    append(lines[1], texts.framesSynthesizedSuffix);
    drawTextLines(std::span<const WideText>(lines, 2));
}

void drawLoadingScreen(uint8_t phase) {
    if (phase == 1)
        drawFirstPhaseScreen();
    else
        drawSecondPhaseScreen();
}
