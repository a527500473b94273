// The grid gate (midi/grid_gate.h): threads that write into the grid, grow
// it as they go (within its capacity and by moving it) and zero stretches of
// it ahead, all at once, keep every write, see only zeroed new rows, and
// leave the grid as long as the rows written, never past the growth limit.
//
// Test thread and the threads it starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "midi/grid_gate.h"

namespace {

constexpr int32_t WRITERS = 4;

struct Outcome {
    uint64_t rowsBeforeTrim = 0;
    uint64_t rowsAfterTrim = 0;
    uint64_t wrongCells = 0;   // cells that are not what the writers made them
    uint64_t dirtyNewRows = 0; // cells a writer found non-zero before writing
};

// Writer t adds 1 to bin t of rows t, t + WRITERS, t + 2 x WRITERS, ... below
// `rowCount`, growing the grid when the row is past its end; `helpers`
// threads meanwhile zero stretches ahead of the rows that exist.
Outcome writeAll(uint64_t rowCount, uint64_t rowLimit, int32_t helpers) {
    FrameGrid grid;
    GridGate gate;
    openGridGate(gate, grid, rowLimit);
    std::atomic<int32_t> writing{WRITERS};
    std::atomic<uint64_t> dirty{0};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < WRITERS; ++t)
        threads.emplace_back([&, t] {
            enterGridGate(gate);
            uint64_t known = 0;
            for (uint64_t row = static_cast<uint64_t>(t); row < rowCount; row += WRITERS) {
                if (row >= known) {
                    known = gate.rows.load(std::memory_order_acquire);
                    if (row >= known) {
                        if (!growGridThroughGate(gate, row + 1)) {
                            ADD_FAILURE() << "no memory for row " << row;
                            break;  // the gate is still left, so that nobody waits for it
                        }
                        known = gate.rows.load(std::memory_order_acquire);
                    }
                }
                float& cell = grid.rows.data()[row].amplitude[t];
                if (cell != 0.0f) dirty.fetch_add(1, std::memory_order_relaxed);
                cell += 1.0f;
                if (row % 64 == 0) passGridGate(gate);
            }
            leaveGridGate(gate);
            writing.fetch_sub(1, std::memory_order_release);
        });
    for (int32_t h = 0; h < helpers; ++h)
        threads.emplace_back([&] {
            while (writing.load(std::memory_order_acquire) > 0)
                if (!zeroGridAhead(gate, gate.rows.load(std::memory_order_acquire) + 3000))
                    std::this_thread::yield();
        });
    for (std::thread& thread : threads) thread.join();

    Outcome out;
    out.rowsBeforeTrim = grid.rows.size();
    trimGrid(gate, rowCount);
    out.rowsAfterTrim = grid.rows.size();
    out.dirtyNewRows = dirty.load();
    for (uint64_t row = 0; row < out.rowsAfterTrim; ++row)
        for (uint32_t bin = 0; bin < BIN_COUNT; ++bin) {
            const float expected = bin == row % WRITERS ? 1.0f : 0.0f;
            if (grid.rows.data()[row].amplitude[bin] != expected) ++out.wrongCells;
        }
    return out;
}

TEST(GridGate, WritersGrowingAndHelpersZeroingAheadKeepEveryWrite) {
    struct Case {
        uint64_t rows;
        uint64_t rowLimit;
        int32_t helpers;
    };
    const Case cases[] = {
        {60000, uint64_t{1} << 30, 0},  // the writers grow it alone
        {60000, uint64_t{1} << 30, 2},  // helpers zero ahead meanwhile
        {60000, 60000, 2},              // nothing is zeroed ahead past the limit
        {1000, uint64_t{1} << 30, 3},   // a small grid, mostly zeroed by the helpers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, limit " << c.rowLimit << ", "
                                        << c.helpers << " helpers");
        const Outcome out = writeAll(c.rows, c.rowLimit, c.helpers);
        EXPECT_EQ(out.rowsAfterTrim, c.rows);
        EXPECT_GE(out.rowsBeforeTrim, c.rows);
        EXPECT_LE(out.rowsBeforeTrim, c.rowLimit);
        EXPECT_EQ(out.dirtyNewRows, 0u);
        EXPECT_EQ(out.wrongCells, 0u);
    }
}

}  // namespace
