// The frame grid: the song as energy per pitch bin per audio frame.
//
// One row per audio frame (frame k covers positions [k, k + 1)). Filled by
// depositNote on the main thread during the first loading phase, completed by
// the row timing pass (tick and tempo) and the note-total pass (running note
// totals); read-only from the second loading phase on, when the synthesizer,
// the view and the loading screen read it. Program-wide, never freed.
#pragma once

#include <cmath>
#include <cstdint>
#include "synth/build_constants.h"
#include "synth/growable_array.h"

struct GridRow {
    float amplitude[BIN_COUNT];  // energy of each bin during the frame, never negative
    uint64_t noteCount;          // notes starting here; a running total after loading
    uint64_t tickPosition;       // MIDI tick in force at the frame's start
    uint32_t tempo;              // microseconds per quarter note at the frame's start
};

struct NoteSpan {
    double start;      // frame position of the note's start (>= 0)
    double end;        // frame position of the note's end
    float amplitude;   // loudness in grid units (volume x velocity)
    uint16_t bin;      // pitch bin, 0..BIN_COUNT-1
    int8_t percussion; // negative: the note must not sound
};

struct FrameGrid {
    GrowableArray<GridRow> rows;  // grows only through depositNote, all-zero new rows

    // Growth limit: a note whose last frame would be at or past `rowLimit`
    // is refused (a corrupt file with an enormous end time must not take the
    // machine's memory). Set by setGridMemoryBudget before loading.
    uint64_t rowLimit = 0x80000000ull;
    // Notes refused only because of that limit (the caller may warn).
    uint64_t refusedPastLimit = 0;
};

extern FrameGrid frameGrid;

// Bytes one grid row costs once the song is synthesized: the row itself plus
// its block of float samples.
uint64_t bytesPerGridRow(int32_t samplesPerFrame);

// Default budget: half of the machine's physical memory, and at most a
// quarter of the process's address-space or data limit when one is set.
uint64_t defaultGridMemoryBudget();

// Sets `grid.rowLimit` so that the grid and the song samples it implies stay
// within `budgetBytes` (and frame indices below 2^31).
void setGridMemoryBudget(FrameGrid& grid, uint64_t budgetBytes, int32_t samplesPerFrame);

// Adds one note to `grid`, its level falling by `decayPerFrame` (the frame
// rate's) from one frame to the next. Returns true when deposited, false when
// refused (nothing changes then but the grid's count of refusals).
bool depositNote(FrameGrid& grid, NoteSpan note, float decayPerFrame);

// depositNote in two halves, so that the cell additions can be made later
// or on another thread (the parallel reader, midi/parallel_loader.h) while
// the order of additions into every cell stays the order of the notes. An
// admitted note is 24 bytes; its frame range follows from its positions.
struct AdmittedNote {
    double start, end;
    float amplitude;
    uint16_t bin;
};

// First and last frame an admitted note touches: floor(start) and
// ceil(end) - 1. An admitted note has 0 <= start < end <= 2^31, so the
// floor of start is its truncation toward zero, and ceil(end) is the
// truncation of end plus one when end is not whole; both conversions are
// exact (end's ceiling is formed in 64 bits, as it may be 2^31 itself).
inline int32_t firstFrameOf(const AdmittedNote& note) {
    return static_cast<int32_t>(note.start);  // truncation = floor: start >= 0
}
inline int32_t lastFrameOf(const AdmittedNote& note) {
    const int64_t whole = static_cast<int64_t>(note.end);  // truncation = floor: end > 0
    const int64_t ceiling = whole + (static_cast<double>(whole) < note.end ? 1 : 0);
    return static_cast<int32_t>(ceiling - 1);
}

enum class NoteAdmission : uint8_t {
    refused,    // no length, percussion or no amplitude: dropped, not counted anywhere
    pastLimit,  // starts before the song or ends past `rowLimit`: refused and counted
    admitted,
};

// The refusal tests of depositNote against a growth limit of `rowLimit`
// rows. Changes nothing (any thread; inline, as every note of a load passes
// it).
inline NoteAdmission classifyNote(const NoteSpan& note, uint64_t rowLimit,
                                  AdmittedNote& admitted) {
    const double s = note.start;
    const double e = note.end;
    if (!(e > s)) return NoteAdmission::refused;  // also refuses NaN positions
    if (note.percussion < 0) return NoteAdmission::refused;
    if (!(note.amplitude > 0.0f)) return NoteAdmission::refused;

    // The last frame touched is ceil(e) - 1; it must stay below the growth
    // limit (and below 2^31), and the start must be a frame of the song.
    if (!(s >= 0.0) || !(e <= static_cast<double>(rowLimit))) return NoteAdmission::pastLimit;
    admitted.start = s;
    admitted.end = e;
    admitted.amplitude = note.amplitude;
    admitted.bin = note.bin;
    return NoteAdmission::admitted;
}

