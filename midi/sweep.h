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
// Which notes reach into a window is found one of two ways, with the same
// result. When every track's notes ended in order and none is longer than
// a window, each track keeps a cursor: its notes that reach into a window
// are among the few whose last row lies in it or in the next one. Otherwise
// (times that ran backwards, long notes) the sweep is planned: every note's
// pieces are counted by window and placed in the notes' order (a counting
// sort), the windows then wide enough that a note spans few of them.
//
// Threads: the run's notes and the plan belong to the reading thread that
// sweeps.
#pragma once

#include <cstdint>
#include <vector>

#include "synth/frame_grid.h"

static_assert(sizeof(double) == 8 && sizeof(float) == 4);

// A note held for the sweep, in 32 bytes (a run's notes are written once and
// read back once or twice, so their size is much of the sweep's cost): its
// positions, how far its deposit has got, its last row, its amplitude (a
// volume times a velocity, a whole number below 65536) and its bin.
struct SweepNote {
    double start, end;
    NoteCellStep step;
    int32_t last;
    uint16_t amplitude;
    uint16_t bin;
};

static_assert(sizeof(SweepNote) == 32);

inline AdmittedNote admittedOf(const SweepNote& n) {
    return AdmittedNote{n.start, n.end, static_cast<float>(n.amplitude), n.bin};
}

inline int32_t firstRowOf(const SweepNote& n) {
    return static_cast<int32_t>(n.start);  // truncation = floor: start >= 0
}

// A run's notes as its tracks were read, and what the sweep needs to know
// of them.
struct SweptRun {
    std::vector<SweepNote> notes;       // in the run's order
    std::vector<uint32_t> trackStarts;  // where each track's notes begin in `notes`
    bool inOrder = true;        // within every track, the notes' last rows never fall
    int32_t trackLast = -1;     // the last row of the track's latest note
    int32_t lowest = INT32_MAX;  // the lowest first row of all
    int32_t highest = -1;        // the highest last row of all
    int32_t longest = 0;        // the most rows a note spans, less one
    uint64_t rows = 0;          // rows spanned by all the notes together
};

void clearSweptRun(SweptRun& run);

// The next track's notes begin.
inline void beginSweptTrack(SweptRun& run) {
    run.trackStarts.push_back(static_cast<uint32_t>(run.notes.size()));
    run.trackLast = -1;
}

// Keeps an admitted note (its amplitude a whole number below 65536, as the
// note scheduler makes it).
inline void keepSweptNote(SweptRun& run, const AdmittedNote& note) {
    const int32_t first = firstFrameOf(note);
    const int32_t last = lastFrameOf(note);
    run.notes.push_back(SweepNote{note.start, note.end, NoteCellStep{first, 1.0f}, last,
                                  static_cast<uint16_t>(note.amplitude), note.bin});  // exact
    if (last < run.trackLast) run.inOrder = false;
    run.trackLast = last;
    if (first < run.lowest) run.lowest = first;
    if (last > run.highest) run.highest = last;
    if (last - first > run.longest) run.longest = last - first;
    run.rows += static_cast<uint64_t>(last - first) + 1;
}

// How a run is swept: its windows' width (a power of two) and the way the
// notes of a window are found.
struct SweepPlan {
    bool planned = false;      // by the counted pieces below; otherwise by the tracks' cursors
    uint32_t windowShift = 6;  // windows of 1 << windowShift rows
    uint64_t firstWindow = 0;  // the window of the lowest first row
    uint64_t windows = 0;      // from the first window to that of the highest last row
    // Planned: window w's notes (indices into the notes) are
    // pieces[windowStart[w] .. windowStart[w + 1]), in the notes' order.
    std::vector<uint32_t> windowStart;
    std::vector<uint32_t> pieces;
    // By cursors: for each track with notes left, in the run's order, its
    // first note not yet deposited whole and the end of its notes.
    struct Cursor {
        uint32_t next, end;
    };
    std::vector<Cursor> cursors;
};

// Plans the sweep of `run`'s notes (each starting its deposit at its first
// row). The windows are 64 rows or more, and few more than the notes.
void planSweep(const SweptRun& run, SweepPlan& plan);

// Calls `visit(note)` for every note that reaches into window `w` (counted
// from plan.firstWindow), in the run's order; the window's end row is
// ((plan.firstWindow + w + 1) << plan.windowShift). A visit may deposit the
// note's part in the window (moving its step on); calling it again for the
// same window before any deposit visits the same notes.
template <typename Visit>
void forWindowNotes(SweptRun& run, SweepPlan& plan, uint64_t w, Visit visit) {
    SweepNote* notes = run.notes.data();
    if (plan.planned) {
        for (uint32_t p = plan.windowStart[w]; p < plan.windowStart[w + 1]; ++p) visit(notes[plan.pieces[p]]);
        return;
    }
    // Every note is shorter than a window, and a track's notes end in order:
    // those that reach into this window end in it or in the next one.
    const int64_t below = static_cast<int64_t>((plan.firstWindow + w + 1) << plan.windowShift);
    const int64_t scanBelow = below + (int64_t{1} << plan.windowShift);
    size_t kept = 0;
    for (SweepPlan::Cursor c : plan.cursors) {
        while (c.next < c.end && notes[c.next].step.next > notes[c.next].last) ++c.next;  // deposited whole
        if (c.next == c.end) continue;  // the track is done: its cursor goes
        for (uint32_t i = c.next; i < c.end && notes[i].last < scanBelow; ++i)
            if (notes[i].step.next < below && notes[i].step.next <= notes[i].last) visit(notes[i]);
        plan.cursors[kept++] = c;
    }
    plan.cursors.resize(kept);
}
