// What more than one of the renderer's outputs needs: removing a partly
// written file, the stop requests that end a run while it writes, and the
// display state the player has while it shows the song (the picture and the
// video draw with it). Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "synth/frame_rate.h"
#include "tools/render/render_options.h"

// Removes a partly written output, but only a regular file: a device or pipe
// named as the output (/dev/full, /dev/stdout) must survive a failed write.
void removePartialFile(const std::string& path);

// The outputs are written while stop requests are held (SIGINT, SIGTERM,
// SIGHUP; platform/stop_requests.h): a request that comes while an output is
// being written, from its creation to its close, removes that output and ends
// the run with status 1, as does one that comes between two outputs.
// True after the message "PATH: interrupted by signal N" when one has come.
bool stopRequested(const std::string& path);

// The samples the loaded song will have once synthesized at `rate`: (rows +
// 1) * samplesPerFrame, known before the synthesis allocates them.
uint64_t songSampleCount(FrameRate rate);

// Checks --lang and --vscale for the outputs that draw. 0, or 2 after a
// message.
int checkViewOptions(const RenderOptions& options);

// Sets up the display state the player has while it shows the song: frame
// buffer, intensity table, the --lang string set, --vscale, the paused flag
// and both rate meters at the nominal rate, rate.framesPerSecond. The options
// must have passed checkViewOptions.
void prepareViewState(const RenderOptions& options, FrameRate rate, bool paused);
