// The grid gate (see grid_gate.h).
#include "midi/grid_gate.h"

#include <algorithm>
#include <cstring>

namespace {

// Rows a depositing thread that must grow the grid adds past the one it
// needs, at most.
constexpr uint64_t ROWS_AHEAD = 2048;
// Rows a waiting thread zeroes at a time ahead of the front.
constexpr uint64_t ZERO_STRETCH_ROWS = 1024;

// The least a move makes room for: at least twice the rows there are, so
// that the moves, which stop every thread, are few.
constexpr uint64_t MOVE_GROWTH = 2;

// Zeroes rows [claimedTo, end) outside the lock (held by `guard` on entry
// and on return), then adds to the grid every stretch that is done, in row
// order.
void zeroStretch(GridGate& gate, std::unique_lock<std::mutex>& guard, uint64_t end) {
    GrowableArray<GridRow>& rows = gate.grid->rows;
    const uint64_t begin = gate.claimedTo;
    gate.claimedTo = end;
    gate.stretches.push_back(ZeroStretch{end, false});
    ZeroStretch& mine = gate.stretches.back();  // stays put while later ones are added
    ++gate.zeroers;
    // The block does not move while a stretch is being zeroed.
    GridRow* at = rows.data() + begin;
    guard.unlock();
    std::memset(static_cast<void*>(at), 0, static_cast<size_t>(end - begin) * sizeof(GridRow));
    guard.lock();
    mine.done = true;
    while (!gate.stretches.empty() && gate.stretches.front().done) {
        rows.count = static_cast<size_t>(gate.stretches.front().end);
        gate.stretches.pop_front();
    }
    --gate.zeroers;
    gate.rows.store(rows.size(), std::memory_order_release);
    gate.changed.notify_all();
}

// For a holder of the gate: steps out until `ready` holds and no rows move.
template <typename Ready>
void stepOutUntil(GridGate& gate, std::unique_lock<std::mutex>& guard, Ready ready) {
    if (--gate.inside == 0) gate.changed.notify_all();
    gate.changed.wait(guard, [&] { return !gate.moving && ready(); });
    ++gate.inside;
}

}  // namespace

void openGridGate(GridGate& gate, FrameGrid& grid, uint64_t rowLimit) {
    gate.grid = &grid;
    gate.rowLimit = rowLimit;
    gate.claimedTo = grid.rows.size();
    gate.rows.store(grid.rows.size(), std::memory_order_relaxed);
}

void enterGridGate(GridGate& gate) {
    std::unique_lock<std::mutex> guard(gate.lock);
    gate.changed.wait(guard, [&] { return !gate.moving; });
    ++gate.inside;
}

void leaveGridGate(GridGate& gate) {
    std::lock_guard<std::mutex> guard(gate.lock);
    if (--gate.inside == 0 && gate.moving) gate.changed.notify_all();
}

bool growGridThroughGate(GridGate& gate, uint64_t rowCount) {
    std::unique_lock<std::mutex> guard(gate.lock);
    GrowableArray<GridRow>& rows = gate.grid->rows;
    for (;;) {
        if (rows.size() >= rowCount) return true;
        if (gate.moving) {
            stepOutUntil(gate, guard, [] { return true; });
            continue;
        }
        if (rowCount <= rows.capacity) {
            if (gate.claimedTo < rowCount) {
                const uint64_t ahead = std::min(
                    {rowCount + ROWS_AHEAD, static_cast<uint64_t>(rows.capacity), gate.rowLimit});
                zeroStretch(gate, guard, std::max(rowCount, ahead));
            } else {
                // Others are zeroing the rows it needs: zero the next
                // stretch meanwhile, or wait for them when there is none.
                const uint64_t next = std::min({gate.claimedTo + ZERO_STRETCH_ROWS,
                                                static_cast<uint64_t>(rows.capacity), gate.rowLimit});
                if (next > gate.claimedTo)
                    zeroStretch(gate, guard, next);
                else
                    stepOutUntil(gate, guard,
                                 [&] { return rows.size() >= rowCount || gate.claimedTo < rowCount; });
            }
            continue;
        }
        if (gate.zeroers > 0) {
            stepOutUntil(gate, guard, [&] { return gate.zeroers == 0; });
            continue;
        }
        break;
    }
    // A move: every other holder out first (nothing is being zeroed, and
    // nothing starts while the rows move).
    gate.moving = true;
    gate.requested.store(true, std::memory_order_relaxed);
    --gate.inside;
    gate.changed.wait(guard, [&] { return gate.inside == 0; });
    const uint64_t roomy =
        std::min(std::max(uint64_t{rows.capacity} * MOVE_GROWTH, rowCount), gate.rowLimit);
    (void)rows.reserve(static_cast<size_t>(std::max(roomy, rowCount)));  // else just what is asked
    const bool grown = rows.resize(static_cast<size_t>(rowCount));
    gate.claimedTo = rows.size();
    gate.moving = false;
    gate.requested.store(false, std::memory_order_relaxed);
    ++gate.inside;
    gate.changed.notify_all();
    gate.rows.store(rows.size(), std::memory_order_release);
    return grown;
}

bool zeroGridAhead(GridGate& gate, uint64_t wanted) {
    std::unique_lock<std::mutex> guard(gate.lock);
    if (gate.moving) return false;
    const uint64_t limit =
        std::min({wanted, static_cast<uint64_t>(gate.grid->rows.capacity), gate.rowLimit});
    if (gate.claimedTo >= limit) return false;
    zeroStretch(gate, guard, std::min(gate.claimedTo + ZERO_STRETCH_ROWS, limit));
    return true;
}

void trimGrid(GridGate& gate, uint64_t rowsUsed) {
    GrowableArray<GridRow>& rows = gate.grid->rows;
    if (rowsUsed < rows.size()) rows.resize(static_cast<size_t>(rowsUsed));
    gate.claimedTo = rows.size();
    gate.rows.store(rows.size(), std::memory_order_relaxed);
}
