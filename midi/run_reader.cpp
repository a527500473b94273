// One reading thread's work on one run (see run_reader.h): the streamed
// track's sink (placing notes, holding them back, publishing floors), the
// reading of a run of small tracks and its sweep, and the results.
//
// Threads: the reading thread that owns `me`; the load's lock only where it
// is taken below, the grid under the gate.
#include "midi/run_reader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>

#include "midi/grid_gate.h"
#include "midi/held_notes.h"
#include "midi/load_plan.h"
#include "midi/run_sinks.h"
#include "midi/sweep.h"
#include "midi/tempo_ahead.h"
#include "midi/track_floors.h"
#include "midi/track_reader.h"

static_assert(TrackEventSink<StreamSink>);
static_assert(TrackEventSink<RunSink>);

namespace {

// A reading thread that waits for the runs before it is woken when the
// floor holding it back moves, and looks again after this long at the
// latest.
constexpr auto FLOOR_WAIT = std::chrono::microseconds(200);

// The slot whose floor is bin `bin`'s bound (-1: none).
int32_t holderOf(const TrackBounds& bounds, uint16_t bin) {
    return bounds.bin[bin] < bounds.row ? bounds.binHolder[bin] : bounds.rowHolder;
}

// Waits out of the gate for the floors of `holder` to move, zeroing a
// stretch of the rows ahead instead when there is one to zero.
void waitOutOfTheGate(ParallelLoad& load, ReadingThread& me, int32_t holder) {
    leaveGridGate(load.gate);
    if (!zeroGridAhead(load.gate, rowsWantedAhead(load)))
        waitForSlot(me.bounds, load.board, holder, FLOOR_WAIT);
    enterGridGate(load.gate);
}

// Floors and bounds at the start of a run's deposits: nothing published
// yet (the row floor at 0, as claimed), nothing passed by the runs before.
void startDepositing(ParallelLoad& load, ReadingThread& me, const RunJob& run) {
    for (uint32_t& b : me.published.binFloor) b = OPEN_FLOOR;
    me.published.rowFloor = 0;
    me.binFloorsSet = 0;
    startTrackBounds(me.bounds, load.board, run.firstTrack);
    refreshTrackBounds(me.bounds, load.board);
}

// A track's reading as its results.
void keepTrackResults(RunTrack& track, const TrackReading& reading, TrackEnd end, bool stopped,
                      const ByteCursor& in) {
    track.read = true;
    track.end = stopped ? TrackEnd::stopped : end;
    track.statusByte = reading.statusByte;
    track.statusOffset = reading.statusOffset;
    track.streamEnd = cursorOffset(in);
    track.endTick = reading.endTick;
    track.cutInsideEvent = reading.cutInsideEvent;
    track.afterEnd = reading.afterEnd;
}

// Whether a track that was read whole leaves the tracks after it unread: an
// unsupported status byte ends the load there, and a track whose reading
// stopped elsewhere than its chunk's end leaves the chunks after it
// elsewhere than where the walk found them.
bool tracksAfterAreWrong(const RunTrack& track) {
    return track.end == TrackEnd::unsupportedStatus ||
           (track.end != TrackEnd::stopped && track.streamEnd != track.dataStart + track.length);
}

// No track after `index` is read (the tracks after it stop as they are).
void lastTrackIs(ParallelLoad& load, uint64_t index) {
    uint64_t last = load.lastTrack.load(std::memory_order_relaxed);
    while (index < last && !load.lastTrack.compare_exchange_weak(last, index, std::memory_order_relaxed)) {
    }
}

TrackReading readingOf(const ParallelLoad& load, const RunTrack& track, bool tempoAhead) {
    TrackReading reading;
    reading.index = track.index;
    reading.dataStart = track.dataStart;
    reading.bytes.length = track.length;
    reading.frameScale = track.frameScale;
    reading.tempo = load.tempo;
    // Once the first track's tempo events are read ahead, every track
    // leaves the list alone (it is read by every thread), and end-of-track
    // events only raise a track's own end tick.
    reading.tempoShared = track.index > 0 || tempoAhead;
    return reading;
}

}  // namespace

// ---- The streamed track's sink ----------------------------------------------

EventStep StreamSink::attention(uint64_t progress) {
    countdown = FLOOR_EVENTS;
    run.progress.store(progress, std::memory_order_relaxed);
    if (mustStop()) return EventStep::stop;
    if (!spreadTold && progress >= run.spreadAt) {
        // Far enough into the track for the next run to begin.
        spreadTold = true;
        std::lock_guard<std::mutex> guard(load.lock);
        run.spread = true;
        load.threadWake.notify_all();
    }
    if (load.measuring) return EventStep::go;
    passGridGate(load.gate);
    publish();
    refreshTrackBounds(me.bounds, load.board);
    if (me.held.count > 0) drainAll();
    if (me.held.count > load.deferredLimit) waitForTracksBefore();
    publishThreadCounts(load, me);
    return stopped ? EventStep::stop : EventStep::go;
}

