// The statistics overlay of the main view: up to eleven lines of running
// statistics over the top left of the grid picture, drawn shaded so that the
// picture stays visible at half brightness behind the glyph cells.
//
// Main thread only, as the last step of drawMainView (the renderer's video
// draws on several threads, each into its own buffer, while none of this
// changes). Reads the frame grid, song (division, songEndTick), shell
// (notesProcessed, verticalScale, paused) and currentStringSet; the frame
// rate and the measured rates come in as values.
#pragma once

#include <cstdint>
#include <vector>

#include "display/frame_buffer.h"
#include "synth/frame_rate.h"

inline constexpr uint32_t OVERLAY_MAX_LINES = 11;

// The measured rates the overlay shows, in hundredths (6000 = 60.00 per
// second).
struct MeasuredRates {
    uint32_t audio = 0;  // audio callbacks per second
    uint32_t image = 0;  // pictures per second
};

// The overlay's lines for frame `a` of a song played at `rate`, in order:
// notes, notes per second, frame, audio rate, image rate (each measured one
// over the nominal rate.framesPerSecond), polyphony, PPQ / tempo, ticks,
// beats per minute, vertical scale and, while paused, the start prompt.
std::vector<WideText> buildStatisticsLines(int32_t a, FrameRate rate, MeasuredRates measured);

// Builds the lines and draws them shaded from the buffer's textTop down, into
// frameBuffer or into `target`.
void drawStatisticsOverlay(int32_t a, FrameRate rate, MeasuredRates measured);
void drawStatisticsOverlay(FrameBuffer& target, int32_t a, FrameRate rate,
                           MeasuredRates measured);
