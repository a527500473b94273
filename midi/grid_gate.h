// Growing the frame grid while several threads deposit into it.
//
// Growth within the grid's capacity only adds zeroed rows past the end,
// which no thread touches yet, so the others go on depositing meanwhile. It
// adds a stretch of rows ahead of the row asked for, so that the thread at
// the front of the song does not take the lock for every note; the rows
// past the last one a note reached are cut off when the load ends
// (trimGrid).
// Growth that moves the rows (a larger block) needs every other thread out
// of the grid: threads at work hold the gate, look at `requested` between
// notes and step out (passGridGate) while the rows move.
//
// Threads: every depositing thread of one load; the grid's rows pointer and
// size change only under the gate's lock with every other holder out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "synth/frame_grid.h"

struct GridGate {
    FrameGrid* grid = nullptr;
    uint64_t rowLimit = 0;  // no growth ahead reaches past this many rows
    // Read by every thread at every event: on a line of their own, away from
    // the lock's line, which the threads write.
    alignas(64) std::atomic<bool> requested{false};  // step out: the rows are about to move
    alignas(64) std::atomic<uint64_t> rows{0};       // rows that exist
    alignas(64) std::mutex lock;
    std::condition_variable changed;
    int32_t inside = 0;   // threads holding the gate
    bool moving = false;   // a thread is moving the rows
    bool zeroing = false;  // a thread is zeroing rows past the end, to add them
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
// perhaps more; false when memory runs out.
bool growGridThroughGate(GridGate& gate, uint64_t rowCount);

// Once every thread is out: cuts the grid back to `rowsUsed` rows (the rows
// the notes reached, as growth one note at a time would have left it).
void trimGrid(GridGate& gate, uint64_t rowsUsed);
