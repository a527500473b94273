// The renderer's command line: the options read into a RenderOptions record,
// with CLI11. The same for both builds: what the texts and bounds say of the
// build (steps per octave, picture size, version) comes in as a record, so
// this file is compiled once for both renderers. Main thread.
#pragma once

#include <cstdint>

#include "tools/render/render_options.h"

// What the command line says of the build it belongs to.
struct RenderBuild {
    uint32_t stepsPerOctave = 0;
    uint32_t frameWidth = 0;  // the player's picture, the video's default size
    uint32_t frameHeight = 0;
    int32_t sampleRate = 0;   // the bound of --video-fps
    const char* version = "";
};

// Reads the options. Returns -1 when the run goes on, 0 after --help or
// --version (printed), 2 after a bad option (refused with the parser's
// message).
int readRenderCommandLine(int argc, char** argv, const RenderBuild& build, RenderOptions& options);
