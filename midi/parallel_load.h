// The parallel reader's shared record (see parallel_loader.h): the load as a
// whole; a run (the tracks one thread reads, consecutive in the file: a run
// of small tracks read whole and then swept into the grid, or one large track
// deposited as it is read) with its chunks as the walk found them and its
// tracks' results as its thread reports them; what each reading thread
// keeps from run to run; and the counts each thread publishes. Included only
// by the parallel reader's own files.
//
// Shared state: the load's record; under its lock the runs waiting for a
// thread, each run's results and the tempo list's readiness. A reading thread
// reads its run's bytes through a window of its own, the tempo list
// (read-only once complete) and the other threads' floors without the lock.
// The walk's fields belong to the main thread alone.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "midi/aside_counts.h"
#include "midi/byte_cursor.h"
#include "midi/grid_gate.h"
#include "midi/held_notes.h"
#include "midi/load_result.h"
#include "midi/sweep.h"
#include "midi/tempo_map.h"
#include "midi/track_floors.h"
#include "midi/track_notes.h"
#include "midi/track_steps.h"

enum class ChunkItemKind : uint8_t { header, cutHeader, track, other };

// One chunk as the walk found it, with the byte counts one thread reaches.
struct RunChunk {
    ChunkItemKind kind = ChunkItemKind::other;
    uint16_t division = 0;     // a header chunk's
    uint32_t track = 0;        // a track chunk: its place among its run's tracks
    uint64_t afterHeader = 0;  // the count after its 8-byte header
    uint64_t after = 0;        // the count after the chunk
};

// One track of a run: where the walk found it, and what its reading found.
struct RunTrack {
    // Set by the walk.
    uint64_t index = 0;      // track chunks before it
    uint64_t dataStart = 0;  // file offset (and count) of its first data byte
    uint64_t length = 0;     // its (cut) data length
    double frameScale = 0.0;
    bool pastFileEnd = false;  // its declared length ran past the end of the file
    // Written by the run's thread before the run is finished.
    bool read = false;  // false: the run stopped before it
    bool cutInsideEvent = false;
    bool afterEnd = false;
    TrackEnd end = TrackEnd::dataUsedUp;
    uint8_t statusByte = 0;
    uint64_t statusOffset = 0;
    uint64_t streamEnd = 0;  // file offset where the reading left the bytes
    uint64_t endTick = 0;    // a later track: its largest end-of-track tick
};

// How far a run has come: handed out by the walk, its small tracks being
// read ahead of its turn, read ahead (its notes held), started in its turn
// (swept, or a large track being read and deposited).
enum class RunStage : uint8_t { handedOut, readingAhead, readAhead, started };

struct RunJob {
    // Set by the walk.
    std::vector<RunChunk> chunks;  // in file order: its tracks and the chunks after each
    std::vector<RunTrack> tracks;
    uint64_t firstTrack = 0;  // its first track's index: the run's place among the runs
    bool streamed = false;    // one track larger than a run: deposited as it is read
    uint64_t begin = 0;       // the file offset of its first track's data
    uint64_t end = 0;         // past its last track's data
    uint64_t spreadAt = 0;    // the count from which the next run may begin
    // Under the load's lock (the notes and the reading's results written by
    // the thread that read them before it marks the run read ahead).
    RunStage stage = RunStage::handedOut;
    std::unique_ptr<SweptRun> notes;  // a run of small tracks read ahead: its notes until its sweep
    bool tempoAhead = false;  // the first track's tempo events were read ahead
    bool readingStopped = false;  // the reading of its tracks was told to stop
    // Written by its thread before `finished`; under the load's lock.
    bool finished = false;
    bool read = false;        // false: dropped unread (a track before it went wrong)
    uint64_t refused = 0;     // notes refused for the growth limit (or the machine's memory)
    uint64_t rowsNeeded = 0;  // measuring
    InputEnd input = InputEnd::whole;
    bool deposited = false;   // some of its notes are in the grid
    bool disordered = false;  // a streamed track's times ran backwards
    bool spread = false;      // it has got to spreadAt
    std::atomic<uint64_t> progress{0};  // the reader's count as it stands, for the screen
};

// What one reading thread keeps from run to run. Owned by the load, so that
// the counts it kept aside can be added once the threads have ended.
struct ReadingThread {
    int32_t self = 0;
    std::unique_ptr<TrackNotes> notes = std::make_unique<TrackNotes>();
    FileWindow window;
    HeldNotes held;                // a streamed track's notes held back
    SweepPlan plan;
    AsideCounts aside;             // row counts of notes deposited below its row floor
    TrackBounds bounds;
    PublishedFloors published;
    uint32_t binFloorsSet = 0;     // published bin floors other than OPEN_FLOOR
    uint64_t deposited = 0;
    uint64_t rowsReached = 0;      // past the furthest row its notes have reached, in any run
};

