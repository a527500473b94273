// Growing the frame grid while several threads deposit into it.
//
// Growth within the grid's capacity only adds zeroed rows past the end,
// which no thread touches yet, so the others go on depositing meanwhile.
// The rows are zeroed in stretches outside the lock, by several threads at
// once: the thread whose note needs them, and threads that would otherwise
// wait (the main thread, and reading threads held back by the tracks before
// them), which zero stretches ahead of the front the notes have reached.
// The first writes into fresh memory are the slow part of growth (each page
// faulted in and cleared by the system), and on one thread they are slower
// than one track's deposits, so zeroing on one thread would hold every track
// back to its pace. A stretch becomes rows of the grid once every stretch
// before it is done; the rows past the last one a note reached are cut off
// when the load ends (trimGrid), so the grid ends as growth one note at a
// time leaves it.
//
// Growth that moves the rows (a larger block) needs every other thread out
// of the grid and no stretch being zeroed: threads at work hold the gate,
// look at `requested` between notes and step out (passGridGate) while the
// rows move.
//
// Threads: every depositing thread of one load, and the main thread; the
// grid's rows pointer and size change only under the gate's lock, the
// pointer with every other holder out and nothing being zeroed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "synth/frame_grid.h"

// A stretch of rows claimed for zeroing: the row after it, and whether it
// is zeroed.
struct ZeroStretch {
    uint64_t end = 0;
    bool done = false;
};

struct GridGate {
    FrameGrid* grid = nullptr;
    uint64_t rowLimit = 0;  // nothing is zeroed ahead past this many rows
    // Read by every thread at every event: on a line of their own, away from
    // the lock's line, which the threads write.
    alignas(64) std::atomic<bool> requested{false};  // step out: the rows are about to move
    alignas(64) std::atomic<uint64_t> rows{0};       // rows that exist
    alignas(64) std::mutex lock;
    std::condition_variable changed;
    int32_t inside = 0;    // threads holding the gate
    bool moving = false;   // a thread is moving the rows
    uint64_t claimedTo = 0;  // rows below this are rows, or claimed for zeroing
    int32_t zeroers = 0;     // threads zeroing a stretch outside the lock
    std::deque<ZeroStretch> stretches;  // claimed and not yet rows, in row order
};

void openGridGate(GridGate& gate, FrameGrid& grid, uint64_t rowLimit);

// Takes and gives back the gate (give it back before waiting for anything).
void enterGridGate(GridGate& gate);
void leaveGridGate(GridGate& gate);

// Steps out while the rows move, when that is asked for.
inline void passGridGate(GridGate& gate) {
    if (gate.requested.load(std::memory_order_relaxed)) {
        leaveGridGate(gate);
        enterGridGate(gate);
    }
}

// Grows the grid (for a holder of the gate) so that `rowCount` rows exist,
// perhaps a stretch more; false when memory runs out.
bool growGridThroughGate(GridGate& gate, uint64_t rowCount);

// For a thread that would otherwise wait, in the gate or out of it: zeroes
// one stretch of the rows below `wanted` that nobody has claimed yet (within
// the capacity: it never moves the rows). False when there was nothing to do.
bool zeroGridAhead(GridGate& gate, uint64_t wanted);

// Once every thread is out: cuts the grid back to `rowsUsed` rows (the rows
// the notes reached).
void trimGrid(GridGate& gate, uint64_t rowsUsed);
