// The parallel reader's shared record (see parallel_loader.h): the load as a
// whole, one track as the walk finds it and its thread reports on it, one
// chunk as the walk found it, and a count each thread publishes. Included
// only by the parallel reader's own files: the threads and the entry points
// (parallel_loader.cpp), one reading thread (track_sink.h) and the main
// thread's walk of the chunks (chunk_walk.h).
//
// Shared state: the load's record; under its lock the tracks waiting for a
// thread, each track's results and the tempo list's readiness. A reading
// thread reads its track's bytes through a window of its own, the tempo list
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

#include "midi/chunk_loop.h"
#include "midi/grid_gate.h"
#include "midi/track_floors.h"

struct TrackJob {
    // Set by the walk.
    uint32_t index = 0;      // track chunks before it
    uint64_t dataStart = 0;  // file offset (and count) of its first data byte
    uint64_t length = 0;     // its (cut) data length
    double frameScale = 0.0;
    // Written by its thread before `finished`; under the load's lock.
    bool finished = false;
    bool read = false;  // false: dropped unread (a track before it went wrong)
    TrackEnd end = TrackEnd::dataUsedUp;
    uint8_t statusByte = 0;
    uint64_t statusOffset = 0;
    uint64_t streamEnd = 0;   // file offset where the reading left the bytes
    uint64_t endTick = 0;     // a later track: its largest end-of-track tick
    uint64_t refused = 0;     // notes refused for the growth limit (or the machine's memory)
    uint64_t rowsNeeded = 0;  // measuring
    InputEnd input = InputEnd::whole;  // how its bytes held out
    bool deposited = false;   // some of its notes are in the grid
    bool disordered = false;  // its times ran backwards
    bool pastFileEnd = false;     // its declared length ran past the end of the file
    bool cutInsideEvent = false;  // its data ended inside an event
    bool afterEnd = false;        // events followed its end-of-track event
    std::atomic<uint64_t> progress{0};  // the reader's count as it stands, for the screen
    uint64_t spreadAt = 0;    // the count from which the next track may begin
    bool spread = false;      // it has got there
};

enum class ChunkItemKind : uint8_t { header, cutHeader, track, other };

// One chunk as the walk found it, with the byte counts one thread reaches.
struct ChunkItem {
    ChunkItemKind kind;
    uint64_t afterHeader = 0;  // the count after its 8-byte header
    uint64_t after = 0;        // the count after the chunk
    uint16_t division = 0;     // a header chunk's
    std::unique_ptr<TrackJob> job;
};

// What one thread publishes and the main thread reads, on a line of its
// own.
struct alignas(64) ThreadCounts {
    std::atomic<uint64_t> deposited{0};    // notes it put into the grid
    std::atomic<uint64_t> rowsReached{0};  // past the furthest row they reached, in any track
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
    int32_t threadCount = 0;
    TempoList* tempo = nullptr;  // the loader's: the first track builds it
    FloorBoard board;
    // No track after this one is read; a track past it stops where it is.
    std::atomic<uint32_t> lastTrack{UINT32_MAX};
    std::atomic<bool> stopAll{false};  // the load is read again whatever happens: stop
    std::unique_ptr<ThreadCounts[]> threadCounts;
    GridGate gate;

    // ---- the walk (main thread only) ----
    alignas(64)
    uint64_t walked = 0;  // byte count at the next chunk to find
    uint16_t walkDivision = 0;
    uint32_t walkTracks = 0;
    uint32_t tracksAhead = 0;
    bool walkDone = false;
    std::vector<uint8_t> walkBuffer;
    uint64_t walkBufferAt = 0;
    uint64_t walkBufferBytes = 0;
    InputEnd walkInput = InputEnd::whole;  // how the bytes the walk read held out
    std::deque<ChunkItem> chunks;  // found, not yet taken

    // ---- under `lock` ----
    alignas(64) std::mutex lock;
    std::condition_variable threadWake;
    std::condition_variable mainWake;
    std::deque<TrackJob*> waiting;  // tracks no thread has taken yet, in file order
    bool noMoreTracks = false;
    bool stop = false;
    bool tempoReady = false;  // the first track is read
    const TrackJob* lastStarted = nullptr;  // the track a thread took last, until it is taken off
    bool tempoSensitive = false;
    std::vector<int32_t> countsAside;  // rows whose note count is raised at the end

    std::vector<std::thread> threads;
};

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