void StreamSink::drainAll() {
    forHeldBins(me.held, [&](uint16_t bin) {
        drainBin(
            me.held, bin, binBound(me.bounds, bin), [&](const AdmittedNote& note) { deposit(note); },
            [&](const AdmittedNote& later) {
                // Rows below the bound exist: every track before wrote them.
                __builtin_prefetch(&load.grid->rows.data()[firstFrameOf(later)].amplitude[bin], 1);
            });
    });
}

// Waits until the notes held back are well below the bound (at the end of
// the track: until nothing is held back), looking at the floors of the
// tracks before.
void StreamSink::waitForTracksBefore() {
    for (;;) {
        publish();
        refreshTrackBounds(me.bounds, load.board);
        drainAll();
        publishThreadCounts(load, me);
        const bool done = ended ? me.held.count == 0 : me.held.count <= load.deferredLimit / 2;
        if (done || mustStop()) return;
        int32_t holder = me.bounds.rowHolder;
        forHeldBins(me.held, [&](uint16_t bin) {
            if (holder == me.bounds.rowHolder) holder = holderOf(me.bounds, bin);
        });
        // Out of the gate while asleep, so that nobody waits for this
        // thread to move the rows.
        waitOutOfTheGate(load, me, holder);
    }
}

// Publishes what this track may still write (held_notes.h).
void StreamSink::publish() {
    const uint32_t now = ended ? OPEN_FLOOR : floorRow(latest);
    FloorPlan plan;
    planFloors(me.held, notes, ended, now, load.lagFrames, me.bounds, me.binFloorsSet > 0, plan);
    FloorSlot& slot = load.board.slots[me.self];
    if (!plan.binFloors && me.binFloorsSet == 0) {
        publishRowFloor(slot, me.published, plan.rowFloor);
        return;
    }
    publishFloors(slot, me.published, plan.rowFloor, plan.binFloor);
    me.binFloorsSet = 0;
    for (const uint32_t f : plan.binFloor) me.binFloorsSet += f != OPEN_FLOOR ? 1 : 0;
}

