// How the tracks read at the same time keep the order of one thread in
// every grid cell.
//
// A cell's sum depends on the order of its additions, and one thread adds
// track after track. So a track may add into a cell only once every track
// before it is done with that cell. Each thread reading a track publishes
// its floors: the lowest grid row it may still write (its row floor), and
// for the few pitch bins held back by a note that has waited long (a note
// held for a long time, notes deposited late), the lowest row it may still
// write in that bin (its bin floors). Rows below a track's floors are done
// as far as that track is concerned. A track's bounds are the least of the
// floors of every track before it still being read: it deposits a note at
// once when the note's last row lies below them, and holds it back (in its
// bin's queue, so that the bin keeps its order) until the tracks before it
// have moved on.
//
// Why it is safe: a track writes only rows at or above its own published
// floors (every note it may still deposit is either newer than the row
// floor or covered by its bin floor), and the tracks after it write only
// rows below those floors. A track's published floors only rise, in effect:
// a bin floor newly set lies at or above the row floor it was published
// beside, so bounds read earlier stay safe. The row counts (notes starting
// in a row) are added in place when the note starts at or above the
// depositing track's row floor, where no other track writes; otherwise they
// are kept aside and added when the load ends (a sum, so order does not
// matter).
//
// Memory order: a thread stores its bin floors, then bumps its version, then
// stores its row floor, each with release; a reader loads the row floors
// first, then the versions and bin floors, with acquire, so a reader that
// sees a row floor sees the bin floors published with it, and every cell
// written below it.
//
// Threads: each slot is written by the one thread that owns it (claimed
// under the load's lock); any thread reads every slot.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "synth/build_constants.h"

// No bound: a floor at the top of every row.
inline constexpr uint32_t OPEN_FLOOR = UINT32_MAX;
inline constexpr uint64_t NO_TRACK = UINT64_MAX;

struct alignas(64) FloorSlot {
    std::atomic<uint64_t> track{NO_TRACK};  // the track (a run's first) read from this slot
    std::atomic<uint32_t> rowFloor{OPEN_FLOOR};
    std::atomic<uint32_t> version{0};  // bumped whenever a bin floor changes
    std::atomic<uint32_t> binFloor[BIN_COUNT];
    // The threads waiting for these floors to move sleep here; the owner
    // bumps `moves` whenever a floor rose and wakes them (the lock is taken
    // only when somebody waits).
    alignas(64) std::atomic<uint32_t> moves{0};
    std::atomic<int32_t> waiters{0};
    std::mutex wakeLock;
    std::condition_variable woken;
};

struct FloorBoard {
    int32_t slotCount = 0;
    std::unique_ptr<FloorSlot[]> slots;
};

// A board of `slotCount` slots, all free.
void startFloorBoard(FloorBoard& board, int32_t slotCount);

// Takes `slot` for `track` (under the load's lock, before any track after it
// can be taken): nothing of the track is done yet.
void claimFloorSlot(FloorSlot& slot, uint64_t track);

// The track of `slot` is done (every note of it is in the grid): the slot
// constrains nobody until it is claimed again.
void releaseFloorSlot(FloorSlot& slot);

// What one track's thread last published, kept by that thread so that it
// publishes only what changed.
struct PublishedFloors {
    uint32_t rowFloor = 0;
    uint32_t binFloor[BIN_COUNT];
};

// Publishes new floors (`binFloor[b]` OPEN_FLOOR where only the row floor
// holds), in the order above.
void publishFloors(FloorSlot& slot, PublishedFloors& published, uint32_t rowFloor,
                   const uint32_t* binFloor);

// Publishes a new row floor alone (the bin floors stay as published).
void publishRowFloor(FloorSlot& slot, PublishedFloors& published, uint32_t rowFloor);

// A track's bounds from the tracks before it, as its thread last read them.
struct TrackBounds {
    uint64_t track = 0;
    uint32_t row = 0;
    uint32_t bin[BIN_COUNT];
    uint32_t lowestBin = 0;  // the least of `bin`
    // The slots' tracks and versions when the bin bounds were read.
    std::unique_ptr<uint64_t[]> seenTrack;
    std::unique_ptr<uint32_t[]> seenVersion;
    std::unique_ptr<uint32_t[]> seenMoves;  // each slot's moves before its floors were read
    int32_t seenSlots = 0;
    // The slot whose row floor is the row bound (-1: none), and its moves
    // as they stood before its floor was read; the slot whose bin floor is
    // each bin's bound (-1: none).
    int32_t rowHolder = -1;
    uint32_t rowHolderMoves = 0;
    int16_t binHolder[BIN_COUNT];
};

// Bounds for `track` (a run's first track), all at row 0 (nothing may be
// deposited yet).
void startTrackBounds(TrackBounds& bounds, const FloorBoard& board, uint64_t track);

// Reads the floors of the tracks before bounds.track again.
void refreshTrackBounds(TrackBounds& bounds, const FloorBoard& board);

// Waits until the row floor that holds `bounds` back moves (it has moved
// already: returns at once), or for at most `most` (a thread held back by
// a bin floor waits that long before it looks again).
void waitForRowHolder(const TrackBounds& bounds, FloorBoard& board,
                      std::chrono::microseconds most);

// Waits until the floors of slot `holder` (-1: none, then just `most`) move
// from where they stood when `bounds` were last read (they have moved
// already: returns at once), or for at most `most`.
void waitForSlot(const TrackBounds& bounds, FloorBoard& board, int32_t holder,
                 std::chrono::microseconds most);

// The bound of bin `bin`: rows below it are done by every track before.
inline uint32_t binBound(const TrackBounds& bounds, uint16_t bin) {
    return bounds.bin[bin] < bounds.row ? bounds.bin[bin] : bounds.row;
}
