// A streamed track's notes held back and the floors it publishes
// (midi/held_notes.h), and the row counts kept aside (midi/aside_counts.h):
// the rules that keep every cell's additions in file order when a track is
// read while the tracks before it still are.
//
// Test thread only.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "midi/aside_counts.h"
#include "midi/held_notes.h"
#include "midi/note_scheduler.h"

namespace {

AdmittedNote note(double start, double end, uint16_t bin) { return AdmittedNote{start, end, 1.0f, bin}; }

// A bin's notes leave its queue from the front only, in their order, and
// only while their last rows lie below the bound: a later note that would
// fit stays behind an earlier one that does not, so the bin keeps its order.
TEST(HeldNotes, ABinDrainsFromTheFrontInOrderBelowTheBound) {
    HeldNotes held;
    holdNote(held, note(10.0, 12.5, 3), 0);  // rows 10..12
    holdNote(held, note(30.0, 40.0, 3), 0);  // rows 30..39
    holdNote(held, note(5.0, 6.0, 3), 0);    // rows 5..5: fits below 20, behind the one above
    holdNote(held, note(1.0, 2.0, 7), 0);
    EXPECT_EQ(held.count, 4u);
    EXPECT_TRUE(holdsBack(held, 3));
    EXPECT_EQ(held.queues[3].lowestFirst, 5u);
    std::vector<double> deposited;
    auto take = [&](const AdmittedNote& n) { deposited.push_back(n.start); };
    auto none = [](const AdmittedNote&) {};
    EXPECT_EQ(drainBin(held, 3, 20, take, none), 1u);
    EXPECT_EQ(deposited, std::vector<double>({10.0}));
    EXPECT_EQ(held.queues[3].lowestFirst, 5u);
    EXPECT_EQ(drainBin(held, 3, 40, take, none), 2u);
    EXPECT_EQ(deposited, std::vector<double>({10.0, 30.0, 5.0}));
    EXPECT_FALSE(holdsBack(held, 3));
    EXPECT_EQ(held.queues[3].lowestFirst, OPEN_FLOOR);
    EXPECT_EQ(held.count, 1u);
    std::vector<uint16_t> bins;
    forHeldBins(held, [&](uint16_t b) { bins.push_back(b); });
    EXPECT_EQ(bins, std::vector<uint16_t>({7}));
    dropHeldNotes(held);
    EXPECT_EQ(held.count, 0u);
    EXPECT_FALSE(holdsBack(held, 7));
}

// A bin whose queue never empties (a note comes in each time the front
// drains) holds only what waits, not every note it ever held.
TEST(HeldNotes, AQueueThatNeverEmptiesStaysSmall) {
    HeldNotes held;
    uint64_t taken = 0;
    auto take = [&](const AdmittedNote&) { ++taken; };
    auto none = [](const AdmittedNote&) {};
    for (int i = 0; i < 100000; ++i) {
        holdNote(held, note(i, i + 0.5, 9), 0);
        holdNote(held, note(i + 0.5, i + 1.5, 9), 0);
        drainBin(held, 9, static_cast<uint32_t>(i + 1), take, none);  // leaves the newest
    }
    EXPECT_EQ(taken + held.count, 200000u);
    EXPECT_LE(held.queues[9].notes.size(), 256u);
}

// The floors a track publishes, case by case: the reading's position, the
// start rows of notes sounding and of notes held back keep the row floor
// down; notes that have sounded longer than the lag, and held-back notes
// that waited that long behind a bin floor of a track before, keep down
// only their bins; notes held back while the row floor was above them stay
// under their bin floors.
TEST(HeldNotes, TheFloorsFollowTheNotesStillToBeWritten) {
    constexpr uint32_t LAG = 60;
    struct Case {
        const char* name;
        double sounding = -1.0;     // a note sounding since this row (-1: none)
        double heldFirst = -1.0;    // a note held back starting at this row (-1: none)
        uint32_t publishedRow = 0;  // the row floor published when it was held
        bool bindBehindBinFloor = false;  // the track before holds its bin back by a bin floor
        bool ended = false;
        uint32_t rowFloor;
        uint32_t binFloor;  // of bin 5
    };
    const Case cases[] = {
        {"nothing left but the position", -1, -1, 0, false, false, 1000, OPEN_FLOOR},
        {"a note sounding since lately", 990, -1, 0, false, false, 990, OPEN_FLOOR},
        {"a note sounding for longer than the lag", 100, -1, 0, false, false, 1000, 100},
        {"a note held back", -1, 700, 0, false, false, 700, OPEN_FLOOR},
        {"a note held back below the published row floor", -1, 700, 800, false, false, 1000, 700},
        {"an old note held back behind a bin floor", -1, 700, 0, true, false, 1000, 700},
        {"the reading ended, a note held back", -1, 700, 0, false, true, 700, OPEN_FLOOR},
        {"the reading ended, nothing held", 990, -1, 0, false, true, OPEN_FLOOR, OPEN_FLOOR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto notes = std::make_unique<TrackNotes>();
        startTrackNotes(*notes, 1.0);
        if (c.sounding >= 0) {
            NoteSlot& slot = notes->slots[2 * MIDI_KEY_COUNT + 60];
            slot = NoteSlot{true, 0, 100, 5, static_cast<uint64_t>(c.sounding)};
            notes->soundingCount = 1;
            notes->channelSounding[2] = 1;
        }
        HeldNotes held;
        if (c.heldFirst >= 0) holdNote(held, note(c.heldFirst, c.heldFirst + 2000.0, 5), c.publishedRow);
        TrackBounds bounds;
        bounds.row = 900;
        for (uint32_t& b : bounds.bin) b = OPEN_FLOOR;
        if (c.bindBehindBinFloor) bounds.bin[5] = 650;
        FloorPlan plan;
        planFloors(held, *notes, c.ended, c.ended ? OPEN_FLOOR : 1000, LAG, bounds, true, plan);
        EXPECT_EQ(plan.rowFloor, c.rowFloor);
        EXPECT_EQ(plan.binFloor[5], c.binFloor);
        EXPECT_EQ(plan.binFloors, c.binFloor != OPEN_FLOOR);
    }
}

// Counts kept aside are added to their rows, all of them, and only the
// pages of rows touched take memory.
TEST(AsideCounts, EveryCountReachesItsRow) {
    FrameGrid grid;
    ASSERT_TRUE(grid.rows.resize(3 * AsideCounts::PAGE_ROWS + 10));
    AsideCounts counts;
    for (const uint32_t row : {3u, 3u, 9000u, 3 * AsideCounts::PAGE_ROWS + 9}) ASSERT_TRUE(countAside(counts, row));
    size_t pages = 0;
    for (const auto& page : counts.pages) pages += page ? 1 : 0;
    EXPECT_EQ(pages, 3u);  // rows 3, 9000 and the last: three pages of four
    addCountsAside(counts, grid);
    EXPECT_EQ(grid.rows[3].noteCount, 2u);
    EXPECT_EQ(grid.rows[9000].noteCount, 1u);
    EXPECT_EQ(grid.rows[3 * AsideCounts::PAGE_ROWS + 9].noteCount, 1u);
    EXPECT_EQ(grid.rows[4].noteCount, 0u);
    EXPECT_TRUE(counts.pages.empty());
}

}  // namespace
