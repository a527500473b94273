// The sinks of a reading thread (see TrackEventSink in midi/track_reader.h):
// the streamed track's, which places every note as it is read (into the
// grid at once, or held back until the tracks before have moved on) and
// publishes the track's floors; a run's, which keeps every note of the
// run's tracks for the sweep that follows their reading (midi/sweep.h); and
// the measuring pass's, which only counts the rows the notes need. Each
// looks at the load's requests to stop, and publishes the count of bytes
// read, every FLOOR_EVENTS events.
//
// Threads: the reading thread that owns `me`; the load's lock only where
// it is taken below, the grid under the gate.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "midi/load_plan.h"
#include "midi/parallel_load.h"
#include "midi/track_steps.h"

// What a run's sink does every FLOOR_EVENTS events: publishes the count of
// bytes read and tells whether the reading must stop.
inline bool lookUpFromTheRun(const ParallelLoad& load, RunJob& run, uint64_t progress) {
    run.progress.store(progress, std::memory_order_relaxed);
    return runMustStop(load, run);
}

// Grows the grid so that `rowCount` rows exist (the thread holds the gate);
// `rowsKnown` is the rows the thread has last seen. False when the machine
// has no memory left for them.
inline bool haveGridRows(ParallelLoad& load, uint64_t& rowsKnown, uint64_t rowCount) {
    if (rowCount <= rowsKnown) return true;
    rowsKnown = load.gate.rows.load(std::memory_order_acquire);
    if (rowCount <= rowsKnown) return true;
    if (!growGridThroughGate(load.gate, rowCount)) return false;
    rowsKnown = load.gate.rows.load(std::memory_order_acquire);
    return true;
}

// The thread's counts for the main thread and the threads that zero rows
// ahead.
inline void publishThreadCounts(ParallelLoad& load, ReadingThread& me) {
    load.threadCounts[me.self].deposited.store(me.deposited, std::memory_order_relaxed);
    load.threadCounts[me.self].rowsReached.store(me.rowsReached, std::memory_order_relaxed);
}

// ---- A streamed track ------------------------------------------------------

struct StreamSink {
    ParallelLoad& load;
    ReadingThread& me;
    RunJob& run;
    TrackNotes& notes;
    uint32_t countdown = FLOOR_EVENTS;
    double latest = 0.0;  // the latest note time read: no later note starts before it
    bool ended = false;   // the reading is over: only held-back notes remain
    bool stopped = false;
    uint32_t misses = 0;
    uint64_t rowsKnown = 0;  // rows the grid has, as last seen
    uint64_t refused = 0;
    bool spreadTold = false;

    // (A move of the rows, which waits for every thread to step out of the
    // gate, waits at most FLOOR_EVENTS events of this one.)
    EventStep atEvent(uint64_t progress) {
        if (--countdown != 0) return EventStep::go;
        return attention(progress);
    }

    EventStep attention(uint64_t progress);  // every FLOOR_EVENTS events

    bool mustStop() {
        if (runMustStop(load, run) || run.disordered) stopped = true;
        return stopped;
    }

    // Times must not run backwards (NaN included): the floors rest on it.
    bool inOrder(double position) {
        if (position >= latest) {
            latest = position;
            return true;
        }
        run.disordered = true;
        return false;
    }

    void noteStarted(double position, uint16_t, uint32_t) { inOrder(position); }

    void finishNote(const NoteSpan& note) {
        if (!inOrder(note.end)) return;
        AdmittedNote admitted;
        switch (classifyNote(note, load.rowLimit, admitted)) {
            case NoteAdmission::admitted:
                place(admitted);
                break;
            case NoteAdmission::pastLimit:
                ++refused;
                break;
            default:
                break;
        }
    }

