// One reading thread of the parallel reader: what the thread keeps from
// track to track (its notes, its window on the file, the notes it holds
// back, its bounds and its published floors), and the reading of one whole
// track, which reads its events and deposits its notes behind the tracks
// before it (midi/track_floors.h), publishing its own floors as it goes.
//
// Threads: a ReadingThread belongs to its thread alone; readTrack reads the
// load's fixed fields, the tempo list (read-only once complete) and the
// other threads' floors without the load's lock, writes the grid through the
// gate (midi/grid_gate.h) and the track's results under the lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "midi/parallel_load.h"

// Notes of one bin held back, in their order, and the lowest first frame
// among them.
struct BinQueue {
    std::deque<AdmittedNote> notes;
    uint32_t lowestFirst = OPEN_FLOOR;
};

struct ReadingThread {
    ParallelLoad* load = nullptr;
    int32_t self = 0;
    std::unique_ptr<TrackNotes> notes = std::make_unique<TrackNotes>();
    FileWindow window;
    std::unique_ptr<BinQueue[]> queues = std::make_unique<BinQueue[]>(BIN_COUNT);
    uint64_t queuedBins[(BIN_COUNT + 63) / 64] = {};  // bit b: bin b holds notes back
    // Bit b: bin b's held-back notes are published as its bin floor (they
    // lie below the row floor), until the bin holds nothing back.
    uint64_t binFloorBins[(BIN_COUNT + 63) / 64] = {};
    uint32_t queued = 0;                              // notes held back in all bins
    std::vector<int32_t> countsAside;
    TrackBounds bounds;
    PublishedFloors published;
    uint32_t binFloorsSet = 0;  // published bin floors other than OPEN_FLOOR
    uint64_t deposited = 0;
    uint64_t rowsReached = 0;  // past the furthest row its notes have reached, in any track
};

// Reads `job` whole on the thread `me` (the first track's tempo events
// first, when they can be read ahead), deposits its notes (or measures them)
// and records its results in the job under the load's lock, waking the
// threads and the main thread that wait for them.
void readTrack(ParallelLoad& load, ReadingThread& me, TrackJob& job);
