// The parallel reader (see parallel_loader.h): the threads and the entry
// points. The main thread walks the chunks (chunk_walk.h) and takes the
// runs' results in file order; reading threads take the runs in file order
// and read and deposit each one (run_reader.h), behind the runs before it
// (midi/track_floors.h); the grid grows through the gate (midi/grid_gate.h).
//
// Shared state: the load's record (parallel_load.h); under its lock the
// runs waiting for a thread, each run's results and the tempo list's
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
#include "midi/load_sinks.h"
#include "midi/parallel_load.h"
#include "midi/run_reader.h"
#include "midi/track_floors.h"

namespace {

// The main thread waits in slices of this length, serving the window and
// publishing the counters in between.
constexpr auto WINDOW_WAIT = std::chrono::microseconds(200);
// Stretches of rows the main thread zeroes ahead between two looks at the
// window, at most.
constexpr int32_t MAIN_STRETCHES = 8;
// How far past the start of the run being waited for the system is told of
// the file, in stretches of HINT_BYTES, a few at a time.
constexpr uint64_t FILE_AHEAD_BYTES = 1ull << 30;
constexpr uint64_t HINT_BYTES = 16 << 20;
constexpr int32_t HINTS_AT_A_TIME = 4;

// Whether the run at the front of the queue may start in its turn: the
// first track always; the others once the first track is read (the tempo
// list is complete) and the run begun before has read its spread, so that
// large tracks read at once lie spread over the song instead of crowding
// the same rows, where each would wait for the one before it. (Under the
// load's lock.)
bool frontMayStart(const ParallelLoad& load) {
    const RunJob& next = *load.waiting.front();
    if (next.firstTrack == 0) return true;
    if (!load.tempoReady) return false;
    if (!next.streamed && next.stage == RunStage::readingAhead) return false;  // being read ahead
    const RunJob* before = load.lastStarted;
    return before == nullptr || before->finished || before->spread;
}

// A run of small tracks a thread may read ahead of its turn while it would
// otherwise wait (none while as many are read ahead as there are threads,
// or before the tempo list is complete). (Under the load's lock.)
RunJob* runToReadAhead(ParallelLoad& load) {
    if (load.measuring || !load.tempoReady ||
        load.readAhead >= static_cast<uint32_t>(load.threadCount))
        return nullptr;
    const size_t look = std::min(load.waiting.size(), static_cast<size_t>(READ_AHEAD_RUNS_PER_THREAD) *
                                                          static_cast<size_t>(load.threadCount));
    for (size_t i = 0; i < look; ++i) {
        RunJob* run = load.waiting[i];
        if (run->streamed || run->stage != RunStage::handedOut) continue;
        if (run->firstTrack > load.lastTrack.load(std::memory_order_relaxed)) return nullptr;
        return run;
    }
    return nullptr;
}

void threadLoop(ParallelLoad& load, int32_t self) {
    ReadingThread& me = load.readers[self];
    me.self = self;
    std::unique_lock<std::mutex> guard(load.lock);
    for (;;) {
        if (load.stop) return;
        if (load.waiting.empty()) {
            if (load.noMoreRuns) return;
            load.threadWake.wait(guard);
            continue;
        }
        if (frontMayStart(load)) {
            RunJob* run = load.waiting.front();
            load.waiting.pop_front();
            load.lastStarted = run;
            if (run->stage == RunStage::readAhead) --load.readAhead;
            run->stage = RunStage::started;
            if (runMustStop(load, *run)) {
                run->finished = true;  // dropped unread
                load.mainWake.notify_one();
                load.threadWake.notify_all();
                continue;
            }
            // (A run of small tracks lets the next begin once its sweep is
            // on its way; measuring, at once.)
            if (load.measuring && !run->streamed) run->spread = true;
            if (!load.measuring) claimFloorSlot(load.board.slots[self], run->firstTrack);
            guard.unlock();
            if (load.measuring && !run->streamed) load.threadWake.notify_all();
            readRun(load, me, *run);
            guard.lock();
            continue;
        }
        // Rather than wait for its turn, read a run of small tracks ahead.
        if (RunJob* run = runToReadAhead(load)) {
            run->stage = RunStage::readingAhead;
            ++load.readAhead;
            std::unique_ptr<SweptRun> notes = takeSweptRecord(load);
            guard.unlock();
            readRunAhead(load, me, *run, *notes);
            guard.lock();
            run->notes = std::move(notes);
            run->stage = RunStage::readAhead;
            load.threadWake.notify_all();
            continue;
        }
        load.threadWake.wait(guard);
    }
}

template <typename Sink>
void publishCounters(ParallelLoad& load, Sink& sink, const RunJob& run) {
    if constexpr (std::is_same_v<Sink, DepositSink>) {
        // The count of the first run still being read; everything before
        // it is done.
        const uint64_t at = run.progress.load(std::memory_order_relaxed);
        if (at > sink.counters.bytesRead->load(std::memory_order_relaxed))
            sink.counters.bytesRead->store(at, std::memory_order_relaxed);
        uint64_t notes = sink.deposited;
        for (int32_t t = 0; t < load.threadCount; ++t)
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

// Tells the system, a stretch at a time, of the file's bytes from the run
// being waited for on: read in file order, as far ahead as the tracks read
// at once lie spread, they come from the disk as one stream, which a disk
// reads fastest (the reading threads' own reads, a few tracks at different
// places of the file, would otherwise come as many).
void hintTheFileAhead(ParallelLoad& load, const RunJob& run) {
    if (load.bytes.file == nullptr) return;
    const uint64_t target = std::min(load.bytes.size, run.begin + FILE_AHEAD_BYTES);
    load.hintedTo = std::max(load.hintedTo, run.begin);
    for (int32_t k = 0; k < HINTS_AT_A_TIME && load.hintedTo < target; ++k) {
        const uint64_t count = std::min(HINT_BYTES, target - load.hintedTo);
        platformSongFileWillRead(*load.bytes.file, load.hintedTo, count);
        load.hintedTo += count;
    }
}

// Waits, serving the window (a tick pending is answered at once, and at
// least once for every run), until `run` is finished, finding more chunks,
// telling the system of the file ahead and zeroing rows ahead meanwhile.
template <typename Sink>
void waitForRun(ParallelLoad& load, Sink& sink, RunJob& run) {
    for (;;) {
        publishCounters(load, sink, run);
        pumpOnTick();
        walkChunks(load);
        hintTheFileAhead(load, run);
        const bool zeroed = zeroRowsAhead<Sink>(load);
        std::unique_lock<std::mutex> guard(load.lock);
        if (zeroed ? run.finished
                   : load.mainWake.wait_for(guard, WINDOW_WAIT, [&] { return run.finished; }))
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

// The loader's count moves to `value`; the published count only rises (it
// may already show where a run's thread has read to).
template <typename Sink>
void countTo(Loader& loader, Sink& sink, uint64_t value) {
    loader.progress = value;
    if constexpr (std::is_same_v<Sink, DepositSink>)
        if (value > sink.counters.bytesRead->load(std::memory_order_relaxed)) sink.progressTo(value);
}

// How the main thread's taking of the runs ended.
struct Taken {
    bool readOn = false;        // the rest is read on one thread from `readOnFrom`
    uint64_t readOnFrom = 0;
    uint64_t laterEndTick = 0;  // the largest end-of-track tick of the later tracks
    uint64_t refused = 0;
    uint64_t wrongTrack = UINT64_MAX;  // the track after which the grid must hold nothing
};

// Takes the chunks of a finished run in file order, as the one-thread loop
// meets them; false when the taking ends inside it (a track that went wrong,
// a read that must start again).
template <typename Sink>
bool takeRun(Loader& loader, ParallelLoad& load, Sink& sink, RunJob& run, ParallelRead& outcome,
             Taken& taken) {
    constexpr bool measuring = std::is_same_v<Sink, MeasureSink>;
    if (run.input != InputEnd::whole) {
        // Its bytes did not hold out (a read failed, the file came short):
        // the reading ends before it.
        outcome.input = run.input;
        return false;
    }
    if constexpr (measuring)
        sink.rowsNeeded = std::max(sink.rowsNeeded, run.rowsNeeded);
    else
        taken.refused += run.refused;
    for (const RunChunk& chunk : run.chunks) {
        countTo(loader, sink, chunk.afterHeader);
        switch (chunk.kind) {
            case ChunkItemKind::header:
                loader.headerSeen = true;
                loader.division = chunk.division;
                countTo(loader, sink, chunk.after);
                break;
            case ChunkItemKind::cutHeader:
                loader.headerSeen = true;
                break;
            case ChunkItemKind::other:
                countTo(loader, sink, chunk.after);
                break;
            case ChunkItemKind::track: {
                const RunTrack& track = run.tracks[chunk.track];
                SongDamage& damage = loader.result.damage;
                if (track.pastFileEnd) noteDamage(damage.pastFileEnd, track.index);
                if (track.end == TrackEnd::unsupportedStatus) {
                    loader.result.outcome = LoadOutcome::unsupportedStatus;
                    loader.result.statusByte = track.statusByte;
                    loader.result.byteOffset = track.statusOffset;
                    outcome.completed = false;
                    taken.wrongTrack = track.index;
                    return false;
                }
                if (track.cutInsideEvent) noteDamage(damage.cutInsideEvent, track.index);
                if (track.afterEnd) noteDamage(damage.afterEnd, track.index);
                countTo(loader, sink, chunk.after);
                ++loader.tracksDone;
                if (track.index > 0) taken.laterEndTick = std::max(taken.laterEndTick, track.endTick);
                if (track.streamEnd != chunk.after) {
                    // The next chunk was looked for where this track's
                    // length says it ends, and it does not end there.
                    taken.readOn = true;
                    taken.readOnFrom = track.streamEnd;
                    taken.wrongTrack = track.index;
                    return false;
                }
                if (track.index == 0 && load.tempoSensitive) {
                    taken.readOn = true;
                    taken.readOnFrom = chunk.after;
                    taken.wrongTrack = 0;
                    return false;
                }
                break;
            }
        }
    }
    return true;
}

// The grid's rows before the parallel reader begins (the notes the
// one-thread reader deposited reach them).
inline uint64_t rowsOfSink(const DepositSink& sink) { return sink.grid.rows.size(); }
inline uint64_t rowsOfSink(const MeasureSink&) { return 0; }

template <typename Sink>
ParallelRead readInParallel(Loader& loader, const SongBytes& bytes, int32_t threads,
                            const LoadSettings& settings, uint64_t lastTrack, Sink& sink) {
    constexpr bool measuring = std::is_same_v<Sink, MeasureSink>;
    ParallelLoad load;
    load.bytes = bytes;
    load.bytes.size = loader.fileSize;
    load.measuring = measuring;
    load.framesPerSecond = loader.framesPerSecond;
    load.tempo = &loader.tempo;
    load.lastTrack.store(lastTrack, std::memory_order_relaxed);
    load.threadCounts = std::make_unique<ThreadCounts[]>(static_cast<size_t>(threads));
    load.readers = std::make_unique<ReadingThread[]>(static_cast<size_t>(threads));
    load.threadCount = threads;
    load.runBytes = runBytesFor(settings, loader.fileSize, threads);
    // From where the one-thread reader handed the song over: the tracks it
    // read are done, the first one among them when it read any (and a load
    // whose tracks were counted from past the first has no first track), so
    // the tempo list then stands as it is.
    loader.progress = loader.handOverAt;
    load.walked = loader.progress;
    load.walkDivision = loader.division;
    load.walkTracks = loader.tracksDone;
    load.tempoReady = loader.tracksDone > 0;
    const uint64_t rowsBefore = rowsOfSink(sink);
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
    Taken taken;
    bool takenAll = false;  // every chunk the walk found was taken
    walkChunks(load);
    for (;;) {
        if (load.runs.empty()) {
            takenAll = load.walkDone;
            if (takenAll) break;
            walkChunks(load);
            continue;
        }
        RunJob& run = *load.runs.front();
        waitForRun(load, sink, run);
        if (load.stopAll.load(std::memory_order_relaxed)) break;  // read again anyway
        if (!takeRun(loader, load, sink, run, outcome, taken)) break;
        {
            // The run is done with: nothing may look at it any more.
            std::lock_guard<std::mutex> guard(load.lock);
            if (load.lastStarted == &run) load.lastStarted = nullptr;
        }
        load.runs.pop_front();
        --load.runsAhead;
        walkChunks(load);
    }
    stopThreads(load);
    // The rows grown ahead of the notes go.
    if constexpr (!measuring) trimGrid(load.gate, std::max(rowsBefore, rowsReached(load)));

    // How the bytes held out counts only up to where the taking ended, as
    // far as one thread would have read: the walk's reads (ahead of every
    // run) when every run was taken; a run's when the taking reached it
    // (above).
    if (takenAll) outcome.input = load.walkInput;
    // What the threads found wrong besides the runs taken above.
    for (const std::unique_ptr<RunJob>& held : load.runs) {
        const RunJob& run = *held;
        if (!run.finished || !run.read || run.tracks.empty()) continue;
        if (run.disordered) outcome.oneThread = true;
        // A run after the one that went wrong that has put notes into the
        // grid: the load is read again up to it. (The run that went wrong
        // stopped after its wrong track itself.)
        if (run.firstTrack > taken.wrongTrack && run.deposited) outcome.readAgain = true;
    }
    if (outcome.input != InputEnd::whole || outcome.oneThread) {
        outcome.readAgain = false;
        return outcome;
    }
    if (outcome.readAgain) {
        outcome.lastTrack = taken.wrongTrack;
        return outcome;
    }
    if constexpr (!measuring) {
        // The row counts kept aside, and the refusals, as one thread counts them.
        for (int32_t t = 0; t < threads; ++t) addCountsAside(load.readers[t].aside, sink.grid);
        sink.grid.refusedPastLimit += taken.refused;
        for (int32_t t = 0; t < threads; ++t)
            sink.deposited += load.threadCounts[t].deposited.load(std::memory_order_relaxed);
        sink.counters.notesDeposited->store(sink.deposited, std::memory_order_relaxed);
    }
    load.runs.clear();
    if (taken.laterEndTick > loader.tempo.entries.back().tick)
        loader.tempo.entries.back().tick = taken.laterEndTick;
    if (taken.readOn && outcome.completed) {
        openSongCursor(loader.in, loader.window, bytes, taken.readOnFrom, READ_BLOCK_BYTES);
        outcome.completed = readChunks(loader, sink);
        outcome.input = loader.window.end;
    }
    return outcome;
}

}  // namespace

ParallelRead readChunksInParallel(Loader& loader, const SongBytes& bytes, int32_t threads,
                                  const LoadSettings& settings, uint64_t lastTrack,
                                  DepositSink& sink) {
    return readInParallel(loader, bytes, threads, settings, lastTrack, sink);
}

ParallelRead measureChunksInParallel(Loader& loader, const SongBytes& bytes, int32_t threads,
                                     const LoadSettings& settings, MeasureSink& sink) {
    return readInParallel(loader, bytes, threads, settings, UINT64_MAX, sink);
}
