// quilvane-render-19 / quilvane-render-24: the offline renderer.
//
// Loads a song with exactly the code the player uses (same rate formulas,
// same reader, same deposit and passes), then reports on it or writes it out:
// statistics as JSON, the grid as text, the synthesized song as WAV, the
// picture of one frame as PNG, or pictures and sound together as a video
// (through ffmpeg). Single-threaded apart from the progress bar and the
// synthesis workers; there is no window, no sound device and no tick.
//
// Exit status: 0 success; 1 an output could not be written; 2 the input was
// refused (bad option, unreadable file, unsupported MIDI data).
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "midi/song_info.h"
#include "midi/song_loader.h"
#include "shell/shell_state.h"
#include "synth/frame_grid.h"
#include "synth/oscillator_table.h"
#include "tools/render/progress.h"
#include "tools/render/render_outputs.h"

namespace {

// Prints `value` with 9 significant digits, or null for an empty grid.
std::string peakJson(bool empty, float peak) {
    if (empty) return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(peak));
    return text;
}

void printStats(const RenderOptions& options) {
    const bool empty = frameGrid.rows.empty();
    std::printf(
        "{\"division\":%u,\"rows\":%llu,\"notes\":%llu,\"endTick\":%llu,"
        "\"gridPeak\":%s,\"framesPerSecond\":%d,\"samplesPerFrame\":%d,"
        "\"refusedNotes\":%llu%s}\n",
        static_cast<unsigned>(song.division),
        static_cast<unsigned long long>(frameGrid.rows.size()),
        static_cast<unsigned long long>(shell.notesProcessed.load()),
        static_cast<unsigned long long>(song.songEndTick),
        peakJson(empty, song.gridPeak).c_str(), shell.framesPerSecond,
        shell.samplesPerFrame, static_cast<unsigned long long>(frameGrid.refusedPastLimit),
        renderSynthesisStats(options).c_str());
}

// One line per row: index, tick, tempo, running note total, then the nonzero
// cells as bin:value in ascending bin order, tab-separated fields.
int writeGridText(const std::string& path) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "%s: cannot create: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    bool failed = false;
    const size_t rowCount = frameGrid.rows.size();
    for (size_t r = 0; r < rowCount && !failed; ++r) {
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
    if (failed) {
        std::fprintf(stderr, "%s: write failed: %s\n", path.c_str(), std::strerror(errno));
        removePartialFile(path);
        return 1;
    }
    return 0;
}

bool isDivisorRate(int32_t fps) { return fps >= 1 && fps <= SAMPLE_RATE && SAMPLE_RATE % fps == 0; }

// Opens the song for reading; null after a message when it cannot be read.
std::FILE* openSong(const char* path, uint64_t& size) {
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr) {
        std::fprintf(stderr, "%s: cannot open: %s\n", path, std::strerror(errno));
        return nullptr;
    }
    struct stat info;
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "%s: not a regular file\n", path);
        std::fclose(stream);
        return nullptr;
    }
    size = static_cast<uint64_t>(info.st_size);
    return stream;
}

void printUnsupported(const char* path, const LoadResult& result) {
    if (result.statusByte == 0)
        std::fprintf(stderr, "%s: a data byte before any status byte at byte %llu\n", path,
                     static_cast<unsigned long long>(result.byteOffset));
    else
        std::fprintf(stderr, "%s: unsupported MIDI status byte 0x%02X at byte %llu\n", path,
                     result.statusByte, static_cast<unsigned long long>(result.byteOffset));
}

double gigabytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0); }

// At high frame rates every grid row is a large share of the song's memory
// (about 1 KB per sample at 48000 frames per second), so the song is measured
// first and refused before anything is allocated when it would not fit.
// Returns 0 or the exit status after a message.
int checkSongFitsBudget(const RenderOptions& options, uint64_t budget) {
    if (shell.framesPerSecond <= 60) return 0;  // at most 4 KB per frame: the per-note guard suffices
    const char* path = options.songPath.c_str();
    uint64_t size = 0;
    std::FILE* stream = openSong(path, size);
    if (stream == nullptr) return 2;
    uint64_t rows = 0;
    const LoadResult result = measureSong(stream, size, rows, LoadSettings{options.threads});
    if (result.outcome == LoadOutcome::unsupportedStatus) {
        printUnsupported(path, result);
        return 2;
    }
    const uint64_t perRow = bytesPerGridRow(shell.samplesPerFrame);
    const uint64_t needed = (rows + 1) * perRow;  // the rows and the trailing sample block
    if (needed <= budget) return 0;
    std::fprintf(stderr,
                 "%s: needs %.2f GiB of memory at %d frames per second (%llu frames of %llu "
                 "bytes each, grid and samples), more than the budget of %.2f GiB; "
                 "choose a lower --fps\n",
                 path, gigabytes(needed), shell.framesPerSecond,
                 static_cast<unsigned long long>(rows + 1), static_cast<unsigned long long>(perRow),
                 gigabytes(budget));
    return 2;
}

