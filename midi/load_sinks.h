// The one-thread reader's two sinks (see TrackEventSink in
// midi/track_reader.h): the load's, which deposits every note into the grid
// at once and publishes the counters as they change, and the measuring
// pass's, which deposits nothing and counts the rows the song needs.
//
// Main thread, first loading phase: the load's sink publishes the count of
// bytes read once per event (the audio thread only displays it) and the
// count of notes deposited once per deposit, and serves the window at every
// event (pumpOnTick).
#pragma once

#include <algorithm>
#include <cstdint>

#include "midi/track_steps.h"
#include "midi/load_result.h"
#include "shell/shell_state.h"
#include "synth/frame_grid.h"

// Deposits an admitted note into `grid` (whose rows must reach its last
// frame): counted in its first row, its level added with `decay` per frame.
inline void depositAdmitted(FrameGrid& grid, const AdmittedNote& note, float decay) {
    grid.rows[firstFrameOf(note)].noteCount += 1;
    addNoteCells(grid.rows.data(), note, decay);
}

// The load's sink: every note is deposited at once, as depositNote does, and
// the counters are published as they change.
struct DepositSink {
    FrameGrid& grid;
    float decay;
    uint64_t rowLimit;
    LoadCounters counters;
    uint64_t deposited = 0;

    EventStep atEvent(uint64_t progress) {
        pumpOnTick();
        counters.bytesRead->store(progress, std::memory_order_relaxed);
        return EventStep::go;
    }
    void progressTo(uint64_t progress) {
        counters.bytesRead->store(progress, std::memory_order_relaxed);
    }
    void finishNote(const NoteSpan& note) {
        AdmittedNote admitted;
        switch (classifyNote(note, rowLimit, admitted)) {
            case NoteAdmission::admitted:
                break;
            case NoteAdmission::pastLimit:
                ++grid.refusedPastLimit;
                return;
            default:
                return;
        }
        const uint64_t last = static_cast<uint64_t>(lastFrameOf(admitted));
        if (last >= grid.rows.size() && !grid.rows.resize(static_cast<size_t>(last) + 1)) {
            ++grid.refusedPastLimit;  // the machine has no memory left for it
            return;
        }
        depositAdmitted(grid, admitted, decay);
        counters.notesDeposited->store(++deposited, std::memory_order_relaxed);
    }
    // The note will be deposited from the row it starts in; fetch the first
    // few of its cells into the cache now, so that the deposit at its end
    // does not wait on memory. (A hint only: rows that do not exist yet are
    // not touched.)
    void noteStarted(double position, uint16_t bin, uint32_t) {
        if (!(position >= 0.0) || !(position < static_cast<double>(grid.rows.size()))) return;
        const size_t first = static_cast<size_t>(position);  // floor: position >= 0
        const size_t end = std::min(first + 8, grid.rows.size());
        for (size_t r = first; r < end; ++r) __builtin_prefetch(&grid.rows[r].amplitude[bin], 1);
    }
};

// The measuring pass's sink: nothing is deposited or published; the rows the
// song needs are counted.
struct MeasureSink {
    uint64_t rowsNeeded = 0;

    EventStep atEvent(uint64_t) {
        pumpOnTick();
        return EventStep::go;
    }
    void progressTo(uint64_t) {}
    void finishNote(const NoteSpan& note) {
        rowsNeeded = std::max(rowsNeeded, rowsNeededByNote(note));
    }
    void noteStarted(double, uint16_t, uint32_t) {}
};
