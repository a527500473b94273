// One reading thread of the parallel reader (see track_sink.h): the track's
// sink, which places every note as it is read (into the grid at once, or
// held back in its bin's queue until the tracks before have moved on),
// deposits the held-back notes and publishes the thread's floors; the sink
// that reads the first track's tempo events ahead of its notes; and the
// reading of a track with them.
//
// The sink's placing and deposit of a note are inlined into the reading of
// the track (readTrackEvents<TrackSink>), as the one-thread load's are: so
// the sink and readTrack live in this one file.
//
// Threads: the reading thread that owns `me`; the load's lock only where it
// is taken below, the grid under the gate.
#include "midi/track_sink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <vector>

#include "midi/grid_gate.h"
#include "midi/load_plan.h"
#include "midi/track_floors.h"

namespace {

// A reading thread that waits for the tracks before it is woken when the
// floor holding it back moves, and looks again after this long at the
// latest.
constexpr auto FLOOR_WAIT = std::chrono::microseconds(200);
// A note that finds its bounds too low reads them again only every so many
// such notes (the reading costs a look at every other thread's floors).
constexpr uint32_t MISSES_PER_REFRESH = 32;
// Notes ahead of the one deposited whose cells a thread fetches while it
// deposits the notes it held back.
constexpr size_t PREFETCH_AHEAD = 6;

// The floor (as a row index) of a frame position that is not NaN.
inline uint32_t floorRow(double position) {
    // Truncation is the floor for positions >= 0; the cap keeps it below OPEN_FLOOR.
    return position < 4294967294.0 ? static_cast<uint32_t>(position) : OPEN_FLOOR - 1;
}

// A reading thread's sink for one track.
struct TrackSink {
    ParallelLoad& load;
    ReadingThread& me;
    TrackJob& job;
    TrackNotes& notes;
    uint32_t countdown = FLOOR_EVENTS;
    double latest = 0.0;  // the latest note time read: no later note starts before it
    bool ended = false;   // the reading is over: only held-back notes remain
    bool stopped = false;
    uint32_t misses = 0;
    uint64_t rowsKnown = 0;  // rows the grid has, as last seen
    uint64_t refused = 0;
    uint64_t rowsNeeded = 0;
    uint64_t rowsUsed = 0;  // past the last row a deposited note reached
    bool depositedAny = false;
    bool spreadTold = false;

    EventStep atEvent(uint64_t progress) {
        if (--countdown != 0 && !load.gate.requested.load(std::memory_order_relaxed))
            return EventStep::go;
        return attention(progress);
    }

    EventStep attention(uint64_t progress) {
        countdown = FLOOR_EVENTS;
        job.progress.store(progress, std::memory_order_relaxed);
        if (mustStop()) return EventStep::stop;
        if (load.measuring) return EventStep::go;
        passGridGate(load.gate);
        publish();
        if (!spreadTold && progress >= job.spreadAt) {
            // Far enough into the track for the next one to begin.
            spreadTold = true;
            std::lock_guard<std::mutex> guard(load.lock);
            job.spread = true;
            load.threadWake.notify_all();
        }
        refreshTrackBounds(me.bounds, load.board);
        if (me.queued > 0) drainAll();
        if (me.queued > load.deferredLimit) waitForTracksBefore();
        publishCounts();
        return stopped ? EventStep::stop : EventStep::go;
    }

    // The thread's counts for the main thread and the threads that zero
    // rows ahead.
    void publishCounts() {
        me.rowsReached = std::max(me.rowsReached, rowsUsed);
        load.threadCounts[me.self].deposited.store(me.deposited, std::memory_order_relaxed);
        load.threadCounts[me.self].rowsReached.store(me.rowsReached, std::memory_order_relaxed);
    }

    bool mustStop() {
        if (load.stopAll.load(std::memory_order_relaxed) ||
            job.index > load.lastTrack.load(std::memory_order_relaxed) || job.disordered)
            stopped = true;
        return stopped;
    }

    // Times must not run backwards (NaN included): the floors rest on it.
    bool inOrder(double position) {
        if (position >= latest) {
            latest = position;
            return true;
        }
        job.disordered = true;
        return false;
    }

    // (No cells are fetched ahead here: the deposit follows the note's start
    // closely, while its cells are still in the cache.)
    void noteStarted(double position, uint16_t, uint32_t) {
        if (load.measuring) return;
        inOrder(position);
    }

