// A run of small tracks read whole, then swept into the grid row window by
// row window: every note of the run is held until the run has been read,
// then each window of rows gets, in the run's order (track after track,
// each track's notes in the order they ended), the part of every note that
// falls into it. A cell thus gets the run's additions in file order, the
// run writes only its window while it sweeps (so the row counts there are
// its own to add, and the window stays in the cache), and the tracks after
// the run can follow its sweep, window by window, as they follow a track
// that deposits while it is read (midi/track_floors.h).
//
// Threads: the plan and the notes belong to the reading thread that sweeps.
#pragma once

#include <cstdint>
#include <vector>

#include "synth/frame_grid.h"

// A note held for the sweep, its last row, and how far its deposit has got.
struct SweepNote {
    AdmittedNote note;
    NoteCellStep step;
    int32_t last;
};

inline SweepNote sweepNote(const AdmittedNote& note) {
    return SweepNote{note, startNoteCells(note), lastFrameOf(note)};
}

// The order of a sweep: the windows of `windowRows` rows from
// `firstWindow` on, and for each the notes that reach into it (as indices of
// the notes), in the notes' order.
struct SweepPlan {
    uint32_t windowRows = 64;  // a power of two
    uint32_t windowShift = 6;  // its logarithm
    uint64_t firstWindow = 0;
    std::vector<uint32_t> windowStart;  // window w's pieces: [windowStart[w], windowStart[w + 1])
    std::vector<uint32_t> pieces;
};

// Plans the sweep of `notes` (each starting its deposit at its first row).
// The windows are 64 rows or more: wide enough that a note spans few of them
// (about twice the notes' mean length at most) and that there are few more
// windows than notes, so that the plan stays within a few times the notes'
// own memory whatever the song.
void planSweep(const std::vector<SweepNote>& notes, SweepPlan& plan);