namespace {

// ---- A streamed track ----------------------------------------------------

// Reads the run's one large track, depositing its notes as it goes; true
// when its tempo events were read ahead.
bool readStreamed(ParallelLoad& load, ReadingThread& me, RunJob& run) {
    RunTrack& track = run.tracks.front();
    const bool tempoAhead = track.index == 0 && readTempoAhead(load, me, track);
    TrackReading reading = readingOf(load, track, tempoAhead);
    ByteCursor in;
    openSongCursor(in, me.window, load.bytes, track.dataStart, READ_BLOCK_BYTES,
                   track.dataStart + track.length + 1);
    StreamSink sink{load, me, run, *me.notes};
    if (!load.measuring) {
        startDepositing(load, me, run);
        enterGridGate(load.gate);
    }
    const TrackEnd end = readTrackEvents(in, reading, *me.notes, sink);
    sink.finishTrack();
    if (!load.measuring) {
        leaveGridGate(load.gate);
        publishThreadCounts(load, me);
    }
    dropHeldNotes(me.held);  // whatever is still held back (a track that stopped)
    keepTrackResults(track, reading, end, sink.stopped, in);
    std::lock_guard<std::mutex> guard(load.lock);
    run.refused = sink.refused;
    run.rowsNeeded = sink.rowsNeeded;
    run.deposited = sink.depositedAny;
    return tempoAhead;
}

// ---- A run of small tracks -----------------------------------------------

// Reads the run's tracks in turn, keeping their notes for the sweep; stops
// after a track that leaves the ones after it unread. True when the first
// track's tempo events were read ahead.
bool readRunTracks(ParallelLoad& load, ReadingThread& me, RunJob& run, RunSink& sink) {
    me.swept.clear();
    bool tempoAhead = false;
    if (run.tracks.front().index == 0) tempoAhead = readTempoAhead(load, me, run.tracks.front());
    ByteCursor in;
    openSongCursor(in, me.window, load.bytes, run.begin, READ_BLOCK_BYTES, run.end + 1);
    for (RunTrack& track : run.tracks) {
        if (runMustStop(load, run)) {
            sink.stopped = true;
            break;
        }
        seekCursor(in, track.dataStart);
        TrackReading reading = readingOf(load, track, tempoAhead);
        const TrackEnd end = readTrackEvents(in, reading, *me.notes, sink);
        keepTrackResults(track, reading, end, sink.stopped, in);
        if (sink.stopped || in.dry) break;
        if (tracksAfterAreWrong(track)) {
            lastTrackIs(load, track.index);
            break;
        }
    }
    return tempoAhead;
}

// Whether every piece of window [.., below) may go into the grid: the runs
// before are past its top row in its bin. Sets `holder` to a slot that
// holds it back otherwise.
bool windowIsFree(const ReadingThread& me, const uint32_t* pieces, size_t count, int32_t below,
                  int32_t& holder) {
    const TrackBounds& bounds = me.bounds;
    if (bounds.row >= static_cast<uint32_t>(below) && bounds.lowestBin >= static_cast<uint32_t>(below))
        return true;
    for (size_t i = 0; i < count; ++i) {
        const AdmittedNote& note = me.swept[pieces[i]].note;
        const int32_t top = std::min(me.swept[pieces[i]].last, below - 1);
        if (binBound(bounds, note.bin) <= static_cast<uint32_t>(top)) {
            holder = holderOf(bounds, note.bin);
            return false;
        }
    }
    return true;
}

// Sweeps the run's notes into the grid, window by window, each once the
// runs before have passed it; true when any went in.
bool sweepRun(ParallelLoad& load, ReadingThread& me, RunJob& run, uint64_t& refused) {
    if (me.swept.empty()) return false;
    planSweep(me.swept, me.plan);
    const SweepPlan& plan = me.plan;
    startDepositing(load, me, run);
    enterGridGate(load.gate);
    // Every row the run's notes reach, at once (the rows come zeroed, and
    // the notes' last rows need them anyway).
    uint64_t reach = 0;
    for (const SweepNote& n : me.swept) reach = std::max(reach, static_cast<uint64_t>(n.last) + 1);
    uint64_t rowsKnown = 0;
    uint64_t rowsHad = reach;
    if (!haveGridRows(load, rowsKnown, reach)) rowsHad = load.gate.rows.load(std::memory_order_acquire);
    FloorSlot& slot = load.board.slots[me.self];
    GridRow* rows = nullptr;
    bool stopped = false;
    bool depositedAny = false;
    const size_t windows = plan.windowStart.size() - 1;
    for (size_t w = 0; w < windows && !stopped; ++w) {
        const uint32_t* pieces = plan.pieces.data() + plan.windowStart[w];
        const size_t count = plan.windowStart[w + 1] - plan.windowStart[w];
        if (count == 0) continue;
        const uint64_t from = (plan.firstWindow + w) << plan.windowShift;
        const int32_t below = static_cast<int32_t>(std::min<uint64_t>(from + plan.windowRows, INT32_MAX));
        // Every row below the window is done as far as this run is concerned.
        publishRowFloor(slot, me.published, static_cast<uint32_t>(from));
        for (int32_t holder = -1;;) {
            if (runMustStop(load, run)) {
                stopped = true;
                break;
            }
            passGridGate(load.gate);
            if (windowIsFree(me, pieces, count, below, holder)) break;
            refreshTrackBounds(me.bounds, load.board);
            if (windowIsFree(me, pieces, count, below, holder)) break;
            publishThreadCounts(load, me);
            waitOutOfTheGate(load, me, holder);
            refreshTrackBounds(me.bounds, load.board);
        }
        if (stopped) break;
        rows = load.grid->rows.data();  // the rows may have moved while the gate was passed
        for (size_t i = 0; i < count; ++i) {
            SweepNote& n = me.swept[pieces[i]];
            const int32_t last = n.last;
            if (static_cast<uint64_t>(last) >= rowsHad) {
                // No memory for its rows: refused, as one thread refuses it.
                if (n.step.next == firstFrameOf(n.note)) ++refused;
                n.step.next = last + 1;
                continue;
            }
            if (n.step.next == firstFrameOf(n.note)) {
                rows[n.step.next].noteCount += 1;  // the window is this run's alone
                ++me.deposited;
                depositedAny = true;
            }
            addNoteCellsBelow(rows, n.note, load.decay, n.step, below);
            me.rowsReached = std::max(me.rowsReached, static_cast<uint64_t>(std::min(last + 1, below)));
        }
        publishThreadCounts(load, me);
    }
    leaveGridGate(load.gate);
    publishThreadCounts(load, me);
    return depositedAny;
}

// Reads a run of small tracks and sweeps its notes into the grid; true when
// its first track's tempo events were read ahead.
bool readRunAndSweep(ParallelLoad& load, ReadingThread& me, RunJob& run) {
    RunSink sink{load, run, me};
    const bool tempoAhead = readRunTracks(load, me, run, sink);
    uint64_t refused = sink.refused;
    bool deposited = false;
    if (!load.measuring && !sink.stopped && me.window.end == InputEnd::whole && !runMustStop(load, run)) {
        deposited = sweepRun(load, me, run, refused);
    }
    me.swept.clear();
    std::lock_guard<std::mutex> guard(load.lock);
    run.refused = refused;
    run.rowsNeeded = sink.rowsNeeded;
    run.deposited = deposited;
    return tempoAhead;
}

}  // namespace

void readRun(ParallelLoad& load, ReadingThread& me, RunJob& run) {
    const bool tempoAhead = run.streamed ? readStreamed(load, me, run) : readRunAndSweep(load, me, run);
    std::lock_guard<std::mutex> guard(load.lock);
    if (!load.measuring) releaseFloorSlot(load.board.slots[me.self]);
    run.read = true;
    run.input = me.window.end;
    run.finished = true;
    // What the runs after this one depend on.
    if (run.disordered || run.input != InputEnd::whole) {
        load.stopAll.store(true, std::memory_order_relaxed);
    } else {
        for (const RunTrack& track : run.tracks)
            if (track.read && tracksAfterAreWrong(track)) lastTrackIs(load, track.index);
    }
    if (run.firstTrack == 0 && !tempoAhead) tempoListReady(load);
    load.threadWake.notify_all();
    load.mainWake.notify_one();
}
