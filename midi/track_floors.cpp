// Track floors: publishing and reading them (see track_floors.h).
#include "midi/track_floors.h"

#include <algorithm>
#include <thread>

// The bin floors have no initialiser in FloorSlot, so they are opened here one by one; a floor
// left at 0 would hold back that bin for every later track.
void startFloorBoard(FloorBoard& board, int32_t slotCount) {
    board.slotCount = slotCount;
    board.slots = std::make_unique<FloorSlot[]>(static_cast<size_t>(slotCount));
    for (int32_t s = 0; s < slotCount; ++s)
        for (std::atomic<uint32_t>& f : board.slots[s].binFloor)
            f.store(OPEN_FLOOR, std::memory_order_relaxed);
}

// The bin floors are not touched: they are already open, from startFloorBoard or from the last
// releaseFloorSlot.
void claimFloorSlot(FloorSlot& slot, uint64_t track) {
    // The row floor first: a reader that sees the new track sees it at 0.
    slot.rowFloor.store(0, std::memory_order_release);
    slot.track.store(track, std::memory_order_release);
}

// The track number stays in the slot. Later tracks still read it, but open floors bound nothing.
void releaseFloorSlot(FloorSlot& slot) {
    bool changed = false;
    for (std::atomic<uint32_t>& f : slot.binFloor)
        if (f.load(std::memory_order_relaxed) != OPEN_FLOOR) {
            f.store(OPEN_FLOOR, std::memory_order_release);
            changed = true;
        }
    if (changed) slot.version.fetch_add(1, std::memory_order_release);
    // Last, so that a reader that sees the open row floor also sees the opened bins and every cell
    // the track wrote.
    slot.rowFloor.store(OPEN_FLOOR, std::memory_order_release);
}

namespace {

// The floors of `slot` rose: whoever waits for them looks again.
void wakeWaiters(FloorSlot& slot) {
    // Bumped before the waiters are counted, and counted before a waiter
    // reads `moves` (both sequentially consistent), so that either the
    // waiter sees the new count or this sees the waiter.
    slot.moves.fetch_add(1, std::memory_order_seq_cst);
    if (slot.waiters.load(std::memory_order_seq_cst) > 0) {
        // A waiter holds this lock from its check of `moves` until it sleeps, so the notification
        // cannot fall between the two and be lost.
        std::lock_guard<std::mutex> guard(slot.wakeLock);
        slot.woken.notify_all();
    }
}

}  // namespace

void publishRowFloor(FloorSlot& slot, PublishedFloors& published, uint32_t rowFloor) {
    if (rowFloor == published.rowFloor) return;
    published.rowFloor = rowFloor;
    slot.rowFloor.store(rowFloor, std::memory_order_release);
    wakeWaiters(slot);
}

void publishFloors(FloorSlot& slot, PublishedFloors& published, uint32_t rowFloor,
                   const uint32_t* binFloor) {
    bool changed = false;
    for (uint32_t b = 0; b < BIN_COUNT; ++b)
        if (published.binFloor[b] != binFloor[b]) {
            published.binFloor[b] = binFloor[b];
            slot.binFloor[b].store(binFloor[b], std::memory_order_release);
            changed = true;
        }
    // One bump covers all the bins changed above. It comes after their stores, so a reader that
    // sees the new version sees the new floors.
    if (changed) slot.version.fetch_add(1, std::memory_order_release);
    if (rowFloor != published.rowFloor) {
        published.rowFloor = rowFloor;
        slot.rowFloor.store(rowFloor, std::memory_order_release);
        // Set after the version test: a change of the row floor alone wakes the waiters but leaves
        // the version, which spares readers the bin scan.
        changed = true;
    }
    if (changed) wakeWaiters(slot);
}

