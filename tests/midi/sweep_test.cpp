// A run's sweep (midi/sweep.h): notes held while a run of tracks is read,
// then deposited window by window, each window's notes found either by the
// tracks' cursors or by the counted plan. Whatever the notes (in order or
// not, short or spanning many windows, far apart), the sweep must give
// every cell exactly what depositing the notes whole, in the run's order,
// gives it, and the cursors and the plan must find the same notes.
//
// Test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "midi/sweep.h"
#include "synth/frame_grid.h"

namespace {

struct Track {
    std::vector<AdmittedNote> notes;
};

// A run of `tracks` tracks of `perTrack` notes in bins 0..3 over `span`
// rows; notes `length` rows long at most, each track's ends in order unless
// `shuffled`.
std::vector<Track> makeRun(uint32_t seed, int tracks, int perTrack, double span, double length,
                           bool shuffled) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> at(0.0, span), len(0.05, length);
    std::vector<Track> run(static_cast<size_t>(tracks));
    for (Track& t : run) {
        for (int i = 0; i < perTrack; ++i) {
            const double start = at(random);
            t.notes.push_back(AdmittedNote{start, start + len(random), 10.0f + static_cast<float>(i % 7) * 1000.0f,
                                           static_cast<uint16_t>(random() % 4)});
        }
        if (!shuffled)
            std::sort(t.notes.begin(), t.notes.end(), [](const AdmittedNote& a, const AdmittedNote& b) {
                return lastFrameOf(a) < lastFrameOf(b);
            });
    }
    return run;
}

std::vector<GridRow> zeroRows(size_t count) {
    std::vector<GridRow> rows(count);
    std::memset(static_cast<void*>(rows.data()), 0, rows.size() * sizeof(GridRow));
    return rows;
}

// The run swept as the reading threads sweep it; which way the plan took.
std::vector<GridRow> swept(const std::vector<Track>& run, size_t rowCount, float decay, bool& planned) {
    SweptRun kept;
    for (const Track& t : run) {
        beginSweptTrack(kept);
        for (const AdmittedNote& n : t.notes) keepSweptNote(kept, n);
    }
    SweepPlan plan;
    planSweep(kept, plan);
    planned = plan.planned;
    std::vector<GridRow> rows = zeroRows(rowCount);
    for (uint64_t w = 0; w < plan.windows; ++w) {
        const int32_t below = static_cast<int32_t>((plan.firstWindow + w + 1) << plan.windowShift);
        forWindowNotes(kept, plan, w, [&](SweepNote& n) {
            if (n.step.next == firstRowOf(n)) rows[static_cast<size_t>(firstRowOf(n))].noteCount += 1;
            addNoteCellsBelow(rows.data(), admittedOf(n), decay, n.step, below);
        });
    }
    for (const SweepNote& n : kept.notes) EXPECT_EQ(n.step.next, n.last + 1) << "a note left unfinished";
    return rows;
}

TEST(Sweep, WindowByWindowGivesEveryCellWhatWholeDepositsInOrderGive) {
    struct Case {
        const char* name;
        int tracks, perTrack;
        double span, length;
        bool shuffled;
        bool planned;  // the way the notes must be found
    };
    const Case cases[] = {
        {"short notes in order: cursors", 6, 300, 3000.0, 3.0, false, false},
        {"notes of a hundred rows in order: cursors", 5, 200, 4000.0, 120.0, false, false},
        {"ends out of order: planned", 4, 300, 2000.0, 6.0, true, true},
        {"notes longer than the cursors take: planned", 3, 60, 12000.0, 6000.0, false, true},
        {"one track of one note", 1, 1, 100.0, 50.0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Track> run = makeRun(7, c.tracks, c.perTrack, c.span, c.length, c.shuffled);
        size_t rowCount = 0;
        for (const Track& t : run)
            for (const AdmittedNote& n : t.notes) rowCount = std::max(rowCount, static_cast<size_t>(lastFrameOf(n)) + 1);
        std::vector<GridRow> whole = zeroRows(rowCount);
        for (const Track& t : run)
            for (const AdmittedNote& n : t.notes) {
                whole[static_cast<size_t>(firstFrameOf(n))].noteCount += 1;
                addNoteCells(whole.data(), n, 0.9375f);
            }
        bool planned = false;
        const std::vector<GridRow> bySweep = swept(run, rowCount, 0.9375f, planned);
        EXPECT_EQ(planned, c.planned);
        for (size_t r = 0; r < rowCount; ++r)
            ASSERT_EQ(std::memcmp(&bySweep[r], &whole[r], sizeof(GridRow)), 0) << "row " << r;
    }
}

// However far apart and however long the notes, the plan stays within a
// few times the notes: never a window for every 64 rows of a huge span.
TEST(Sweep, ThePlanStaysWithinAFewTimesTheNotes) {
    SweptRun kept;
    beginSweptTrack(kept);
    keepSweptNote(kept, AdmittedNote{0.5, 1.5, 1.0f, 0});
    keepSweptNote(kept, AdmittedNote{2.0e9, 2.0e9 + 1.0, 1.0f, 0});
    keepSweptNote(kept, AdmittedNote{10.0, 1.0e9, 1.0f, 1});  // spans half the grid
    SweepPlan plan;
    planSweep(kept, plan);
    EXPECT_TRUE(plan.planned);
    EXPECT_LE(plan.windows, 2 * 3 + 1024u);
    EXPECT_LE(plan.pieces.size(), 3 * (2 + 1024u));
}

}  // namespace
