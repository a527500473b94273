// The main view: the scrolling frame grid, the three-band keyboard and, on
// top, the statistics overlay.
//
// drawMainView redraws every pixel of the frame buffer, so nothing needs
// clearing. Layout, rows from the top:
//   0..659    the grid: frame a + floor((659 - r) / verticalScale) in row r,
//             so the current frame sits right above the keyboard and later
//             frames are higher up;
//   660..679  band 1, one key per bin (5 pixels each);
//   680..699  band 2, one key per equal-tempered semitone;
//   700..719  band 3, one key per natural note.
// The keyboard always shows frame a.
//
// Main thread only (the playback loop), and the renderer's video threads,
// each drawing into a buffer of its own. Reads frameGrid, song.gridPeak,
// shell.verticalScale and intensityTable, none of which change during
// playback or the video, and writes frameBuffer (or the buffer it is given).
#pragma once

#include <cstdint>

#include "display/frame_buffer.h"
#include "synth/frame_rate.h"

inline constexpr uint32_t GRID_HEIGHT = 660;     // rows of the grid picture
inline constexpr uint32_t KEYBOARD_HEIGHT = 60;  // three bands
inline constexpr uint32_t BAND_HEIGHT = 20;      // rows per keyboard band

// Key class of key (bin) index k: 0 natural, 1 black, 2 the third kind (grey
// in band 1), from KEY_CLASSES[k mod STEPS_PER_OCTAVE].
uint32_t keyClass(uint32_t key);

// Key index under pixel column x of band 2 (semitones) and band 3 (naturals).
// May be BIN_COUNT or more at the right edge; such a key is never lit.
int32_t semitoneBandKey(int32_t x);
int32_t naturalBandKey(int32_t x);

// Draws the complete picture of frame `a` (playFrame as the caller read it;
// may be negative or past the last row) of a song played at `rate` (the
// overlay's nominal rates) into frameBuffer, or into `target` (sized by
// initFrameBuffer's rule, FRAME_WIDTH x FRAME_HEIGHT; anything smaller is
// left alone). `stepsPerOctave` is the build's own STEPS_PER_OCTAVE; the
// key-class table is always the build's own.
void drawMainView(int32_t a, uint32_t stepsPerOctave, FrameRate rate);
void drawMainView(FrameBuffer& target, int32_t a, uint32_t stepsPerOctave, FrameRate rate);
