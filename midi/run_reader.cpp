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
#include <thread>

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
static_assert(TrackEventSink<MeasureRunSink>);

namespace {

// A reading thread that waits for the runs before it is woken when the
// floor holding it back moves, and looks again after this long at the
// latest.
constexpr auto FLOOR_WAIT = std::chrono::microseconds(200);

// The slot whose floor is bin `bin`'s bound (-1: none).
int32_t holderOf(const TrackBounds& bounds, uint16_t bin) {
    return bounds.bin[bin] < bounds.row ? bounds.binHolder[bin] : bounds.rowHolder;
}

// A run that follows the one before it closely is held back for moments of
// a few microseconds at a time (a window of rows, a stretch of notes), far
// shorter than a sleep and its wake-up: it watches the floors for up to
// this many looks, a pause apart, before it sleeps.
constexpr int32_t WATCHES_BEFORE_SLEEP = 400;
// A run's sweep lets the next one begin once it has swept this share of its
// windows.
constexpr uint64_t SWEEP_SPREAD_PARTS = 16;

inline void pauseAMoment() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Watches the floors of the runs before for a moment, while `stillHeld()`
// says they hold the thread back; true when they moved on.
template <typename StillHeld>
bool watchTheFloors(ParallelLoad& load, ReadingThread& me, StillHeld stillHeld) {
    for (int32_t look = 0; look < WATCHES_BEFORE_SLEEP; ++look) {
        pauseAMoment();
        if (load.gate.requested.load(std::memory_order_relaxed)) return false;  // step out for the move
        refreshTrackBounds(me.bounds, load.board);
        if (!stillHeld()) return true;
    }
    return false;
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

}  // namespace

// ---- The streamed track's sink ----------------------------------------------

EventStep StreamSink::attention(uint64_t progress) {
    countdown = FLOOR_EVENTS;
    run.progress.store(progress, std::memory_order_relaxed);
    if (mustStop()) return EventStep::stop;
    if (!spreadTold && progress >= run.spreadAt) {
        // Far enough into the track for the next run to begin.
        spreadTold = true;
        tellSpread(load, run);
    }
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
    startDepositing(load, me, run);
    enterGridGate(load.gate);
    const uint64_t depositedBefore = me.deposited;
    const TrackEnd end = readTrackEvents(in, reading, *me.notes, sink);
    sink.finishTrack();
    leaveGridGate(load.gate);
    publishThreadCounts(load, me);
    dropHeldNotes(me.held);  // whatever is still held back (a track that stopped)
    keepTrackResults(track, reading, end, sink.stopped, in);
    std::lock_guard<std::mutex> guard(load.lock);
    run.refused = sink.refused;
    run.deposited = me.deposited > depositedBefore;
    return tempoAhead;
}

// ---- A run of small tracks -----------------------------------------------

// Reads the run's tracks in turn with `sink` (the first track's tempo
// events read ahead first, when they can be), calling `atTrack()` before
// each; stops after a track that leaves the ones after it unread, or when
// the load asks. Records each track's results; true when the first track's
// tempo events were read ahead.
template <typename Sink, typename AtTrack>
bool readTracksOfRun(ParallelLoad& load, ReadingThread& me, RunJob& run, Sink& sink, AtTrack atTrack) {
    const bool tempoAhead = run.tracks.front().index == 0 && readTempoAhead(load, me, run.tracks.front());
    ByteCursor in;
    openSongCursor(in, me.window, load.bytes, run.begin, READ_BLOCK_BYTES, run.end + 1);
    for (RunTrack& track : run.tracks) {
        if (runMustStop(load, run)) {
            sink.stopped = true;
            break;
        }
        seekCursor(in, track.dataStart);
        atTrack();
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

// Reads the run's tracks, keeping their notes in `notes` for the sweep.
// Records the tracks' results and how the run's bytes held out.
void readRunTracks(ParallelLoad& load, ReadingThread& me, RunJob& run, SweptRun& notes) {
    clearSweptRun(notes);
    // A note takes three bytes at least (a note on under running status), so
    // the notes never outgrow this.
    notes.notes.reserve(static_cast<size_t>((run.end - run.begin) / 3 + 16));
    RunSink sink{load, run, notes};
    const bool tempoAhead = readTracksOfRun(load, me, run, sink, [&] { beginSweptTrack(notes); });
    std::lock_guard<std::mutex> guard(load.lock);
    run.refused = sink.refused;
    run.readingStopped = sink.stopped;
    run.input = me.window.end;
    run.tempoAhead = tempoAhead;
}

// Whether every note of window `w` may go into the grid: the runs before
// are past its top row in the window (below `below`) in its bin. Sets
// `holder` to a slot that holds it back otherwise.
bool windowIsFree(ReadingThread& me, SweptRun& swept, uint64_t w, int32_t below, int32_t& holder) {
    const TrackBounds& bounds = me.bounds;
    if (bounds.row >= static_cast<uint32_t>(below) && bounds.lowestBin >= static_cast<uint32_t>(below))
        return true;
    bool free = true;
    forWindowNotes(swept, me.plan, w, [&](const SweepNote& n) {
        const int32_t top = std::min(n.last, below - 1);
        if (free && binBound(bounds, n.bin) <= static_cast<uint32_t>(top)) {
            holder = holderOf(bounds, n.bin);
            free = false;
        }
    });
    return free;
}

// Sweeps the run's notes into the grid, window by window, each once the
// runs before have passed it; true when any went in.
bool sweepRun(ParallelLoad& load, ReadingThread& me, RunJob& run, SweptRun& swept, uint64_t& refused) {
    if (swept.notes.empty()) return false;
    SweepPlan& plan = me.plan;
    planSweep(swept, plan);
    startDepositing(load, me, run);
    enterGridGate(load.gate);
    // Every row the run's notes reach, at once (the rows come zeroed, and
    // the notes' last rows need them anyway).
    const uint64_t reach = static_cast<uint64_t>(swept.highest) + 1;
    uint64_t rowsKnown = 0;
    uint64_t rowsHad = reach;
    if (!haveGridRows(load, rowsKnown, reach)) rowsHad = load.gate.rows.load(std::memory_order_acquire);
    FloorSlot& slot = load.board.slots[me.self];
    const float decay = load.decay;
    // The next run begins its sweep once this one is an eighth of its way
    // on: runs that sweep at the same time then lie spread over the song,
    // instead of following each other window by window, each waiting at
    // every window for the one before.
    const uint64_t spreadWindows = plan.windows / SWEEP_SPREAD_PARTS;  // floor
    bool stopped = false;
    bool depositedAny = false;
    uint64_t deposited = 0;
    for (uint64_t w = 0; w < plan.windows && !stopped; ++w) {
        const uint64_t from = (plan.firstWindow + w) << plan.windowShift;
        const int32_t below =
            static_cast<int32_t>(std::min<uint64_t>(from + (uint64_t{1} << plan.windowShift), INT32_MAX));
        // Every row below the window is done as far as this run is concerned.
        publishRowFloor(slot, me.published, static_cast<uint32_t>(std::min<uint64_t>(from, OPEN_FLOOR - 1)));
        for (int32_t holder = -1;;) {
            if (runMustStop(load, run)) {
                stopped = true;
                break;
            }
            passGridGate(load.gate);
            if (windowIsFree(me, swept, w, below, holder)) break;
            refreshTrackBounds(me.bounds, load.board);
            if (windowIsFree(me, swept, w, below, holder)) break;
            publishThreadCounts(load, me);
            if (watchTheFloors(load, me, [&] { return !windowIsFree(me, swept, w, below, holder); })) break;
            waitOutOfTheGate(load, me, holder);
            refreshTrackBounds(me.bounds, load.board);
        }
        if (stopped) break;
        GridRow* rows = load.grid->rows.data();  // the rows may have moved while the gate was passed
        forWindowNotes(swept, plan, w, [&](SweepNote& n) {
            const int32_t first = firstRowOf(n);
            if (static_cast<uint64_t>(n.last) >= rowsHad) {
                // No memory for its rows: refused, as one thread refuses it.
                if (n.step.next == first) ++refused;
                n.step.next = n.last + 1;
                return;
            }
            const AdmittedNote note = admittedOf(n);
            if (n.step.next == first) {
                rows[first].noteCount += 1;  // the window is this run's alone
                ++deposited;
                if (n.last < below) {
                    // Whole within the window: the plain deposit.
                    addNoteCells(rows, note, decay);
                    n.step.next = n.last + 1;
                    return;
                }
            }
            addNoteCellsBelow(rows, note, decay, n.step, below);
        });
        // Past the rows reached so far (the whole run's reach once it is done).
        me.deposited += deposited;
        depositedAny = depositedAny || deposited > 0;
        deposited = 0;
        me.rowsReached = std::max(me.rowsReached, std::min<uint64_t>(static_cast<uint64_t>(below), reach));
        publishThreadCounts(load, me);
        if (!run.spread && w + 1 >= spreadWindows) tellSpread(load, run);
    }
    leaveGridGate(load.gate);
    publishThreadCounts(load, me);
    return depositedAny;
}

// Sweeps a run of small tracks read ahead (or reads it first), then gives
// its notes' record back; true when its first track's tempo events were
// read ahead.
bool sweepInTurn(ParallelLoad& load, ReadingThread& me, RunJob& run) {
    std::unique_ptr<SweptRun> notes;
    bool readAhead;
    {
        std::lock_guard<std::mutex> guard(load.lock);
        readAhead = run.notes != nullptr;
        notes = readAhead ? std::move(run.notes) : takeSweptRecord(load);
    }
    if (!readAhead) readRunTracks(load, me, run, *notes);
    uint64_t refused = 0;
    bool deposited = false;
    if (!run.readingStopped && run.input == InputEnd::whole && !runMustStop(load, run))
        deposited = sweepRun(load, me, run, *notes, refused);
    clearSweptRun(*notes);
    std::lock_guard<std::mutex> guard(load.lock);
    run.spread = true;
    load.sweptFree.push_back(std::move(notes));
    run.refused += refused;
    run.deposited = deposited;
    return run.tempoAhead;
}

// ---- The measuring pass ----------------------------------------------------

// Reads the run's tracks in turn, counting the rows their notes need. True
// when the first track's tempo events were read ahead.
bool measureRun(ParallelLoad& load, ReadingThread& me, RunJob& run) {
    MeasureRunSink sink{load, run};
    const bool tempoAhead = readTracksOfRun(load, me, run, sink, [] {});
    std::lock_guard<std::mutex> guard(load.lock);
    run.rowsNeeded = sink.rowsNeeded;
    return tempoAhead;
}

}  // namespace

void readRunAhead(ParallelLoad& load, ReadingThread& me, RunJob& run, SweptRun& notes) {
    readRunTracks(load, me, run, notes);
}

void readRun(ParallelLoad& load, ReadingThread& me, RunJob& run) {
    const bool tempoAhead = load.measuring ? measureRun(load, me, run)
                            : run.streamed ? readStreamed(load, me, run)
                                           : sweepInTurn(load, me, run);
    std::lock_guard<std::mutex> guard(load.lock);
    if (!load.measuring) releaseFloorSlot(load.board.slots[me.self]);
    run.read = true;
    if (load.measuring || run.streamed) run.input = me.window.end;
    run.finished = true;
    // What the runs after this one depend on. A run whose bytes did not
    // hold out ends the reading where it begins, as one thread's reading
    // would end there: the runs after it stop, the runs before it go on (one
    // of them may end the reading earlier, for a reason of its own).
    if (run.disordered) {
        load.stopAll.store(true, std::memory_order_relaxed);
    } else if (run.input != InputEnd::whole) {
        lastTrackIs(load, run.firstTrack);
    } else {
        for (const RunTrack& track : run.tracks)
            if (track.read && tracksAfterAreWrong(track)) lastTrackIs(load, track.index);
    }
    if (run.firstTrack == 0 && !tempoAhead) tempoListReady(load);
    load.threadWake.notify_all();
    load.mainWake.notify_one();
}
