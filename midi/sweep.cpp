// The plan of a run's sweep (see sweep.h): the notes' pieces counted by
// window, then placed in the notes' order (a counting sort, so that within
// a window the order is the notes' own).
#include "midi/sweep.h"

#include <algorithm>

namespace {

constexpr uint32_t LEAST_WINDOW_ROWS = 64;
constexpr uint32_t MOST_WINDOW_ROWS = 1u << 30;

}  // namespace

void planSweep(const std::vector<SweepNote>& notes, SweepPlan& plan) {
    plan.pieces.clear();
    plan.windowStart.clear();
    plan.firstWindow = 0;
    plan.windowRows = LEAST_WINDOW_ROWS;
    plan.windowShift = 6;
    if (notes.empty()) return;
    uint64_t lowest = UINT64_MAX, highest = 0, rows = 0;
    for (const SweepNote& n : notes) {
        const uint64_t first = static_cast<uint64_t>(n.step.next);
        const uint64_t last = static_cast<uint64_t>(n.last);
        lowest = std::min(lowest, first);
        highest = std::max(highest, last);
        rows += last - first + 1;
    }
    const uint64_t count = notes.size();
    const uint64_t meanRows = rows / count;        // floor
    const uint64_t span = highest - lowest + 1;
    // The smallest power of two from 64 on that is at least half the mean
    // length and leaves at most twice as many windows as notes (and 1024).
    uint32_t shift = 6;
    while ((uint64_t{1} << shift) < MOST_WINDOW_ROWS &&
           ((uint64_t{1} << shift) < meanRows / 2 || (span >> shift) > 2 * count + 1024))
        ++shift;
    plan.windowShift = shift;
    plan.windowRows = 1u << shift;
    plan.firstWindow = lowest >> shift;
    const uint64_t windows = (highest >> shift) - plan.firstWindow + 1;
    plan.windowStart.assign(static_cast<size_t>(windows) + 1, 0);
    uint32_t* start = plan.windowStart.data();
    const uint64_t base = plan.firstWindow;
    for (const SweepNote& n : notes) {
        const uint64_t a = (static_cast<uint64_t>(n.step.next) >> shift) - base;
        const uint64_t b = (static_cast<uint64_t>(n.last) >> shift) - base;
        for (uint64_t w = a; w <= b; ++w) ++start[w + 1];
    }
    for (size_t w = 1; w < plan.windowStart.size(); ++w) start[w] += start[w - 1];
    plan.pieces.resize(start[windows]);
    // Each window's next free place, kept in the counts' own array: after
    // the fill every entry has moved on to the next window's start, so the
    // starts are put back by one place at the end.
    uint32_t* pieces = plan.pieces.data();
    for (uint32_t i = 0; i < notes.size(); ++i) {
        const uint64_t a = (static_cast<uint64_t>(notes[i].step.next) >> shift) - base;
        const uint64_t b = (static_cast<uint64_t>(notes[i].last) >> shift) - base;
        for (uint64_t w = a; w <= b; ++w) pieces[start[w]++] = i;
    }
    for (size_t w = windows; w > 0; --w) start[w] = start[w - 1];
    start[0] = 0;
}
