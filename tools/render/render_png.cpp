// Picture output of the renderer (not built yet).
#include <cstdio>

#include "tools/render/render_outputs.h"

int renderWritePng(const RenderOptions&) {
    std::fprintf(stderr, "pictures are not available in this build yet\n");
    return 1;
}
