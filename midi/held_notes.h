// The notes a streamed track holds back, and the floors it publishes for
// them: the two ideas by which a track read on one thread while the tracks
// before it are still being read on others keeps their order in every grid
// cell (see midi/track_floors.h).
//
// Holding back: a note may go into the grid at once only when every track
// before has passed its rows in its bin (its last row lies below the bin's
// bound) and its bin holds nothing back; otherwise it waits in its bin's
// queue, behind the notes of that bin already waiting, so that the bin
// keeps the notes' order. A bin's queue is drained from the front as the
// bound rises.
//
// Floors: what the track may still write. Every note still sounding (its
// start row) and every note held back (its bin's lowest first row) keeps the
// row floor down, and so does the reading's position (no later note starts
// before it). A note that has sounded longer than the lag keeps down only
// its own bin (a bin floor), and so do the notes held back behind a bin
// floor of a track before that have waited that long: a long note would
// otherwise hold back every row after its start for every track after this
// one. Once a bin's notes are published as its bin floor they stay so until
// the bin holds nothing back, so that the floors only rise.
//
// Threads: a HeldNotes record belongs to the reading thread that holds the
// notes; nothing here is shared.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "midi/track_floors.h"
#include "midi/track_notes.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"

inline constexpr uint32_t BIN_WORDS = (BIN_COUNT + 63) / 64;

// The floor (as a row index) of a frame position that is not NaN.
inline uint32_t floorRow(double position) {
    // Truncation is the floor for positions >= 0; the cap keeps it below OPEN_FLOOR.
    return position < 4294967294.0 ? static_cast<uint32_t>(position) : OPEN_FLOOR - 1;
}

// Notes of one bin held back, in their order, and the lowest first row
// among them.
struct BinQueue {
    std::vector<AdmittedNote> notes;  // from `head` on
    size_t head = 0;
    uint32_t lowestFirst = OPEN_FLOOR;
};

struct HeldNotes {
    std::unique_ptr<BinQueue[]> queues = std::make_unique<BinQueue[]>(BIN_COUNT);
    uint64_t queuedBins[BIN_WORDS] = {};    // bit b: bin b holds notes back
    uint64_t binFloorBins[BIN_WORDS] = {};  // bit b: bin b's notes are published as its bin floor
    uint32_t count = 0;                     // notes held back in all bins
};

inline bool holdsBack(const HeldNotes& held, uint16_t bin) {
    return (held.queuedBins[bin / 64] >> (bin % 64)) & 1;
}

inline bool underBinFloor(const HeldNotes& held, uint16_t bin) {
    return (held.binFloorBins[bin / 64] >> (bin % 64)) & 1;
}

// Holds `note` back behind its bin's queue. `rowFloor` is the row floor the
// track has published: a note that starts below it was old enough to keep
// down only its bin while it sounded, and keeps it that way while it waits.
void holdNote(HeldNotes& held, const AdmittedNote& note, uint32_t rowFloor);

// Calls `visit(bin)` for every bin that holds notes back, in ascending order.
template <typename Visit>
void forHeldBins(const HeldNotes& held, Visit visit) {
    for (uint32_t word = 0; word < BIN_WORDS; ++word)
        for (uint64_t bits = held.queuedBins[word]; bits != 0; bits &= bits - 1)
            visit(static_cast<uint16_t>(word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits))));
}

// Hands the notes at the front of bin `bin`'s queue whose last row lies below
// `bound` to `deposit(note)`, in their order, and takes them off the queue;
// `fetch(note)` is told of the notes a few places ahead of the one handed
// over (to bring their cells in meanwhile). Returns how many were handed.
template <typename Deposit, typename Fetch>
size_t drainBin(HeldNotes& held, uint16_t bin, uint32_t bound, Deposit deposit, Fetch fetch) {
    constexpr size_t FETCH_AHEAD = 6;
    BinQueue& queue = held.queues[bin];
    const size_t end = queue.notes.size();
    size_t ready = queue.head;
    while (ready < end && static_cast<uint32_t>(lastFrameOf(queue.notes[ready])) < bound) ++ready;
    if (ready == queue.head) return 0;
    bool lowestLeft = false;
    for (size_t i = queue.head; i < ready; ++i) {
        if (i + FETCH_AHEAD < ready) fetch(queue.notes[i + FETCH_AHEAD]);
        const AdmittedNote& note = queue.notes[i];
        if (static_cast<uint32_t>(firstFrameOf(note)) == queue.lowestFirst) lowestLeft = true;
        deposit(note);
    }
    const size_t handed = ready - queue.head;
    held.count -= static_cast<uint32_t>(handed);
    queue.head = ready;
    if (queue.head == end) {
        queue.notes.clear();
        queue.head = 0;
        queue.lowestFirst = OPEN_FLOOR;
        held.queuedBins[bin / 64] &= ~(uint64_t{1} << (bin % 64));
        held.binFloorBins[bin / 64] &= ~(uint64_t{1} << (bin % 64));
    } else {
        if (lowestLeft) {
            queue.lowestFirst = OPEN_FLOOR;
            for (size_t i = queue.head; i < end; ++i)
                queue.lowestFirst =
                    std::min(queue.lowestFirst, static_cast<uint32_t>(firstFrameOf(queue.notes[i])));
        }
        // A queue that never empties (notes keep coming while the front
        // drains) would keep every note it ever held: the drained front
        // goes once it is the larger part, so that the queue holds only
        // what waits (moved once for every note it drains, at most).
        if (queue.head >= 64 && queue.head * 2 >= end) {
            queue.notes.erase(queue.notes.begin(), queue.notes.begin() + static_cast<std::ptrdiff_t>(queue.head));
            queue.head = 0;
        }
    }
    return handed;
}

// Drops every note held back (a track that stopped): the record is empty.
void dropHeldNotes(HeldNotes& held);

// The floors a streamed track publishes, planned from what it may still
// write: the notes still sounding in `notes` (none once `ended`), the notes
// held back and the reading's position `now` (in rows; the floor of the
// latest note time read). `lag` is how old a note must be to keep down only
// its bin; `bounds` are the track's bounds from the tracks before (a bin
// whose bound is a bin floor of theirs lets its old held-back notes keep
// down only that bin). Marks the bins that become bin floors in `held`.
struct FloorPlan {
    uint32_t rowFloor = OPEN_FLOOR;
    bool binFloors = false;          // some bin floor is not open: see binFloor
    uint32_t binFloor[BIN_COUNT];    // filled only when binFloors or `wantBins`
};

void planFloors(HeldNotes& held, const TrackNotes& notes, bool ended, uint32_t now, uint32_t lag,
                const TrackBounds& bounds, bool wantBins, FloorPlan& plan);
