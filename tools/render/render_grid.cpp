// Grid output of the renderer: the frame grid as text, one line per row:
// index, tick, tempo, running note total, then the nonzero cells as
// bin:value (%.9g) in ascending bin order; fields separated by tabs, cells
// by spaces. Main thread; reads frameGrid. A stop request ends the writing
// at the next row (render_shared.h).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/stop_requests.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"
#include "tools/render/render_outputs.h"
#include "tools/render/render_shared.h"

int renderWriteGrid(const RenderOptions& options) {
    const std::string& path = options.gridPath;
    if (stopRequested(path)) return 1;
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "%s: cannot create: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    bool failed = false;
    const size_t rowCount = frameGrid.rows.size();
    for (size_t r = 0; r < rowCount && !failed; ++r) {
        if (platformStopRequest() != 0) break;
        const GridRow& row = frameGrid.rows[r];
        std::fprintf(out, "%zu\t%llu\t%u\t%llu\t", r,
                     static_cast<unsigned long long>(row.tickPosition), row.tempo,
                     static_cast<unsigned long long>(row.noteCount));
        bool firstCell = true;
        for (uint32_t b = 0; b < BIN_COUNT; ++b) {
            if (row.amplitude[b] == 0.0f) continue;
            std::fprintf(out, firstCell ? "%u:%.9g" : " %u:%.9g", b,
                         static_cast<double>(row.amplitude[b]));
            firstCell = false;
        }
        if (std::fputc('\n', out) == EOF) failed = true;
    }
    if (std::ferror(out)) failed = true;
    if (std::fclose(out) != 0) failed = true;
    if (stopRequested(path)) {  // also a write that the request interrupted
        removePartialFile(path);
        return 1;
    }
    if (failed) {
        std::fprintf(stderr, "%s: write failed: %s\n", path.c_str(), std::strerror(errno));
        removePartialFile(path);
        return 1;
    }
    return 0;
}
