// The first loading phase's two ways of running the reader: the load (notes
// deposited, counters published for the loading screen, then the row timing
// and note-total passes) and the measuring pass (notes only counted for the
// rows they would need); each over a song file or bytes in memory, on one
// thread or in parallel, read again as the file now is when it changed under
// the reading.
//
// Main thread, first loading phase. The file is read once, front to back;
// tracks are not merged by time: each track chunk is walked by itself with its
// own channel state and note slots, and notes of all tracks meet only in the
// frame grid. Tempo changes come from the first track chunk only.
#include "midi/song_loader.h"

#include <algorithm>

#include "midi/byte_cursor.h"
#include "midi/chunk_loop.h"
#include "midi/load_plan.h"
#include "midi/note_scheduler.h"
#include "midi/parallel_loader.h"
#include "midi/tempo_map.h"

namespace {

// Readings of a file whose bytes keep running out before its size, at most.
constexpr int32_t MOST_READINGS = 4;

void startLoader(Loader& loader, const SongBytes& bytes, const FrameRate& rate) {
    loader = Loader{};
    loader.fileSize = bytes.size;
    loader.framesPerSecond = rate.framesPerSecond;
    initTempoList(loader.tempo);
    openSongCursor(loader.in, loader.window, bytes, 0, READ_BLOCK_BYTES);
}

// A file read to its end without a header chunk or a track chunk anywhere.
bool isNoMidiFile(const Loader& loader) { return !loader.headerSeen && loader.tracksDone == 0; }

void emptyGrid(FrameGrid& grid) {
    grid.rows.clear();
    grid.refusedPastLimit = 0;
}

// One reading of the file; `shortAt` tells where its bytes ran out early
// (UINT64_MAX: they did not).
struct Reading {
    LoadResult result;
    uint64_t shortAt = UINT64_MAX;
};

Reading loadOnce(const SongBytes& bytes, const FrameRate& rate, const LoadSettings& settings,
                 FrameGrid& grid, SongInfo& song, const LoadCounters& counters) {
    Loader loader;
    DepositSink sink{grid, rate.decayPerFrame, grid.rowLimit, counters};
    const int32_t threads = loadingThreadsFor(settings, bytes.size, rate.framesPerSecond);
    bool completed = true;
    Reading reading;
    uint32_t lastTrack = UINT32_MAX;
    bool oneThread = threads <= 1;
    for (;;) {
        startLoader(loader, bytes, rate);
        emptyGrid(grid);
        sink.deposited = 0;
        counters.bytesRead->store(0, std::memory_order_relaxed);
        counters.notesDeposited->store(0, std::memory_order_relaxed);
        if (oneThread) {
            completed = readChunks(loader, sink);
            reading.shortAt = loader.window.shortAt;
            break;
        }
        const ParallelRead read =
            readChunksInParallel(loader, bytes, threads, settings, lastTrack, sink);
        completed = read.completed;
        reading.shortAt = read.shortAt;
        if (read.shortAt != UINT64_MAX) break;
        if (read.oneThread) {
            oneThread = true;
        } else if (read.readAgain) {
            lastTrack = read.lastTrack;
        } else {
            break;
        }
    }
    reading.result = loader.result;
    if (reading.shortAt != UINT64_MAX) return reading;
    if (completed && isNoMidiFile(loader)) {
        reading.result.outcome = LoadOutcome::notMidi;
        return reading;
    }
    song.division = loader.division;
    if (!completed) {
        // Abandoned: the progress counter shows the offending status byte.
        counters.bytesRead->store(loader.result.statusByte, std::memory_order_relaxed);
        return reading;
    }
    song.songEndTick = runRowTimingPass(loader.tempo, loader.division, rate.framesPerSecond, grid);
    song.gridPeak = runNoteTotalPass(grid);
    return reading;
}

Reading measureOnce(const SongBytes& bytes, const FrameRate& rate, const LoadSettings& settings,
                    uint64_t& rowsNeeded) {
    Loader loader;
    startLoader(loader, bytes, rate);
    MeasureSink sink;
    const int32_t threads = loadingThreadsFor(settings, bytes.size, rate.framesPerSecond);
    Reading reading;
    if (threads > 1) {
        reading.shortAt = measureChunksInParallel(loader, bytes, threads, settings, sink).shortAt;
    } else {
        readChunks(loader, sink);
        reading.shortAt = loader.window.shortAt;
    }
    rowsNeeded = sink.rowsNeeded;
    reading.result = loader.result;
    if (reading.result.outcome == LoadOutcome::completed && isNoMidiFile(loader))
        reading.result.outcome = LoadOutcome::notMidi;
    return reading;
}

// Reads `bytes` with `once` until a reading finds all the bytes it asked
// for: after a reading whose bytes ran out early, the next one reads the file
// to where its bytes now end.
template <typename Once>
LoadResult readUntilWhole(const SongBytes& bytes, Once once) {
    SongBytes attempt = bytes;
    for (int32_t readings = 1;; ++readings) {
        const Reading reading = once(attempt);
        if (reading.shortAt == UINT64_MAX) return reading.result;
        if (readings == MOST_READINGS || bytes.file == nullptr) break;
        attempt.size = std::min(reading.shortAt, platformSongFileSizeNow(*bytes.file));
    }
    LoadResult unreadable;
    unreadable.outcome = LoadOutcome::unreadable;
    return unreadable;
}

}  // namespace

LoadResult readSong(const SongBytes& bytes, const FrameRate& rate, const LoadSettings& settings,
                    FrameGrid& grid, SongInfo& song, const LoadCounters& counters) {
    song.division = 0;
    const LoadResult result = readUntilWhole(bytes, [&](const SongBytes& attempt) {
        return loadOnce(attempt, rate, settings, grid, song, counters);
    });
    if (result.outcome == LoadOutcome::unreadable) emptyGrid(grid);
    return result;
}

LoadResult measureSong(const SongBytes& bytes, const FrameRate& rate, const LoadSettings& settings,
                       uint64_t& rowsNeeded) {
    return readUntilWhole(bytes, [&](const SongBytes& attempt) {
        return measureOnce(attempt, rate, settings, rowsNeeded);
    });
}
