// Loading for the renderer: the song opened and read with exactly the code
// the player uses (reader, tempo map, scheduler, deposit, row passes), with
// a progress bar; at high frame rates the song is measured first and refused
// when it would not fit the memory budget. Main thread; fills frameGrid, the
// song record and the shell's loading counters.
#include <cerrno>
#include <cstdio>
#include <string>

#include "midi/song_info.h"
#include "midi/song_loader.h"
#include "platform/song_file.h"
#include "shell/shell_state.h"
#include "shell/song_messages.h"
#include "synth/frame_grid.h"
#include "tools/render/progress.h"
#include "tools/render/render_outputs.h"

namespace {

// Opens the song for reading; false after a message when it cannot be read.
bool openSong(const char* path, SongFile& file) {
    const SongFileStatus status = platformOpenSongFile(path, file);
    if (status == SongFileStatus::opened) return true;
    const int error = errno;
    std::fprintf(stderr, "%s\n", cannotOpenMessage(path, status, error).c_str());
    return false;
}

// The message for a refused load (status 2).
void printRefused(const char* path, const LoadResult& result) {
    std::fprintf(stderr, "%s\n", refusedSongMessage(path, result).c_str());
}

double gigabytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0); }

}  // namespace

// At high frame rates every grid row is a large share of the song's memory
// (about 1 KB per sample at 48000 frames per second), so the song is measured
// first and refused before anything is allocated when it would not fit.
int renderCheckSongFitsBudget(const RenderOptions& options, FrameRate rate, uint64_t budget) {
    if (rate.framesPerSecond <= 60) return 0;  // at most 4 KB per frame: the per-note guard suffices
    const char* path = options.songPath.c_str();
    SongFile file;
    if (!openSong(path, file)) return 2;
    uint64_t rows = 0;
    LoadSettings settings;
    settings.threads = options.threads;
    const LoadResult result =
        measureSong(SongBytes{&file, nullptr, file.size}, rate, settings, rows);
    platformCloseSongFile(file);
    if (result.outcome != LoadOutcome::completed) {
        printRefused(path, result);
        return 2;
    }
    const uint64_t perRow = bytesPerGridRow(rate.samplesPerFrame);
    const uint64_t needed = (rows + 1) * perRow;  // the rows and the trailing sample block
    if (needed <= budget) return 0;
    std::fprintf(stderr,
                 "%s: needs %.2f GiB of memory at %d frames per second (%llu frames of %llu "
                 "bytes each, grid and samples), more than the budget of %.2f GiB; "
                 "choose a lower --fps\n",
                 path, gigabytes(needed), rate.framesPerSecond,
                 static_cast<unsigned long long>(rows + 1), static_cast<unsigned long long>(perRow),
                 gigabytes(budget));
    return 2;
}

int renderLoadSong(const RenderOptions& options, FrameRate rate) {
    const char* path = options.songPath.c_str();
    SongFile file;
    if (!openSong(path, file)) return 2;
    shell.fileSize.store(file.size, std::memory_order_relaxed);

    ProgressBar bar;
    bar.label = "reading";
    bar.done = &shell.progressCount;
    bar.total = file.size;
    bar.unit = "bytes";
    startProgress(bar, !options.quiet);
    LoadSettings settings;
    settings.threads = options.threads;
    const LoadResult result =
        readSong(SongBytes{&file, nullptr, file.size}, rate, settings, frameGrid, song,
                 LoadCounters{&shell.progressCount, &shell.notesProcessed});
    stopProgress(bar);
    platformCloseSongFile(file);

    if (result.outcome != LoadOutcome::completed) {
        printRefused(path, result);
        return 2;
    }
    // What the reader forgave, once, as the player says it (also with
    // --quiet, which silences only the progress bars).
    for (const std::string& line : songDamageWarnings(path, result.damage))
        std::fprintf(stderr, "%s\n", line.c_str());
    if (frameGrid.refusedPastLimit > 0)
        std::fprintf(stderr,
                     "%s: warning: %llu notes refused: they end too far into the song for "
                     "the memory budget at %d frames per second\n",
                     path, static_cast<unsigned long long>(frameGrid.refusedPastLimit),
                     rate.framesPerSecond);
    return 0;
}