// The refusal tests of depositNote against `grid`'s growth limit, and the
// note's frame range. False when the note is refused (a refusal for the
// growth limit is counted in the grid).
bool admitNote(FrameGrid& grid, const NoteSpan& note, AdmittedNote& admitted);

// Grows `grid` so that row `last` exists. False when memory runs out (the
// note is then refused and counted).
bool growGridTo(FrameGrid& grid, int32_t last);


// The number of grid rows the note would need if it were deposited with no
// memory budget (its last frame + 1), or 0 when depositNote would refuse it
// anyway (no length, percussion, no amplitude, a last frame of 2^31 or more).
// Changes nothing.
uint64_t rowsNeededByNote(const NoteSpan& note);

// pow(decay, x) computed in double and rounded to float, for the deposit's
// exponents x in (-1, 0]; bit for bit the same as the plain expression, faster.
float decayFactor(float decay, double x);

// Empties the program-wide grid and gives back its memory: a fresh record,
// the default limit and no refusals (start-up and tests).
void resetFrameGrid();

// One addition into a grid cell: formed in double from the float cell,
// rounded to float when stored back.
inline void addToGridCell(float& cell, double amount) {
    cell = static_cast<float>(static_cast<double>(cell) + amount);
}

// The amplitude additions of an admitted note into its bin, rows first..last
// (which must exist), with `decay` per frame. Touches no other bin.
inline void addNoteCells(GridRow* row, const AdmittedNote& note, float decay) {
    const double s = note.start;
    const double e = note.end;
    const int32_t first = firstFrameOf(note);
    const int32_t last = lastFrameOf(note);
    const uint16_t b = note.bin;
    const double ad = static_cast<double>(note.amplitude);

    if (first == last) {
        addToGridCell(row[first].amplitude[b], (e - s) * ad);
        return;
    }
    addToGridCell(row[first].amplitude[b], (static_cast<double>(first + 1) - s) * ad);

    float factor = 1.0f;
    if (first + 1 < last) {
        factor = decayFactor(decay, static_cast<double>(first) - s);
        for (int32_t k = first + 1; k < last; ++k) {
            factor = decay * factor;  // float product, correctly rounded
            addToGridCell(row[k].amplitude[b], static_cast<double>(factor) * ad);
        }
    }
    addToGridCell(row[last].amplitude[b], (e - static_cast<double>(last)) * static_cast<double>(factor) * ad);
}

// Where a note's deposit made in parts (addNoteCellsBelow) has got to: the
// next row to add into and the decay factor the rows before it left.
struct NoteCellStep {
    int32_t next;
    float factor;
};

inline NoteCellStep startNoteCells(const AdmittedNote& note) {
    return NoteCellStep{firstFrameOf(note), 1.0f};
}

// The additions of addNoteCells for the rows from step.next up to (not
// including) `below` and at most the note's last row, then step.next moves
// on: made in parts, in any split, the cells get exactly what one whole
// deposit gives them, each row's addition computed as there (the factor
// runs on from row to row as the same float products).
inline void addNoteCellsBelow(GridRow* row, const AdmittedNote& note, float decay,
                              NoteCellStep& step, int32_t below) {
    const double s = note.start;
    const double e = note.end;
    const int32_t first = firstFrameOf(note);
    const int32_t last = lastFrameOf(note);
    const uint16_t b = note.bin;
    const double ad = static_cast<double>(note.amplitude);
    const int32_t stop = below <= last ? below : last + 1;
    int32_t k = step.next;
    if (k >= stop) return;
    if (first == last) {
        addToGridCell(row[first].amplitude[b], (e - s) * ad);
        step.next = last + 1;
        return;
    }
    float factor = step.factor;
    if (k == first) {
        addToGridCell(row[first].amplitude[b], (static_cast<double>(first + 1) - s) * ad);
        if (first + 1 < last) factor = decayFactor(decay, static_cast<double>(first) - s);
        ++k;
    }
    const int32_t middleEnd = stop < last ? stop : last;
    for (; k < middleEnd; ++k) {
        factor = decay * factor;  // float product, correctly rounded
        addToGridCell(row[k].amplitude[b], static_cast<double>(factor) * ad);
    }
    if (k == last && last < stop) {
        addToGridCell(row[last].amplitude[b], (e - static_cast<double>(last)) * static_cast<double>(factor) * ad);
        ++k;
    }
    step.next = k;
    step.factor = factor;
}
