// Synthesis and WAV output of the renderer (not built yet).
#include <cstdio>

#include "tools/render/render_outputs.h"

bool renderNeedsSynthesis(const RenderOptions& options) { return !options.wavPath.empty(); }

int renderSynthesize(const RenderOptions&) {
    std::fprintf(stderr, "synthesis is not available in this build yet\n");
    return 1;
}

int renderWriteWav(const RenderOptions&) { return 1; }

std::string renderSynthesisStats(const RenderOptions&) { return ""; }
