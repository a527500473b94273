// The grid gate (see grid_gate.h).
#include "midi/grid_gate.h"

#include <algorithm>
#include <cstring>

namespace {

// Rows added past the one asked for, at most, when growth moves nothing: a
// few seconds of the song at high frame rates, and a few megabytes.
constexpr uint64_t ROWS_AHEAD = 4096;

}  // namespace

void openGridGate(GridGate& gate, FrameGrid& grid, uint64_t rowLimit) {
    gate.grid = &grid;
    gate.rowLimit = rowLimit;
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
        if (!gate.moving && !gate.zeroing) break;
        // Another thread moves the rows or adds some: step out until it is done.
        if (--gate.inside == 0) gate.changed.notify_all();
        gate.changed.wait(guard, [&] { return !gate.moving && !gate.zeroing; });
        ++gate.inside;
    }
    if (rowCount <= rows.capacity) {
        // No move: the new rows are past every row in use, so they are
        // zeroed outside the lock, and the others enter and leave meanwhile.
        const uint64_t ahead =
            std::min({rowCount + ROWS_AHEAD, static_cast<uint64_t>(rows.capacity), gate.rowLimit});
        const size_t from = rows.size();
        const size_t to = static_cast<size_t>(std::max(rowCount, ahead));
        gate.zeroing = true;
        guard.unlock();
        std::memset(static_cast<void*>(rows.data() + from), 0, (to - from) * sizeof(GridRow));
        guard.lock();
        rows.count = to;
        gate.zeroing = false;
        gate.rows.store(rows.size(), std::memory_order_release);
        gate.changed.notify_all();
        return true;
    }
    gate.moving = true;
    gate.requested.store(true, std::memory_order_relaxed);
    --gate.inside;
    gate.changed.wait(guard, [&] { return gate.inside == 0; });
    const bool grown = rows.resize(static_cast<size_t>(rowCount));
    gate.moving = false;
    gate.requested.store(false, std::memory_order_relaxed);
    ++gate.inside;
    gate.changed.notify_all();
    gate.rows.store(rows.size(), std::memory_order_release);
    return grown;
}

void trimGrid(GridGate& gate, uint64_t rowsUsed) {
    GrowableArray<GridRow>& rows = gate.grid->rows;
    if (rowsUsed < rows.size()) rows.resize(static_cast<size_t>(rowsUsed));
    gate.rows.store(rows.size(), std::memory_order_relaxed);
}