// Opens the song and loads it. Returns 0 or the exit status after a message.
int loadSong(const RenderOptions& options) {
    const char* path = options.songPath.c_str();
    uint64_t size = 0;
    std::FILE* stream = openSong(path, size);
    if (stream == nullptr) return 2;
    shell.fileSize.store(size, std::memory_order_relaxed);

    ProgressBar bar;
    bar.label = "reading";
    bar.done = &shell.progressCount;
    bar.total = size;
    bar.unit = "bytes";
    startProgress(bar, !options.quiet);
    const LoadResult result = readSong(stream, size, LoadSettings{options.threads});
    stopProgress(bar);

    if (result.outcome == LoadOutcome::unsupportedStatus) {
        printUnsupported(path, result);
        return 2;
    }
    if (frameGrid.refusedPastLimit > 0)
        std::fprintf(stderr,
                     "%s: warning: %llu notes refused: they end too far into the song for "
                     "the memory budget at %d frames per second\n",
                     path, static_cast<unsigned long long>(frameGrid.refusedPastLimit),
                     shell.framesPerSecond);
    return 0;
}

}  // namespace

void removePartialFile(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) std::remove(path.c_str());
}

int main(int argc, char** argv) {
    RenderOptions options;
    CLI::App app{"Renders a Standard MIDI File offline with the Quilvane engine (" +
                 std::to_string(STEPS_PER_OCTAVE) + " steps per octave)."};
    app.add_option("song", options.songPath, "the MIDI file")->required();
    app.add_option("--fps", options.framesPerSecond,
                   "audio frames per second, a divisor of 48000 (default 60)");
    app.add_flag("--stats", options.stats, "print statistics as one JSON object");
    app.add_option("--grid", options.gridPath, "write the frame grid as text to FILE");
    app.add_option("-o,--wav", options.wavPath, "write the synthesized song as WAV to FILE");
    app.add_option("--png", options.pngPath, "write the picture at --frame as PNG to FILE");
    app.add_option("--frame", options.frame, "playFrame of the picture (default 0)");
    app.add_option("--vscale", options.verticalScale, "vertical scale of the picture, 1..10")
        ->check(CLI::Range(1, 10));
    app.add_option("--lang", options.language, "interface language of the picture")
        ->check(CLI::IsMember({"en", "ru", "fil", "drum", "es"}));
    app.add_flag("--paused", options.paused, "draw the picture with the start prompt");
    app.add_option("--video", options.videoPath,
                   "write every picture of the song and its sound as a video to FILE "
                   "(needs ffmpeg)");
    app.add_option("--video-codec", options.videoCodec,
                   "ffmpeg video encoder (default libx264; ffv1 in .mkv is lossless)");
    app.add_option("--video-fps", options.videoFramesPerSecond,
                   "pictures per second of the video, a divisor of --fps (default: --fps, "
                   "or its largest divisor up to 60)")
        ->check(CLI::Range(1, SAMPLE_RATE));
    app.add_flag("-q,--quiet", options.quiet, "no progress bars");
    app.add_option("--threads", options.threads, "threads for loading and synthesis (default: one per core)")
        ->check(CLI::Range(0, 1024));
    app.add_option("--memory-budget", options.memoryBudgetMegabytes,
                   "memory for the grid and the samples in MiB (default: half of physical memory)")
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 40));
    // Bad options are refused with the parser's message and status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }

    if (!isDivisorRate(options.framesPerSecond)) {
        std::fprintf(stderr, "--fps %d: the frame rate must be a divisor of 48000\n",
                     options.framesPerSecond);
        return 2;
    }

    if (!options.videoPath.empty())
        if (int status = checkVideoOptions(options); status != 0) return status;

    applyFrameRate(options.framesPerSecond);
    fillPhaseIncrementTable();
    const uint64_t budget = options.memoryBudgetMegabytes > 0
                                ? options.memoryBudgetMegabytes * 1024 * 1024
                                : defaultGridMemoryBudget();
    setGridMemoryBudget(budget, shell.samplesPerFrame);

    if (int status = checkSongFitsBudget(options, budget); status != 0) return status;
    if (int status = loadSong(options); status != 0) return status;
    if (renderNeedsSynthesis(options) || !options.videoPath.empty())
        if (int status = renderSynthesize(options); status != 0) return status;

    if (!options.gridPath.empty())
        if (int status = writeGridText(options.gridPath); status != 0) return status;
    if (!options.wavPath.empty())
        if (int status = renderWriteWav(options); status != 0) return status;
    if (!options.pngPath.empty())
        if (int status = renderWritePng(options); status != 0) return status;
    if (!options.videoPath.empty())
        if (int status = renderWriteVideo(options); status != 0) return status;
    if (options.stats) printStats(options);
    return 0;
}
