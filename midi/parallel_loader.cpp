// The parallel reader (see parallel_loader.h): the threads and the entry
// points. The main thread walks the chunks (chunk_walk.h) and takes the
// tracks' results in file order; reading threads take the tracks in file
// order and read and deposit each one whole (track_sink.h), behind the
// tracks before it (midi/track_floors.h); the grid grows through the gate
// (midi/grid_gate.h).
//
// Shared state: the load's record (parallel_load.h); under its lock the
// tracks waiting for a thread, each track's results and the tempo list's
// readiness. The main thread starts the reading threads, publishes the
// counters and serves the window while they read, and ends them all before
// it returns.
#include "midi/parallel_loader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "midi/chunk_walk.h"
#include "midi/grid_gate.h"
#include "midi/load_plan.h"
#include "midi/parallel_load.h"
#include "midi/track_floors.h"
#include "midi/track_sink.h"

namespace {

// The main thread waits in slices of this length, serving the window and
// publishing the counters in between.
constexpr auto WINDOW_WAIT = std::chrono::microseconds(200);
// Stretches of rows the main thread zeroes ahead between two looks at the
// window, at most.
constexpr int32_t MAIN_STRETCHES = 8;

void threadLoop(ParallelLoad& load, int32_t self) {
    ReadingThread me;
    me.load = &load;
    me.self = self;
    for (;;) {
        TrackJob* job = nullptr;
        {
            std::unique_lock<std::mutex> guard(load.lock);
            // A track starts once the first track is read (the tempo list is
            // complete) and the track begun before it has read its spread of
            // its bytes (trackSpreadBytes), so that tracks read at once lie
            // spread over the song instead of crowding the same rows, where
            // each would wait for the one before it.
            auto startable = [&] {
                const TrackJob& next = *load.waiting.front();
                if (next.index == 0) return true;
                if (!load.tempoReady) return false;
                const TrackJob* before = load.lastStarted;
                return before == nullptr || before->finished || before->spread;
            };
            load.threadWake.wait(guard, [&] {
                return load.stop || (load.waiting.empty() && load.noMoreTracks) ||
                       (!load.waiting.empty() && startable());
            });
            if (load.stop || load.waiting.empty()) return;
            job = load.waiting.front();
            load.waiting.pop_front();
            load.lastStarted = job;
            if (job->index > load.lastTrack.load(std::memory_order_relaxed) ||
                load.stopAll.load(std::memory_order_relaxed)) {
                job->finished = true;  // dropped unread
                load.mainWake.notify_one();
                continue;
            }
            if (!load.measuring) claimFloorSlot(load.board.slots[self], job->index);
        }
        readTrack(load, me, *job);
    }
}

template <typename Sink>
void publishCounters(ParallelLoad& load, Sink& sink, const TrackJob& job) {
    if constexpr (std::is_same_v<Sink, DepositSink>) {
        // The count of the first track still being read; everything before
        // it is done.
        const uint64_t at = job.progress.load(std::memory_order_relaxed);
        if (at > sink.counters.bytesRead->load(std::memory_order_relaxed))
            sink.counters.bytesRead->store(at, std::memory_order_relaxed);
        uint64_t notes = sink.deposited;
        for (int32_t t = 0; t < load.board.slotCount; ++t)
            notes += load.threadCounts[t].deposited.load(std::memory_order_relaxed);
        sink.counters.notesDeposited->store(notes, std::memory_order_relaxed);
    }
}

// Zeroes a few stretches of the rows ahead of the front (grid_gate.h), while
// this thread has nothing else to do; true when there were any.
template <typename Sink>
bool zeroRowsAhead(ParallelLoad& load) {
    if constexpr (!std::is_same_v<Sink, DepositSink>) return false;
    bool any = false;
    for (int32_t k = 0; k < MAIN_STRETCHES && zeroGridAhead(load.gate, rowsWantedAhead(load)); ++k)
        any = true;
    return any;
}

// Waits, serving the window (a tick pending is answered at once, and at
// least once for every track), until `job` is finished, finding more chunks
// and zeroing rows ahead meanwhile.
template <typename Sink>
void waitForTrack(ParallelLoad& load, Sink& sink, TrackJob& job) {
    for (;;) {
        publishCounters(load, sink, job);
        pumpOnTick();
        walkChunks(load);
        const bool zeroed = zeroRowsAhead<Sink>(load);
        std::unique_lock<std::mutex> guard(load.lock);
        if (zeroed ? job.finished
                   : load.mainWake.wait_for(guard, WINDOW_WAIT, [&] { return job.finished; }))
            return;
    }
}

void stopThreads(ParallelLoad& load) {
    {
        std::lock_guard<std::mutex> guard(load.lock);
        load.stop = true;
    }
    load.stopAll.store(true, std::memory_order_relaxed);
    load.threadWake.notify_all();
    for (std::thread& t : load.threads) t.join();
    load.threads.clear();
}

template <typename Sink>
ParallelRead readInParallel(Loader& loader, const SongBytes& bytes, int32_t threads,
                            const LoadSettings& settings, uint32_t lastTrack, Sink& sink) {
    constexpr bool measuring = std::is_same_v<Sink, MeasureSink>;
    ParallelLoad load;
    load.bytes = bytes;
    load.bytes.size = loader.fileSize;
    load.measuring = measuring;
    load.framesPerSecond = loader.framesPerSecond;
    load.tempo = &loader.tempo;
    load.lastTrack.store(lastTrack, std::memory_order_relaxed);
    load.threadCounts = std::make_unique<ThreadCounts[]>(static_cast<size_t>(threads));
    load.threadCount = threads;
    if constexpr (!measuring) {
        load.decay = sink.decay;
        load.grid = &sink.grid;
        load.rowLimit = sink.rowLimit;
        load.deferredLimit = deferredNotesPerThread(settings);
        load.lagFrames = binFloorLagFrames(loader.framesPerSecond);
        load.leadRows = zeroLeadRows(loader.framesPerSecond);
        startFloorBoard(load.board, threads);
        openGridGate(load.gate, sink.grid, sink.rowLimit);
    }
    for (int32_t t = 0; t < threads; ++t) load.threads.emplace_back(threadLoop, std::ref(load), t);

    ParallelRead outcome;
    walkChunks(load);
    bool readOn = false;
    uint64_t readOnFrom = 0;  // a track overshot: the file offset the bytes stand at
    uint64_t laterEndTick = 0;
    uint64_t refused = 0;
    uint32_t wrongTrack = UINT32_MAX;  // the track after which the grid must hold nothing
    while (!load.chunks.empty()) {
        ChunkItem& item = load.chunks.front();
        advanceProgress(loader, sink, item.afterHeader);
        if (item.kind == ChunkItemKind::header || item.kind == ChunkItemKind::cutHeader)
            loader.headerSeen = true;
        if (item.kind == ChunkItemKind::header) {
            loader.division = item.division;
            advanceProgress(loader, sink, item.after);
        } else if (item.kind == ChunkItemKind::other) {
            advanceProgress(loader, sink, item.after);
        } else if (item.kind == ChunkItemKind::track) {
            TrackJob& job = *item.job;
            --load.tracksAhead;
            waitForTrack(load, sink, job);
            if (load.stopAll.load(std::memory_order_relaxed)) break;  // read again anyway
            if (job.pastFileEnd) noteDamage(loader.result.damage.pastFileEnd, job.index);
            if constexpr (measuring)
                sink.rowsNeeded = std::max(sink.rowsNeeded, job.rowsNeeded);
            else
                refused += job.refused;
            if (job.end == TrackEnd::unsupportedStatus) {
                loader.result.outcome = LoadOutcome::unsupportedStatus;
                loader.result.statusByte = job.statusByte;
                loader.result.byteOffset = job.statusOffset;
                outcome.completed = false;
                wrongTrack = job.index;
                break;
            }
            SongDamage& damage = loader.result.damage;
            if (job.cutInsideEvent) noteDamage(damage.cutInsideEvent, job.index);
            if (job.afterEnd) noteDamage(damage.afterEnd, job.index);
            advanceProgress(loader, sink, item.after);
            ++loader.tracksDone;
            if (job.index > 0) laterEndTick = std::max(laterEndTick, job.endTick);
            if (job.streamEnd != item.after) {
                // The next chunk was looked for where this track's length
                // says it ends, and it does not end there.
                readOn = true;
                readOnFrom = job.streamEnd;
                wrongTrack = job.index;
                break;
            }
            if (job.index == 0 && load.tempoSensitive) {
                readOn = true;
                readOnFrom = item.after;
                wrongTrack = 0;
                break;
            }
        }
        if (item.job != nullptr) {
            // The track is done with: nothing may look at it any more.
            std::lock_guard<std::mutex> guard(load.lock);
            if (load.lastStarted == item.job.get()) load.lastStarted = nullptr;
        }
        load.chunks.pop_front();
        walkChunks(load);
    }
    stopThreads(load);
    // The rows grown ahead of the notes go.
    if constexpr (!measuring) trimGrid(load.gate, rowsReached(load));

    // What the threads found wrong besides the tracks taken above.
    outcome.input = load.walkInput;
    for (const ChunkItem& item : load.chunks)
        if (item.job != nullptr && item.job->finished && item.job->read) {
            const TrackJob& job = *item.job;
            outcome.input = worseInputEnd(outcome.input, job.input);
            if (job.disordered) outcome.oneThread = true;
            if (job.index > wrongTrack && job.deposited) outcome.readAgain = true;
        }
    if (outcome.input != InputEnd::whole || outcome.oneThread) {
        outcome.readAgain = false;
        return outcome;
    }
    if (outcome.readAgain) {
        outcome.lastTrack = wrongTrack;
        return outcome;
    }
    if constexpr (!measuring) {
        // The row counts kept aside, and the refusals, as one thread counts them.
        GridRow* rows = sink.grid.rows.data();
        for (const int32_t row : load.countsAside) rows[row].noteCount += 1;
        sink.grid.refusedPastLimit += refused;
        for (int32_t t = 0; t < threads; ++t)
            sink.deposited += load.threadCounts[t].deposited.load(std::memory_order_relaxed);
        sink.counters.notesDeposited->store(sink.deposited, std::memory_order_relaxed);
    }
    load.chunks.clear();
    if (laterEndTick > loader.tempo.entries.back().tick)
        loader.tempo.entries.back().tick = laterEndTick;
    if (readOn && outcome.completed) {
        openSongCursor(loader.in, loader.window, bytes, readOnFrom, READ_BLOCK_BYTES);
        outcome.completed = readChunks(loader, sink);
        outcome.input = loader.window.end;
    }
    return outcome;
}

}  // namespace

ParallelRead readChunksInParallel(Loader& loader, const SongBytes& bytes, int32_t threads,
                                  const LoadSettings& settings, uint32_t lastTrack,
                                  DepositSink& sink) {
    return readInParallel(loader, bytes, threads, settings, lastTrack, sink);
}

ParallelRead measureChunksInParallel(Loader& loader, const SongBytes& bytes, int32_t threads,
                                     const LoadSettings& settings, MeasureSink& sink) {
    return readInParallel(loader, bytes, threads, settings, UINT32_MAX, sink);
}