namespace {

// `moves` is the count noted before the floors were read. If it was 7 and the owner has since made
// it 8, the wait ends without sleeping. A timeout returns in the same way, so the caller has to
// refresh its bounds to learn what changed.
void waitForMoves(FloorBoard& board, int32_t holder, uint32_t moves, std::chrono::microseconds most) {
    if (holder < 0) {
        std::this_thread::sleep_for(most);
        return;
    }
    FloorSlot& slot = board.slots[holder];
    slot.waiters.fetch_add(1, std::memory_order_seq_cst);
    {
        std::unique_lock<std::mutex> guard(slot.wakeLock);
        slot.woken.wait_for(guard, most,
                            [&] { return slot.moves.load(std::memory_order_seq_cst) != moves; });
    }
    // Relaxed is enough: an owner that still sees the old count only takes the lock and notifies
    // for nothing.
    slot.waiters.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

void waitForRowHolder(const TrackBounds& bounds, FloorBoard& board,
                      std::chrono::microseconds most) {
    waitForMoves(board, bounds.rowHolder, bounds.rowHolderMoves, most);
}

void waitForSlot(const TrackBounds& bounds, FloorBoard& board, int32_t holder,
                 std::chrono::microseconds most) {
    waitForMoves(board, holder, holder >= 0 ? bounds.seenMoves[holder] : 0, most);
}

// The seenTrack filler differs from NO_TRACK too, so even a slot with no earlier track counts as
// changed. Without that, a track with none before it would keep its bin bounds at 0.
void startTrackBounds(TrackBounds& bounds, const FloorBoard& board, uint64_t track) {
    bounds.track = track;
    bounds.row = 0;
    std::fill(std::begin(bounds.bin), std::end(bounds.bin), 0u);
    bounds.lowestBin = 0;
    std::fill(std::begin(bounds.binHolder), std::end(bounds.binHolder), int16_t{-1});
    if (bounds.seenSlots != board.slotCount) {
        bounds.seenTrack = std::make_unique<uint64_t[]>(static_cast<size_t>(board.slotCount));
        bounds.seenVersion = std::make_unique<uint32_t[]>(static_cast<size_t>(board.slotCount));
        bounds.seenMoves = std::make_unique<uint32_t[]>(static_cast<size_t>(board.slotCount));
        bounds.seenSlots = board.slotCount;
    }
    // Nothing seen yet: the first refresh reads every bin floor.
    std::fill_n(bounds.seenTrack.get(), board.slotCount, NO_TRACK - 1);
}

// The row bound is renewed on every call, the bin bounds only when some slot's track or version
// differs from what was last seen.
void refreshTrackBounds(TrackBounds& bounds, const FloorBoard& board) {
    // The row floors first (see the memory order in track_floors.h).
    uint32_t row = OPEN_FLOOR;
    bool binsChanged = false;
    bounds.rowHolder = -1;
    for (int32_t s = 0; s < board.slotCount; ++s) {
        const FloorSlot& slot = board.slots[s];
        const uint64_t track = slot.track.load(std::memory_order_acquire);
        // A free slot holds NO_TRACK, the largest value, so it is passed over here as well.
        if (track >= bounds.track) {
            // A later track (or none): it never holds this one back.
            if (bounds.seenTrack[s] != NO_TRACK) binsChanged = true;
            bounds.seenTrack[s] = NO_TRACK;
            continue;
        }
        // Loaded before the floor: if the floor moves in between, the noted count is old and a
        // later wait returns at once. The other order could pair a new count with an old floor and
        // sleep through the move.
        const uint32_t moves = slot.moves.load(std::memory_order_seq_cst);
        bounds.seenMoves[s] = moves;
        const uint32_t floor = slot.rowFloor.load(std::memory_order_acquire);
        // Strictly less, so an open floor never becomes the holder and the first slot wins a tie:
        // floors 40, 12, 12 give row 12 and holder 1.
        if (floor < row) {
            row = floor;
            bounds.rowHolder = s;
            bounds.rowHolderMoves = moves;
        }
        if (bounds.seenTrack[s] != track ||
            bounds.seenVersion[s] != slot.version.load(std::memory_order_acquire))
            binsChanged = true;
    }
    bounds.row = row;
    if (!binsChanged) return;
    std::fill(std::begin(bounds.bin), std::end(bounds.bin), OPEN_FLOOR);
    std::fill(std::begin(bounds.binHolder), std::end(bounds.binHolder), int16_t{-1});
    for (int32_t s = 0; s < board.slotCount; ++s) {
        const FloorSlot& slot = board.slots[s];
        // Loaded again, since the slot may have been released and claimed by another track since
        // the first pass.
        const uint64_t track = slot.track.load(std::memory_order_acquire);
        if (track >= bounds.track) {
            bounds.seenTrack[s] = NO_TRACK;
            continue;
        }
        bounds.seenTrack[s] = track;
        // Noted before the bins are read, so a change during the scan leaves an old version here
        // and the next refresh scans again.
        bounds.seenVersion[s] = slot.version.load(std::memory_order_acquire);
        for (uint32_t b = 0; b < BIN_COUNT; ++b) {
            const uint32_t floor = slot.binFloor[b].load(std::memory_order_acquire);
            if (floor < bounds.bin[b]) {
                bounds.bin[b] = floor;
                // Slot indices have to fit in 16 signed bits.
                bounds.binHolder[b] = static_cast<int16_t>(s);
            }
        }
    }
    // Covers the bin floors alone, without the row bound; it is OPEN_FLOOR when no bin is held
    // back.
    bounds.lowestBin = *std::min_element(std::begin(bounds.bin), std::end(bounds.bin));
}