    void finishNote(const NoteSpan& note) {
        if (load.measuring) {
            rowsNeeded = std::max(rowsNeeded, rowsNeededByNote(note));
            return;
        }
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

    // ---- deposits ----

    bool holdsBack(uint16_t bin) const {
        return (me.queuedBins[bin / 64] >> (bin % 64)) & 1;
    }
    bool underBinFloor(uint16_t bin) const {
        return (me.binFloorBins[bin / 64] >> (bin % 64)) & 1;
    }
    void setUnderBinFloor(uint16_t bin) {
        me.binFloorBins[bin / 64] |= uint64_t{1} << (bin % 64);
    }

    // Inlined into the reading of every note, as the one-thread load's
    // deposit is: a call per note is a large share of its cost.
    [[gnu::always_inline]] void place(const AdmittedNote& note) {
        if (!holdsBack(note.bin)) {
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
            me.queuedBins[note.bin / 64] |= uint64_t{1} << (note.bin % 64);
        }
        BinQueue& queue = me.queues[note.bin];
        queue.notes.push_back(note);
        const uint32_t first = static_cast<uint32_t>(firstFrameOf(note));
        queue.lowestFirst = std::min(queue.lowestFirst, first);
        // A note that was old enough to hold back only its bin while it
        // sounded keeps it that way while it waits.
        if (first < me.published.rowFloor) setUnderBinFloor(note.bin);
        ++me.queued;
    }

    // Into the grid, which must be done with the note's rows by every track
    // before this one.
    [[gnu::always_inline]] void deposit(const AdmittedNote& note) {
        const uint64_t last = static_cast<uint64_t>(lastFrameOf(note));
        if (last >= rowsKnown) {
            rowsKnown = load.gate.rows.load(std::memory_order_acquire);
            if (last >= rowsKnown) {
                if (!growGridThroughGate(load.gate, last + 1)) {
                    ++refused;  // the machine has no memory left for it
                    return;
                }
                rowsKnown = load.gate.rows.load(std::memory_order_acquire);
            }
        }
        GridRow* rows = load.grid->rows.data();
        const int32_t first = firstFrameOf(note);
        // Below this track's published row floor the tracks after it may be
        // writing the row: its count waits for the end of the load.
        if (static_cast<uint32_t>(first) >= me.published.rowFloor)
            rows[first].noteCount += 1;
        else
            me.countsAside.push_back(first);
        addNoteCells(rows, note, load.decay);
        rowsUsed = std::max(rowsUsed, last + 1);
        ++me.deposited;
        depositedAny = true;
    }

    void drain(uint16_t bin) {
        BinQueue& queue = me.queues[bin];
        const uint32_t bound = binBound(me.bounds, bin);
        const size_t held = queue.notes.size();
        size_t ready = 0;
        while (ready < held && static_cast<uint32_t>(lastFrameOf(queue.notes[ready])) < bound)
            ++ready;
        if (ready == 0) return;
        bool lowestLeft = false;
        for (size_t i = 0; i < ready; ++i) {
            // The cells of the notes a few places on are fetched meanwhile
            // (rows below the bound exist: every track before wrote them).
            if (i + PREFETCH_AHEAD < ready) {
                const AdmittedNote& later = queue.notes[i + PREFETCH_AHEAD];
                __builtin_prefetch(&load.grid->rows.data()[firstFrameOf(later)].amplitude[bin], 1);
            }
            const AdmittedNote& note = queue.notes[i];
            if (static_cast<uint32_t>(firstFrameOf(note)) == queue.lowestFirst) lowestLeft = true;
            deposit(note);
        }
        queue.notes.erase(queue.notes.begin(), queue.notes.begin() + static_cast<ptrdiff_t>(ready));
        me.queued -= static_cast<uint32_t>(ready);
        if (queue.notes.empty()) {
            queue.lowestFirst = OPEN_FLOOR;
            me.queuedBins[bin / 64] &= ~(uint64_t{1} << (bin % 64));
            me.binFloorBins[bin / 64] &= ~(uint64_t{1} << (bin % 64));
        } else if (lowestLeft) {
            queue.lowestFirst = OPEN_FLOOR;
            for (const AdmittedNote& note : queue.notes)
                queue.lowestFirst =
                    std::min(queue.lowestFirst, static_cast<uint32_t>(firstFrameOf(note)));
        }
    }

    // Calls `visit(bin)` for every bin that holds notes back.
    template <typename Visit>
    void forQueuedBins(Visit visit) {
        for (uint32_t word = 0; word < (BIN_COUNT + 63) / 64; ++word)
            for (uint64_t bits = me.queuedBins[word]; bits != 0; bits &= bits - 1)
                visit(static_cast<uint16_t>(word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits))));
    }

    void drainAll() {
        forQueuedBins([&](uint16_t bin) { drain(bin); });
    }

