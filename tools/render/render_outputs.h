// The renderer's steps after the command line, one file each, called by
// render_main.cpp in this order: loading (render_load.cpp), synthesis
// (render_synth.cpp), then the outputs: the grid (render_grid.cpp), the WAV
// (render_wav.cpp), the picture (render_png.cpp), the video
// (render_video.cpp) and the statistics (render_stats.cpp). What more than
// one of them needs lives in render_shared.h; none calls another.
//
// The steps that depend on the frame rate are handed it (`rate`, as
// frameRateFor makes it from --fps). Each returns 0, or the exit status after
// printing a message: 1 when an
// output could not be written or a stop request came (no partial file is
// left), 2 when the input or an option was refused. Every refusal (2) comes
// before the first output is written, so a refused run leaves nothing.
#pragma once

#include <cstdint>

#include "synth/frame_rate.h"
#include "tools/render/render_options.h"

// ---- Loading --------------------------------------------------------------

// At frame rates above 60 the song is measured first and refused when the
// grid and samples would not fit `budgetBytes`.
int renderCheckSongFitsBudget(const RenderOptions& options, FrameRate rate, uint64_t budgetBytes);

// Opens the song and loads it with the player's reader and deposit.
int renderLoadSong(const RenderOptions& options, FrameRate rate);

// ---- Feasibility, before any output is written ------------------------------

// The song's samples fit one WAV file (about 12.4 hours); checked after
// loading, before the synthesis allocates them.
int renderCheckWavFits(const RenderOptions& options, FrameRate rate);

// The same for the video's sound track.
int renderCheckVideoFits(const RenderOptions& options, FrameRate rate);

// ---- Synthesis --------------------------------------------------------------

// True when the outputs need the song synthesized (the WAV, the statistics'
// sample count, the video's sound track).
bool renderNeedsSynthesis(const RenderOptions& options);

// Runs the second loading phase with a progress bar.
int renderSynthesize(const RenderOptions& options, FrameRate rate);

// ---- Outputs ----------------------------------------------------------------

// Called while stop requests are held (render_shared.h).
int renderWriteGrid(const RenderOptions& options);
int renderWriteWav(const RenderOptions& options);
int renderWritePng(const RenderOptions& options, FrameRate rate);

// Checks the video options (also --lang and --vscale) and that ffmpeg can be
// started, before any work is done.
int renderCheckVideoOptions(const RenderOptions& options);

// Writes the video (every picture of the song and the synthesized sound)
// with ffmpeg; needs the song synthesized.
int renderWriteVideo(const RenderOptions& options, FrameRate rate);

// Prints the statistics as one JSON object on stdout.
void renderPrintStats(const RenderOptions& options, FrameRate rate);