    // Into the grid at once when the tracks before are done with its rows
    // in its bin and its bin holds nothing back; otherwise held back.
    // Inlined into the reading of every note, as the one-thread load's
    // deposit is: a call per note is a large share of its cost.
    [[gnu::always_inline]] void place(const AdmittedNote& note) {
        if (!holdsBack(me.held, note.bin)) {
            const uint32_t last = static_cast<uint32_t>(lastFrameOf(note));
            if (last < binBound(me.bounds, note.bin)) {
                deposit(note);
                return;
            }
            if (++misses >= MISSES_PER_REFRESH) {
                misses = 0;
                refreshTrackBounds(me.bounds, load.board);
                if (last < binBound(me.bounds, note.bin)) {
                    deposit(note);
                    return;
                }
            }
        }
        holdNote(me.held, note, me.published.rowFloor);
    }

    // Into the grid, which must be done with the note's rows by every track
    // before this one.
    [[gnu::always_inline]] void deposit(const AdmittedNote& note) {
        const uint64_t last = static_cast<uint64_t>(lastFrameOf(note));
        if (!haveGridRows(load, rowsKnown, last + 1)) {
            ++refused;  // the machine has no memory left for it
            return;
        }
        GridRow* rows = load.grid->rows.data();
        const int32_t first = firstFrameOf(note);
        // Below this track's published row floor the tracks after it may be
        // writing the row: its count waits for the end of the load.
        if (static_cast<uint32_t>(first) >= me.published.rowFloor) {
            rows[first].noteCount += 1;
        } else if (!countAside(me.aside, static_cast<uint32_t>(first))) {
            ++refused;
            return;
        }
        addNoteCells(rows, note, load.decay);
        me.rowsReached = std::max(me.rowsReached, last + 1);
        ++me.deposited;
    }

    void drainAll();
    void waitForTracksBefore();
    void publish();

    // The reading is over (what was still sounding is dropped): deposits
    // the held-back notes as the tracks before allow.
    void finishTrack() {
        ended = true;
        if (!stopped) waitForTracksBefore();
    }

    // A note that finds its bounds too low reads them again only every so
    // many such notes (the reading costs a look at every other thread's
    // floors).
    static constexpr uint32_t MISSES_PER_REFRESH = 32;
};

// ---- A run of small tracks -------------------------------------------------

struct RunSink {
    ParallelLoad& load;
    RunJob& run;
    SweptRun& notes;
    uint32_t countdown = FLOOR_EVENTS;
    bool stopped = false;
    uint64_t refused = 0;

    EventStep atEvent(uint64_t progress) {
        if (--countdown != 0) return EventStep::go;
        countdown = FLOOR_EVENTS;
        if (lookUpFromTheRun(load, run, progress)) stopped = true;
        return stopped ? EventStep::stop : EventStep::go;
    }

    void noteStarted(double, uint16_t, uint32_t) {}

    void finishNote(const NoteSpan& note) {
        AdmittedNote admitted;
        switch (classifyNote(note, load.rowLimit, admitted)) {
            case NoteAdmission::admitted:
                keepSweptNote(notes, admitted);
                break;
            case NoteAdmission::pastLimit:
                ++refused;
                break;
            default:
                break;
        }
    }
};

// ---- The measuring pass ----------------------------------------------------

struct MeasureRunSink {
    ParallelLoad& load;
    RunJob& run;
    uint32_t countdown = FLOOR_EVENTS;
    bool stopped = false;
    bool spreadTold = false;
    uint64_t rowsNeeded = 0;

    EventStep atEvent(uint64_t progress) {
        if (--countdown != 0) return EventStep::go;
        countdown = FLOOR_EVENTS;
        if (!spreadTold && progress >= run.spreadAt) {
            spreadTold = true;
            tellSpread(load, run);
        }
        if (lookUpFromTheRun(load, run, progress)) stopped = true;
        return stopped ? EventStep::stop : EventStep::go;
    }

    void noteStarted(double, uint16_t, uint32_t) {}

    void finishNote(const NoteSpan& note) { rowsNeeded = std::max(rowsNeeded, rowsNeededByNote(note)); }
};
