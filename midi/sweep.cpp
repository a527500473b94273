// The plan of a run's sweep and the notes of each window (see sweep.h).
#include "midi/sweep.h"

#include <algorithm>

namespace {

constexpr uint32_t LEAST_WINDOW_SHIFT = 6;   // 64 rows
constexpr uint32_t MOST_WINDOW_SHIFT = 30;
// Notes longer than this many rows are swept by the counted pieces: a window
// as wide as the longest note would no longer stay in the cache.
constexpr int32_t LONGEST_FOR_CURSORS = 4095;

}  // namespace

void clearSweptRun(SweptRun& run) {
    run.notes.clear();
    run.trackStarts.clear();
    run.inOrder = true;
    run.trackLast = -1;
    run.lowest = INT32_MAX;
    run.highest = -1;
    run.longest = 0;
    run.rows = 0;
}

void planSweep(const SweptRun& run, SweepPlan& plan) {
    plan.pieces.clear();
    plan.windowStart.clear();
    plan.cursors.clear();
    plan.windowShift = LEAST_WINDOW_SHIFT;
    plan.firstWindow = 0;
    plan.windows = 0;
    if (run.notes.empty()) return;
    const uint64_t count = run.notes.size();
    const uint64_t span = static_cast<uint64_t>(run.highest - run.lowest) + 1;
    plan.planned = !run.inOrder || run.longest > LONGEST_FOR_CURSORS;
    // The narrowest power of two from 64 rows on that leaves at most twice as
    // many windows as notes (and 1024), and is wider than the longest note
    // (by cursors) or at least half as wide as the mean note (planned).
    const uint64_t meanRows = run.rows / count;  // floor
    uint32_t shift = LEAST_WINDOW_SHIFT;
    auto narrow = [&](uint32_t s) {
        if ((span >> s) > 2 * count + 1024) return true;
        return plan.planned ? (uint64_t{1} << s) < meanRows / 2
                            : (uint64_t{1} << s) <= static_cast<uint64_t>(run.longest);
    };
    while (shift < MOST_WINDOW_SHIFT && narrow(shift)) ++shift;
    plan.windowShift = shift;
    plan.firstWindow = static_cast<uint64_t>(run.lowest) >> shift;
    plan.windows = (static_cast<uint64_t>(run.highest) >> shift) - plan.firstWindow + 1;
    if (!plan.planned) {
        for (size_t t = 0; t < run.trackStarts.size(); ++t) {
            const uint32_t end =
                t + 1 < run.trackStarts.size() ? run.trackStarts[t + 1] : static_cast<uint32_t>(count);
            if (run.trackStarts[t] < end) plan.cursors.push_back({run.trackStarts[t], end});
        }
        return;
    }
    plan.windowStart.assign(static_cast<size_t>(plan.windows) + 1, 0);
    uint32_t* start = plan.windowStart.data();
    const uint64_t base = plan.firstWindow;
    for (const SweepNote& n : run.notes) {
        const uint64_t a = (static_cast<uint64_t>(n.step.next) >> shift) - base;
        const uint64_t b = (static_cast<uint64_t>(n.last) >> shift) - base;
        for (uint64_t w = a; w <= b; ++w) ++start[w + 1];
    }
    for (size_t w = 1; w < plan.windowStart.size(); ++w) start[w] += start[w - 1];
    plan.pieces.resize(start[plan.windows]);
    // Each window's next free place, kept in the counts' own array: after
    // the fill every entry has moved on to the next window's start, so the
    // starts are put back by one place at the end.
    uint32_t* pieces = plan.pieces.data();
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t a = (static_cast<uint64_t>(run.notes[i].step.next) >> shift) - base;
        const uint64_t b = (static_cast<uint64_t>(run.notes[i].last) >> shift) - base;
        for (uint64_t w = a; w <= b; ++w) pieces[start[w]++] = i;
    }
    for (size_t w = static_cast<size_t>(plan.windows); w > 0; --w) start[w] = start[w - 1];
    start[0] = 0;
}

