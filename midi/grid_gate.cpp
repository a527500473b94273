// The grid gate (see grid_gate.h).
#include "midi/grid_gate.h"

void openGridGate(GridGate& gate, FrameGrid& grid) {
    gate.grid = &grid;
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
        if (!gate.moving) break;
        // Another thread moves the rows: step out until it is done.
        if (--gate.inside == 0) gate.changed.notify_all();
        gate.changed.wait(guard, [&] { return !gate.moving; });
        ++gate.inside;
    }
    bool grown;
    if (rowCount <= rows.capacity) {
        // No move: the new rows are past every row in use.
        grown = rows.resize(static_cast<size_t>(rowCount));
    } else {
        gate.moving = true;
        gate.requested.store(true, std::memory_order_relaxed);
        --gate.inside;
        gate.changed.wait(guard, [&] { return gate.inside == 0; });
        grown = rows.resize(static_cast<size_t>(rowCount));
        gate.moving = false;
        gate.requested.store(false, std::memory_order_relaxed);
        ++gate.inside;
        gate.changed.notify_all();
    }
    gate.rows.store(rows.size(), std::memory_order_release);
    return grown;
}