// What one thread publishes and the main thread reads, on a line of its
// own.
struct alignas(64) ThreadCounts {
    std::atomic<uint64_t> deposited{0};    // notes it put into the grid
    std::atomic<uint64_t> rowsReached{0};  // past the furthest row they reached, in any run
};

struct ParallelLoad {
    // ---- fixed for the load ----
    SongBytes bytes;
    bool measuring = false;
    int32_t framesPerSecond = 60;
    float decay = 0.0f;
    FrameGrid* grid = nullptr;
    uint64_t rowLimit = 0;
    uint32_t deferredLimit = 0;
    uint32_t lagFrames = 0;
    uint64_t leadRows = 0;  // how far ahead of the front waiting threads zero the rows
    uint64_t runBytes = 0;  // tracks smaller than this are read in runs of about this many bytes
    int32_t threadCount = 0;
    TempoList* tempo = nullptr;  // the loader's: the first track builds it
    FloorBoard board;
    // No track after this one is read; a run past it stops where it is.
    std::atomic<uint64_t> lastTrack{UINT64_MAX};
    std::atomic<bool> stopAll{false};  // the load is read again whatever happens: stop
    std::unique_ptr<ThreadCounts[]> threadCounts;
    std::unique_ptr<ReadingThread[]> readers;
    GridGate gate;

    // ---- the walk (main thread only) ----
    alignas(64)
    uint64_t walked = 0;  // byte count at the next chunk to find
    uint16_t walkDivision = 0;
    uint64_t walkTracks = 0;
    uint32_t runsAhead = 0;     // runs handed out and not yet taken by the main thread
    bool walkDone = false;
    std::unique_ptr<RunJob> open;  // the run being gathered
    std::vector<uint8_t> walkBuffer;
    uint64_t walkBufferAt = 0;
    uint64_t walkBufferBytes = 0;
    bool walkPastLarge = false;  // the last chunk was larger than a small read
    uint64_t hintedTo = 0;       // the system was told of the file's bytes below this
    InputEnd walkInput = InputEnd::whole;  // how the bytes the walk read held out
    std::deque<std::unique_ptr<RunJob>> runs;  // found, not yet taken

    // ---- under `lock` ----
    alignas(64) std::mutex lock;
    std::condition_variable threadWake;
    std::condition_variable mainWake;
    std::deque<RunJob*> waiting;  // runs not yet started in their turn, in file order
    uint32_t readAhead = 0;       // runs of small tracks read ahead of their turn and not yet started
    std::vector<std::unique_ptr<SweptRun>> sweptFree;  // notes' records to read runs into
    bool noMoreRuns = false;
    bool stop = false;
    bool tempoReady = false;  // the first track is read (or the load has none)
    const RunJob* lastStarted = nullptr;  // the run a thread took last, until it is taken off
    bool tempoSensitive = false;

    std::vector<std::thread> threads;
};

// A record to read a run's notes into, one given back if there is one
// (under the load's lock).
inline std::unique_ptr<SweptRun> takeSweptRecord(ParallelLoad& load) {
    if (load.sweptFree.empty()) return std::make_unique<SweptRun>();
    std::unique_ptr<SweptRun> notes = std::move(load.sweptFree.back());
    load.sweptFree.pop_back();
    return notes;
}

// The run has gone far enough for the next one to begin.
inline void tellSpread(ParallelLoad& load, RunJob& run) {
    std::lock_guard<std::mutex> guard(load.lock);
    run.spread = true;
    load.threadWake.notify_all();
}

// Whether the reading of `run` must stop: the load is read again anyway, or
// a track before went wrong (or its bytes did not hold out).
inline bool runMustStop(const ParallelLoad& load, const RunJob& run) {
    return load.stopAll.load(std::memory_order_relaxed) ||
           run.firstTrack > load.lastTrack.load(std::memory_order_relaxed);
}

// Past the furthest row any thread's notes have reached, as the threads
// last published it (once they are joined: the rows the notes reach).
inline uint64_t rowsReached(const ParallelLoad& load) {
    uint64_t front = 0;
    for (int32_t t = 0; t < load.threadCount; ++t)
        front = std::max(front, load.threadCounts[t].rowsReached.load(std::memory_order_relaxed));
    return front;
}

// The rows waiting threads zero ahead up to: `leadRows` past that front.
inline uint64_t rowsWantedAhead(const ParallelLoad& load) {
    return rowsReached(load) + load.leadRows;
}
