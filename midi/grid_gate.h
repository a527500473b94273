// Growing the frame grid while several threads deposit into it.
//
// Growth within the grid's capacity only adds zeroed rows past the end,
// which no thread touches yet, so the others go on depositing meanwhile.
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
    // Read by every thread at every event: on a line of their own, away from
    // the lock's line, which the threads write.
    alignas(64) std::atomic<bool> requested{false};  // step out: the rows are about to move
    alignas(64) std::atomic<uint64_t> rows{0};       // rows that exist
    alignas(64) std::mutex lock;
    std::condition_variable changed;
    int32_t inside = 0;   // threads holding the gate
    bool moving = false;  // a thread is moving the rows
};

void openGridGate(GridGate& gate, FrameGrid& grid);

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

// Grows the grid (for a holder of the gate) so that `rowCount` rows exist;
// false when memory runs out.
bool growGridThroughGate(GridGate& gate, uint64_t rowCount);