    // Waits until the notes held back are well below the bound (at the end
    // of the track: until nothing is held back), looking at the floors of
    // the tracks before.
    void waitForTracksBefore() {
        for (;;) {
            publish();
            refreshTrackBounds(me.bounds, load.board);
            drainAll();
            publishCounts();
            const bool done = ended ? me.queued == 0 : me.queued <= load.deferredLimit / 2;
            if (done || mustStop()) return;
            // Out of the gate while asleep, so that nobody waits for this
            // thread to move the rows.
            leaveGridGate(load.gate);
            // Rather than sleep, zero a stretch of the rows ahead, if any.
            if (!zeroGridAhead(load.gate, rowsWantedAhead(load)))
                waitForRowHolder(me.bounds, load.board, FLOOR_WAIT);
            enterGridGate(load.gate);
        }
    }

    // ---- floors ----

    // Calls `visit(bin, first)` for every note still sounding that may be
    // deposited, with the row it starts in.
    template <typename Visit>
    void forSoundingNotes(Visit visit) const {
        if (ended || notes.soundingCount == 0) return;
        for (uint32_t channel = 0; channel < MIDI_CHANNEL_COUNT; ++channel) {
            if (notes.channelSounding[channel] == 0 || channel == PERCUSSION_CHANNEL) continue;
            const NoteSlot* slots = notes.slots + channel * MIDI_KEY_COUNT;
            for (uint32_t key = 0; key < MIDI_KEY_COUNT; ++key)
                if (slots[key].sounding && slots[key].amplitude != 0)
                    visit(slots[key].bin, floorRow(framePosition(slots[key].start, notes.frameScale)));
        }
    }

    // Publishes what this track may still write: every note still sounding
    // or held back, and every note yet to come (none before `latest`). A
    // note that has sounded longer than the lag holds back only its own bin,
    // as do the notes held back behind a bin floor of a track before that
    // have waited that long; once a bin's notes are published as its bin
    // floor they stay so until the bin holds nothing back, so that the row
    // floor only rises.
    void publish() {
        const uint32_t now = ended ? OPEN_FLOOR : floorRow(latest);
        const uint32_t lag = load.lagFrames;
        const uint32_t old = now > lag ? now - lag : 0;
        uint32_t rowFloor = now;
        bool anyBinFloor = false;
        forSoundingNotes([&](uint16_t, uint32_t first) {
            if (first < old)
                anyBinFloor = true;
            else
                rowFloor = std::min(rowFloor, first);
        });
        forQueuedBins([&](uint16_t bin) {
            const uint32_t first = me.queues[bin].lowestFirst;
            if (!underBinFloor(bin) && first < old && me.bounds.bin[bin] < me.bounds.row)
                setUnderBinFloor(bin);
            if (underBinFloor(bin))
                anyBinFloor = true;
            else
                rowFloor = std::min(rowFloor, first);
        });
        if (!anyBinFloor && me.binFloorsSet == 0) {
            publishRowFloor(load.board.slots[me.self], me.published, rowFloor);
            return;
        }
        uint32_t binFloor[BIN_COUNT];
        std::fill(std::begin(binFloor), std::end(binFloor), OPEN_FLOOR);
        forSoundingNotes([&](uint16_t bin, uint32_t first) {
            if (first < old) binFloor[bin] = std::min(binFloor[bin], first);
        });
        forQueuedBins([&](uint16_t bin) {
            if (underBinFloor(bin)) binFloor[bin] = std::min(binFloor[bin], me.queues[bin].lowestFirst);
        });
        publishFloors(load.board.slots[me.self], me.published, rowFloor, binFloor);
        me.binFloorsSet = 0;
        for (const uint32_t f : binFloor) me.binFloorsSet += f != OPEN_FLOOR ? 1 : 0;
    }

    // The reading is over (what was still sounding is dropped): deposits
    // the held-back notes as the tracks before allow.
    void finishTrack() {
        ended = true;
        if (!load.measuring && !stopped) waitForTracksBefore();
    }
};

static_assert(TrackEventSink<TrackSink>);

// The sink that only follows the first track's tempo events (its channel
// messages are read and passed over).
struct TempoSink {
    ParallelLoad& load;
    uint32_t countdown = FLOOR_EVENTS;
    static constexpr bool readsNotes = false;

    EventStep atEvent(uint64_t) {
        if (--countdown != 0) return EventStep::go;
        countdown = FLOOR_EVENTS;
        return load.stopAll.load(std::memory_order_relaxed) ? EventStep::stop : EventStep::go;
    }
    void finishNote(const NoteSpan&) {}
    void noteStarted(double, uint16_t, uint32_t) {}
};

static_assert(TrackEventSink<TempoSink>);

void tempoListReady(ParallelLoad& load) {  // under the lock
    const std::vector<TempoEntry>& e = load.tempo->entries;
    load.tempoReady = true;
    load.tempoSensitive = e.size() >= 2 && e[e.size() - 2].tempo != e.back().tempo;
    // The later tracks' timing depends on each other's ends: one thread
    // reads them.
    if (load.tempoSensitive) load.lastTrack.store(0, std::memory_order_relaxed);
    load.threadWake.notify_all();
}

