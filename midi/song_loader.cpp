// The first loading phase's two ways of running the reader: the load (notes
// deposited, counters published for the loading screen, then the row timing
// and note-total passes) and the measuring pass (notes only counted for the
// rows they would need); each over a mapped file, bytes in memory or a
// buffered stream, on one thread or in parallel.
//
// Main thread, first loading phase. The file is read once, front to back;
// tracks are not merged by time: each track chunk is walked by itself with its
// own channel state and note slots, and notes of all tracks meet only in the
// frame grid. Tempo changes come from the first track chunk only.
#include "midi/song_loader.h"

#include <algorithm>
#include <thread>

#include "midi/byte_cursor.h"
#include "midi/chunk_loop.h"
#include "midi/note_scheduler.h"
#include "midi/parallel_loader.h"
#include "midi/song_info.h"
#include "midi/tempo_map.h"
#include "platform/mapped_file.h"
#include "shell/shell_state.h"
#include "synth/frame_grid.h"

namespace {

// Smaller files are read on one thread, where starting the threads costs
// more than they save. Measured with bench_first_phase (BM_FirstPhaseSmall):
// the two take the same time at about 1.1 MB at 60 frames per second and at
// about 100 KB at 1000 (where every note covers many more frames to
// deposit); the bound falls with the rate between those.
constexpr uint64_t PARALLEL_MIN_BYTES = 1 << 20;       // at 60 frames per second and below
constexpr uint64_t PARALLEL_MIN_BYTES_FLOOR = 96 << 10;  // at high rates

LoadResult runMeasure(Loader& loader, const uint8_t* bytes, uint64_t fileSize,
                      const FrameRate& rate, uint64_t& rowsNeeded, const LoadSettings& settings) {
    loader.fileSize = fileSize;
    loader.rate = rate;
    initTempoList(loader.tempo);
    MeasureSink sink;
    const int32_t threads =
        bytes != nullptr ? loadingThreadsFor(settings, fileSize, rate.framesPerSecond) : 1;
    if (threads > 1)
        measureChunksInParallel(loader, bytes, threads, settings, sink);
    else
        readChunks(loader, sink);
    rowsNeeded = sink.rowsNeeded;
    return loader.result;
}

LoadResult runLoad(Loader& loader, const uint8_t* bytes, uint64_t fileSize,
                   const FrameRate& rate, FrameGrid& grid, SongInfo& info,
                   const LoadSettings& settings) {
    loader.fileSize = fileSize;
    loader.rate = rate;
    loader.grid = &grid;
    initTempoList(loader.tempo);
    shell.notesProcessed.store(0, std::memory_order_relaxed);
    shell.progressCount.store(0, std::memory_order_relaxed);
    info.division = 0;

    DepositSink sink{grid, rate.decayPerFrame};
    const int32_t threads =
        bytes != nullptr ? loadingThreadsFor(settings, fileSize, rate.framesPerSecond) : 1;
    const bool completed = threads > 1
                               ? readChunksInParallel(loader, bytes, threads, settings, sink)
                               : readChunks(loader, sink);
    info.division = loader.division;

    if (!completed) {
        // Abandoned: the progress counter shows the offending status byte.
        shell.progressCount.store(loader.result.statusByte, std::memory_order_relaxed);
        return loader.result;
    }
    info.songEndTick =
        runRowTimingPass(grid, loader.tempo, loader.division, rate.framesPerSecond);
    loader.tempo = {};
    info.gridPeak = runNoteTotalPass(grid);
    return loader.result;
}

// The file's bytes for the reader: mapped when the platform can, otherwise
// read through the stream by a buffered cursor.
struct FileBytes {
    MappedFile mapped;
    BufferedFile buffered;
};

const uint8_t* openFileBytes(FileBytes& file, Loader& loader, std::FILE* stream,
                             uint64_t fileSize) {
    if (platformMapFile(stream, fileSize, file.mapped)) {
        openMemoryCursor(loader.in, file.mapped.bytes, file.mapped.size);
        return file.mapped.bytes;
    }
    openFileCursor(loader.in, file.buffered, stream);
    return nullptr;
}

}  // namespace

int32_t loadingThreadsFor(const LoadSettings& settings, uint64_t fileSize,
                          int32_t framesPerSecond) {
    int32_t threads = settings.threads;
    if (threads <= 0) threads = static_cast<int32_t>(std::thread::hardware_concurrency());
    if (threads < 1) threads = 1;
    // 1 MB x 60 / fps (floor), within the floor and 1 MB.
    const uint64_t rate = framesPerSecond > 60 ? static_cast<uint64_t>(framesPerSecond) : 60;
    const uint64_t minimum = std::max(PARALLEL_MIN_BYTES * 60 / rate, PARALLEL_MIN_BYTES_FLOOR);
    if (!settings.parallelAlways && fileSize < minimum) threads = 1;
    return threads;
}

LoadResult readSong(std::FILE* stream, uint64_t fileSize, const FrameRate& rate, FrameGrid& grid,
                    SongInfo& info, const LoadSettings& settings) {
    Loader loader;
    FileBytes file;
    const uint8_t* bytes = openFileBytes(file, loader, stream, fileSize);
    // The stream is closed after the last chunk, also when the load is
    // abandoned (the program ends then anyway).
    const LoadResult result = runLoad(loader, bytes, fileSize, rate, grid, info, settings);
    platformUnmapFile(file.mapped);
    std::fclose(stream);
    return result;
}

LoadResult measureSong(std::FILE* stream, uint64_t fileSize, const FrameRate& rate,
                       uint64_t& rowsNeeded, const LoadSettings& settings) {
    Loader loader;
    FileBytes file;
    const uint8_t* bytes = openFileBytes(file, loader, stream, fileSize);
    const LoadResult result = runMeasure(loader, bytes, fileSize, rate, rowsNeeded, settings);
    platformUnmapFile(file.mapped);
    std::fclose(stream);
    return result;
}

LoadResult readSongFromMemory(const uint8_t* data, uint64_t size, const FrameRate& rate,
                              FrameGrid& grid, SongInfo& info, const LoadSettings& settings) {
    Loader loader;
    openMemoryCursor(loader.in, data, size);
    return runLoad(loader, data, size, rate, grid, info, settings);
}

LoadResult measureSongFromMemory(const uint8_t* data, uint64_t size, const FrameRate& rate,
                                 uint64_t& rowsNeeded, const LoadSettings& settings) {
    Loader loader;
    openMemoryCursor(loader.in, data, size);
    return runMeasure(loader, data, size, rate, rowsNeeded, settings);
}
