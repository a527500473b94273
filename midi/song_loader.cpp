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
#include <chrono>
#include <thread>

#include "midi/byte_cursor.h"
#include "midi/chunk_loop.h"
#include "midi/load_sinks.h"
#include "midi/load_plan.h"
#include "midi/note_scheduler.h"
#include "midi/parallel_loader.h"
#include "midi/tempo_map.h"

namespace {

// Readings of a file that keeps changing while it is read, at most.
constexpr int32_t MOST_READINGS = 4;
// Before a file that changed is read again, it must hold still this long,
// and it must do so within the second bound.
constexpr auto STILL_FOR = std::chrono::milliseconds(50);
constexpr auto STILL_WITHIN = std::chrono::milliseconds(1000);

static_assert(TrackEventSink<DepositSink>);
static_assert(TrackEventSink<MeasureSink>);

void startLoader(Loader& loader, const SongBytes& bytes, const FrameRate& rate,
                 const LoadSettings& settings) {
    loader = Loader{};
    loader.tracksDone = settings.tracksBefore;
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

// The size of track from which a load on several threads hands the rest of
// the song to the parallel reader: the plan's, or the first track when the
// parallel reader is forced (tests).
uint64_t handOverFrom(const LoadSettings& settings) {
    return settings.parallelAlways ? 0 : PARALLEL_TRACK_BYTES;
}

// One reading of the file, and whether its bytes held out.
struct Reading {
    LoadResult result;
    InputEnd input = InputEnd::whole;
};

Reading loadOnce(const SongBytes& bytes, const FrameRate& rate, const LoadSettings& settings,
                 FrameGrid& grid, SongInfo& song, const LoadCounters& counters) {
    Loader loader;
    DepositSink sink{grid, rate.decayPerFrame, grid.rowLimit, counters};
    const int32_t threads = loadingThreadsFor(settings, bytes.size, rate.framesPerSecond);
    bool completed = true;
    Reading reading;
    uint64_t lastTrack = UINT64_MAX;
    bool oneThread = threads <= 1;
    for (;;) {
        startLoader(loader, bytes, rate, settings);
        emptyGrid(grid);
        sink.deposited = 0;
        counters.bytesRead->store(0, std::memory_order_relaxed);
        counters.notesDeposited->store(0, std::memory_order_relaxed);
        // The small tracks at the start on this thread; the rest on several
        // from the first large one on, if there is one.
        completed = readChunks(loader, sink, oneThread ? UINT64_MAX : handOverFrom(settings));
        if (!completed || loader.handOverAt == UINT64_MAX) {
            reading.input = loader.window.end;
            break;
        }
        // (A block of the tracks before the hand-over may have come short.)
        const InputEnd beforeHandOver = loader.window.end;
        const ParallelRead read =
            readChunksInParallel(loader, bytes, threads, settings, lastTrack, sink);
        completed = read.completed;
        reading.input = worseInputEnd(beforeHandOver, read.input);
        if (reading.input != InputEnd::whole) break;
        if (read.oneThread) {
            oneThread = true;
        } else if (read.readAgain) {
            lastTrack = read.lastTrack;
        } else {
            break;
        }
    }
    reading.result = loader.result;
    if (reading.input != InputEnd::whole) return reading;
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
    startLoader(loader, bytes, rate, settings);
    MeasureSink sink;
    const int32_t threads = loadingThreadsFor(settings, bytes.size, rate.framesPerSecond);
    Reading reading;
    const bool completed = readChunks(loader, sink, threads > 1 ? handOverFrom(settings) : UINT64_MAX);
    reading.input = loader.window.end;
    if (completed && loader.handOverAt != UINT64_MAX)
        reading.input = worseInputEnd(
            reading.input, measureChunksInParallel(loader, bytes, threads, settings, sink).input);
    rowsNeeded = sink.rowsNeeded;
    reading.result = loader.result;
    if (reading.result.outcome == LoadOutcome::completed && isNoMidiFile(loader))
        reading.result.outcome = LoadOutcome::notMidi;
    return reading;
}

// Waits, serving the window, until the file's stamp has held still for
// STILL_FOR (false when it has not within STILL_WITHIN).
bool waitForStillFile(const SongFile& file) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    FileStamp seen = platformSongFileStamp(file);
    Clock::time_point since = start;
    for (;;) {
        pumpOnTick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Clock::time_point now = Clock::now();
        const FileStamp stamp = platformSongFileStamp(file);
        if (!sameUnchangedFile(stamp, seen)) {
            seen = stamp;
            since = now;
        } else if (now - since >= STILL_FOR) {
            return true;
        }
        if (now - start >= STILL_WITHIN) return false;
    }
}

// Reads `bytes` with `once` until a reading finds the file as it was when
// the reading began: the same size and modification time at its end, and
// every byte there that the size promised. A file that changed meanwhile (cut,
// grown, written over) is read again from the start as it is then, so that
// the load is the song of one moment, never a mixture; a file that keeps
// changing, or whose reads keep failing, is given up as unreadable.
template <typename Once>
LoadResult readUntilSteady(const SongBytes& bytes, const LoadCounters* counters, Once once) {
    if (bytes.file == nullptr) return once(bytes).result;  // bytes in memory do not change
    SongBytes attempt = bytes;
    for (int32_t readings = 0; readings < MOST_READINGS; ++readings) {
        // After a change, the next reading waits for the file to hold still
        // (a copy in progress has cut it to nothing and is still writing).
        if (readings > 0 && !waitForStillFile(*bytes.file)) break;
        const FileStamp before = platformSongFileStamp(*bytes.file);
        if (!before.exists) break;
        attempt.size = before.size;
        if (counters != nullptr && counters->fileSize != nullptr)
            counters->fileSize->store(before.size, std::memory_order_relaxed);
        const Reading reading = once(attempt);
        if (reading.input == InputEnd::failed) break;
        if (reading.input == InputEnd::whole &&
            sameUnchangedFile(before, platformSongFileStamp(*bytes.file)))
            return reading.result;
    }
    LoadResult unreadable;
    unreadable.outcome = LoadOutcome::unreadable;
    return unreadable;
}

}  // namespace

LoadResult readSong(const SongBytes& bytes, const FrameRate& rate, const LoadSettings& settings,
                    FrameGrid& grid, SongInfo& song, const LoadCounters& counters) {
    song.division = 0;
    const LoadResult result = readUntilSteady(bytes, &counters, [&](const SongBytes& attempt) {
        return loadOnce(attempt, rate, settings, grid, song, counters);
    });
    if (result.outcome == LoadOutcome::unreadable) emptyGrid(grid);
    return result;
}

LoadResult measureSong(const SongBytes& bytes, const FrameRate& rate, const LoadSettings& settings,
                       uint64_t& rowsNeeded) {
    return readUntilSteady(bytes, nullptr, [&](const SongBytes& attempt) {
        return measureOnce(attempt, rate, settings, rowsNeeded);
    });
}