// Reads the first track's tempo events ahead of its notes, so that the
// other tracks can begin at once instead of after the whole first track.
// True when the list it built is the one the whole reading builds; false
// (the list back at its start) when the track's ticks wrap, which could let
// the whole list time an event before the entries its reading had met, or
// when the track ends early, overshoots or could not be read whole.
bool readTempoAhead(ParallelLoad& load, ReadingThread& me, const TrackJob& job) {
    TrackReading reading;
    reading.index = 0;
    reading.dataStart = job.dataStart;
    reading.bytes.length = job.length;
    reading.frameScale = job.frameScale;
    reading.tempo = load.tempo;
    ByteCursor in;
    openSongCursor(in, me.window, load.bytes, job.dataStart, READ_BLOCK_BYTES);
    TempoSink sink{load};
    const TrackEnd end = readTrackEvents(in, reading, *me.notes, sink);
    if (end != TrackEnd::dataUsedUp || reading.ticksWrapped ||
        cursorOffset(in) != job.dataStart + job.length || me.window.end != InputEnd::whole) {
        initTempoList(*load.tempo);
        return false;
    }
    std::lock_guard<std::mutex> guard(load.lock);
    tempoListReady(load);
    return true;
}

}  // namespace

void readTrack(ParallelLoad& load, ReadingThread& me, TrackJob& job) {
    // The first track's tempo events are read ahead when they can be; then
    // every track leaves the list alone (it is read by every thread), and
    // end-of-track events only raise a track's own end tick.
    const bool tempoAhead = job.index == 0 && readTempoAhead(load, me, job);
    TrackReading reading;
    reading.index = job.index;
    reading.dataStart = job.dataStart;
    reading.bytes.length = job.length;
    reading.frameScale = job.frameScale;
    reading.tempo = load.tempo;
    reading.tempoShared = job.index > 0 || tempoAhead;
    ByteCursor in;
    openSongCursor(in, me.window, load.bytes, job.dataStart, READ_BLOCK_BYTES);

    TrackSink sink{load, me, job, *me.notes};
    if (!load.measuring) {
        for (uint32_t& b : me.published.binFloor) b = OPEN_FLOOR;
        me.published.rowFloor = 0;
        me.binFloorsSet = 0;
        enterGridGate(load.gate);
        startTrackBounds(me.bounds, load.board, job.index);
        refreshTrackBounds(me.bounds, load.board);
    }
    const TrackEnd end = readTrackEvents(in, reading, *me.notes, sink);
    sink.finishTrack();
    if (!load.measuring) {
        leaveGridGate(load.gate);
        sink.publishCounts();
    }
    // Whatever is still held back (a track that stopped) is dropped.
    for (uint32_t b = 0; b < BIN_COUNT && me.queued > 0; ++b) me.queues[b].notes.clear();
    for (uint32_t b = 0; b < BIN_COUNT; ++b) me.queues[b].lowestFirst = OPEN_FLOOR;
    for (uint64_t& word : me.queuedBins) word = 0;
    for (uint64_t& word : me.binFloorBins) word = 0;
    me.queued = 0;

    std::lock_guard<std::mutex> guard(load.lock);
    if (!load.measuring) releaseFloorSlot(load.board.slots[me.self]);
    job.read = true;
    job.end = sink.stopped ? TrackEnd::stopped : end;
    job.statusByte = reading.statusByte;
    job.statusOffset = reading.statusOffset;
    job.streamEnd = cursorOffset(in);
    job.endTick = reading.endTick;
    job.refused = sink.refused;
    job.deposited = sink.depositedAny;
    job.rowsNeeded = sink.rowsNeeded;
    job.input = me.window.end;
    job.cutInsideEvent = reading.cutInsideEvent;
    job.afterEnd = reading.afterEnd;
    job.finished = true;
    load.countsAside.insert(load.countsAside.end(), me.countsAside.begin(), me.countsAside.end());
    me.countsAside.clear();
    // What the tracks after this one depend on.
    if (job.disordered || job.input != InputEnd::whole) {
        load.stopAll.store(true, std::memory_order_relaxed);
    } else if (job.end == TrackEnd::unsupportedStatus ||
               (job.end != TrackEnd::stopped && job.streamEnd != job.dataStart + job.length)) {
        load.lastTrack.store(std::min(load.lastTrack.load(std::memory_order_relaxed), job.index),
                             std::memory_order_relaxed);
    }
    if (job.index == 0 && !tempoAhead) tempoListReady(load);
    load.threadWake.notify_all();
    load.mainWake.notify_one();
}
