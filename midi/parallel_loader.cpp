// The parallel reader (see parallel_loader.h): the main thread walks the
// chunks and takes the tracks' results in file order; reading threads take
// the tracks in file order and read and deposit each one whole, behind the
// tracks before it (midi/track_floors.h); the grid grows through the gate
// (midi/grid_gate.h).
//
// Shared state: the load's record; under its lock the tracks waiting for a
// thread, each track's results and the tempo list's readiness. A reading
// thread reads its track's bytes through a window of its own, the tempo list
// (read-only once complete) and the other threads' floors without the lock.
#include "midi/parallel_loader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "midi/grid_gate.h"
#include "midi/load_plan.h"
#include "midi/track_floors.h"

namespace {

// The main thread waits in slices of this length, serving the window and
// publishing the counters in between; a reading thread that waits for the
// tracks before it is woken when the floor holding it back moves, and looks
// again after this long at the latest.
constexpr auto WINDOW_WAIT = std::chrono::microseconds(200);
constexpr auto FLOOR_WAIT = std::chrono::microseconds(200);
// Chunks found ahead of the one being taken, at most.
constexpr size_t CHUNKS_AHEAD = 4096;
// Bytes the walk reads at a time to find chunk headers.
constexpr uint64_t WALK_BLOCK_BYTES = 64 << 10;
// A note that finds its bounds too low reads them again only every so many
// such notes (the reading costs a look at every other thread's floors).
constexpr uint32_t MISSES_PER_REFRESH = 32;
// Notes ahead of the one deposited whose cells a thread fetches while it
// deposits the notes it held back.
constexpr size_t PREFETCH_AHEAD = 6;

struct TrackJob {
    // Set by the walk.
    uint32_t index = 0;      // track chunks before it
    uint64_t dataStart = 0;  // file offset (and count) of its first data byte
    uint64_t length = 0;     // its (cut) data length
    double frameScale = 0.0;
    // Written by its thread before `finished`; under the load's lock.
    bool finished = false;
    bool read = false;  // false: dropped unread (a track before it went wrong)
    TrackEnd end = TrackEnd::dataUsedUp;
    uint8_t statusByte = 0;
    uint64_t statusOffset = 0;
    uint64_t streamEnd = 0;   // file offset where the reading left the bytes
    uint64_t endTick = 0;     // a later track: its largest end-of-track tick
    uint64_t refused = 0;     // notes refused for the growth limit (or the machine's memory)
    uint64_t rowsNeeded = 0;  // measuring
    uint64_t shortAt = UINT64_MAX;
    bool deposited = false;   // some of its notes are in the grid
    bool disordered = false;  // its times ran backwards
    std::atomic<uint64_t> progress{0};  // the reader's count as it stands, for the screen
    uint64_t spreadAt = 0;    // the count from which the next track may begin
    bool spread = false;      // it has got there
};

enum class ChunkItemKind : uint8_t { header, cutHeader, track, other };

// One chunk as the walk found it, with the byte counts one thread reaches.
struct ChunkItem {
    ChunkItemKind kind;
    uint64_t afterHeader = 0;  // the count after its 8-byte header
    uint64_t after = 0;        // the count after the chunk
    uint16_t division = 0;     // a header chunk's
    std::unique_ptr<TrackJob> job;
};

// A count one thread publishes and the main thread reads, on a line of its
// own.
struct alignas(64) ThreadCount {
    std::atomic<uint64_t> value{0};
};

struct ParallelLoad {
    // ---- fixed for the load ----
    SongBytes bytes;
    bool measuring = false;
    int32_t framesPerSecond = 60;
    float decay = 0.0f;
    FrameGrid* grid = nullptr;
    uint64_t rowLimit = 0;
    uint32_t deferredLimit = 0;
    uint32_t lagFrames = 0;
    int32_t threadCount = 0;
    TempoList* tempo = nullptr;  // the loader's: the first track builds it
    FloorBoard board;
    // No track after this one is read; a track past it stops where it is.
    std::atomic<uint32_t> lastTrack{UINT32_MAX};
    std::atomic<bool> stopAll{false};  // the load is read again whatever happens: stop
    std::unique_ptr<ThreadCount[]> deposited;  // notes each thread put into the grid
    GridGate gate;

    // ---- the walk (main thread only) ----
    alignas(64)
    uint64_t walked = 0;  // byte count at the next chunk to find
    uint16_t walkDivision = 0;
    uint32_t walkTracks = 0;
    uint32_t tracksAhead = 0;
    bool walkDone = false;
    std::vector<uint8_t> walkBuffer;
    uint64_t walkBufferAt = 0;
    uint64_t walkBufferBytes = 0;
    uint64_t walkShortAt = UINT64_MAX;
    std::deque<ChunkItem> chunks;  // found, not yet taken

    // ---- under `lock` ----
    alignas(64) std::mutex lock;
    std::condition_variable threadWake;
    std::condition_variable mainWake;
    std::deque<TrackJob*> waiting;  // tracks no thread has taken yet, in file order
    bool noMoreTracks = false;
    bool stop = false;
    bool tempoReady = false;  // the first track is read
    const TrackJob* lastStarted = nullptr;  // the track a thread took last, until it is taken off
    bool tempoSensitive = false;
    std::vector<int32_t> countsAside;  // rows whose note count is raised at the end

    std::vector<std::thread> threads;
};

// ---- One reading thread ----------------------------------------------------

// Notes of one bin held back, in their order, and the lowest first frame
// among them.
struct BinQueue {
    std::deque<AdmittedNote> notes;
    uint32_t lowestFirst = OPEN_FLOOR;
};

struct ReadingThread {
    ParallelLoad* load = nullptr;
    int32_t self = 0;
    std::unique_ptr<TrackNotes> notes = std::make_unique<TrackNotes>();
    FileWindow window;
    std::unique_ptr<BinQueue[]> queues = std::make_unique<BinQueue[]>(BIN_COUNT);
    uint64_t queuedBins[(BIN_COUNT + 63) / 64] = {};  // bit b: bin b holds notes back
    // Bit b: bin b's held-back notes are published as its bin floor (they
    // lie below the row floor), until the bin holds nothing back.
    uint64_t binFloorBins[(BIN_COUNT + 63) / 64] = {};
    uint32_t queued = 0;                              // notes held back in all bins
    std::vector<int32_t> countsAside;
    TrackBounds bounds;
    PublishedFloors published;
    uint32_t binFloorsSet = 0;  // published bin floors other than OPEN_FLOOR
    uint64_t deposited = 0;
};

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
        load.deposited[me.self].value.store(me.deposited, std::memory_order_relaxed);
        return stopped ? EventStep::stop : EventStep::go;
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
            load.deposited[me.self].value.store(me.deposited, std::memory_order_relaxed);
            const bool done = ended ? me.queued == 0 : me.queued <= load.deferredLimit / 2;
            if (done || mustStop()) return;
            // Out of the gate while asleep, so that nobody waits for this
            // thread to move the rows.
            leaveGridGate(load.gate);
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
        cursorOffset(in) != job.dataStart + job.length || me.window.shortAt != UINT64_MAX) {
        initTempoList(*load.tempo);
        return false;
    }
    std::lock_guard<std::mutex> guard(load.lock);
    tempoListReady(load);
    return true;
}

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
        load.deposited[me.self].value.store(me.deposited, std::memory_order_relaxed);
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
    job.shortAt = me.window.shortAt;
    job.finished = true;
    load.countsAside.insert(load.countsAside.end(), me.countsAside.begin(), me.countsAside.end());
    me.countsAside.clear();
    // What the tracks after this one depend on.
    if (job.disordered || job.shortAt != UINT64_MAX) {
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

void threadLoop(ParallelLoad& load, int32_t self) {
    ReadingThread me;
    me.load = &load;
    me.self = self;
    for (;;) {
        TrackJob* job = nullptr;
        {
            std::unique_lock<std::mutex> guard(load.lock);
            // A track starts once the first track is read (the tempo list is
            // complete) and the track begun before it has read its share of
            // its bytes (trackSpreadBytes), so that tracks read at once lie
            // spread over the song instead of crowding the same rows, where
            // each would wait for the one before it.
            auto startable = [&] {
                const TrackJob& next = *load.waiting.front();
                if (next.index == 0) return true;
                if (!load.tempoReady) return false;
                const TrackJob* before = load.lastStarted;
                return before == nullptr || before->finished || before->spread;
            };
            load.threadWake.wait(guard, [&] {
                return load.stop || (load.waiting.empty() && load.noMoreTracks) ||
                       (!load.waiting.empty() && startable());
            });
            if (load.stop || load.waiting.empty()) return;
            job = load.waiting.front();
            load.waiting.pop_front();
            load.lastStarted = job;
            if (job->index > load.lastTrack.load(std::memory_order_relaxed) ||
                load.stopAll.load(std::memory_order_relaxed)) {
                job->finished = true;  // dropped unread
                load.mainWake.notify_one();
                continue;
            }
            if (!load.measuring) claimFloorSlot(load.board.slots[self], job->index);
        }
        readTrack(load, me, *job);
    }
}

// ---- The main thread -------------------------------------------------------

// The `count` bytes at `offset` of the song (count at most 14), for the walk;
// false when they are not all there.
bool walkRead(ParallelLoad& load, uint64_t offset, uint8_t* out, uint64_t count) {
    if (load.bytes.file == nullptr) {
        std::memcpy(out, load.bytes.memory + offset, static_cast<size_t>(count));
        return true;
    }
    if (offset < load.walkBufferAt || offset + count > load.walkBufferAt + load.walkBufferBytes) {
        const uint64_t ask = std::min(WALK_BLOCK_BYTES, load.bytes.size - offset);
        load.walkBuffer.resize(WALK_BLOCK_BYTES);
        const int64_t got = platformReadSongFile(*load.bytes.file, offset, load.walkBuffer.data(), ask);
        load.walkBufferAt = offset;
        load.walkBufferBytes = got > 0 ? static_cast<uint64_t>(got) : 0;
        if (load.walkBufferBytes < ask)
            load.walkShortAt = std::min(load.walkShortAt, offset + load.walkBufferBytes);
        if (load.walkBufferBytes < count) return false;
    }
    std::memcpy(out, load.walkBuffer.data() + (offset - load.walkBufferAt), static_cast<size_t>(count));
    return true;
}

// Finds chunks ahead, from their declared lengths, as one thread would meet
// them if no track overshot its chunk.
void walkChunks(ParallelLoad& load) {
    const uint64_t size = load.bytes.size;
    bool newTracks = false;
    while (!load.walkDone && load.chunks.size() < CHUNKS_AHEAD &&
           load.tracksAhead < TRACKS_AHEAD) {
        const uint64_t at = load.walked;
        if (at >= size || size - at < CHUNK_HEADER_BYTES) {
            load.walkDone = true;
            break;
        }
        uint8_t header[CHUNK_HEADER_BYTES + HEADER_BODY_BYTES];
        if (!walkRead(load, at, header, CHUNK_HEADER_BYTES)) {
            load.walkDone = true;  // the file ran out early: it is read again
            break;
        }
        const ChunkHeader chunk = classifyChunkHeader(header);
        ChunkItem item;
        item.afterHeader = at + CHUNK_HEADER_BYTES;
        if (chunk.kind == ChunkKind::header) {
            if (size - item.afterHeader < HEADER_BODY_BYTES) {
                item.kind = ChunkItemKind::cutHeader;
                load.chunks.push_back(std::move(item));
                load.walkDone = true;
                break;
            }
            if (!walkRead(load, item.afterHeader, header + CHUNK_HEADER_BYTES, HEADER_BODY_BYTES)) {
                load.walkDone = true;
                break;
            }
            item.kind = ChunkItemKind::header;
            item.division = bigEndian16(header + CHUNK_HEADER_BYTES + HEADER_DIVISION_AT);
            item.after = item.afterHeader + HEADER_BODY_BYTES;
            load.walkDivision = item.division;
        } else if (chunk.kind == ChunkKind::track) {
            const uint32_t length = cutTrackLength(chunk.length, size - item.afterHeader);
            item.kind = ChunkItemKind::track;
            item.after = item.afterHeader + length;
            item.job = std::make_unique<TrackJob>();
            TrackJob& job = *item.job;
            job.index = load.walkTracks++;
            job.dataStart = item.afterHeader;
            job.length = length;
            job.frameScale = trackFrameScale(load.framesPerSecond, load.walkDivision);
            job.spreadAt = job.dataStart + trackSpreadBytes(length, load.threadCount);
            job.progress.store(item.afterHeader, std::memory_order_relaxed);
            {
                std::lock_guard<std::mutex> guard(load.lock);
                load.waiting.push_back(&job);
            }
            ++load.tracksAhead;
            newTracks = true;
        } else {
            item.kind = ChunkItemKind::other;
            item.after = item.afterHeader + chunk.length;  // unclamped
        }
        load.walked = item.after;
        load.chunks.push_back(std::move(item));
    }
    if (load.walkDone) {
        std::lock_guard<std::mutex> guard(load.lock);
        load.noMoreTracks = true;
        newTracks = true;
    }
    if (newTracks) load.threadWake.notify_all();
}

template <typename Sink>
void publishCounters(ParallelLoad& load, Sink& sink, const TrackJob& job) {
    if constexpr (std::is_same_v<Sink, DepositSink>) {
        // The count of the first track still being read; everything before
        // it is done.
        const uint64_t at = job.progress.load(std::memory_order_relaxed);
        if (at > sink.counters.bytesRead->load(std::memory_order_relaxed))
            sink.counters.bytesRead->store(at, std::memory_order_relaxed);
        uint64_t notes = sink.deposited;
        for (int32_t t = 0; t < load.board.slotCount; ++t)
            notes += load.deposited[t].value.load(std::memory_order_relaxed);
        sink.counters.notesDeposited->store(notes, std::memory_order_relaxed);
    }
}

// Waits, serving the window (a tick pending is answered at once, and at
// least once for every track), until `job` is finished, finding more chunks
// meanwhile.
template <typename Sink>
void waitForTrack(ParallelLoad& load, Sink& sink, TrackJob& job) {
    for (;;) {
        publishCounters(load, sink, job);
        pumpOnTick();
        walkChunks(load);
        std::unique_lock<std::mutex> guard(load.lock);
        if (load.mainWake.wait_for(guard, WINDOW_WAIT, [&] { return job.finished; })) return;
    }
}

void stopThreads(ParallelLoad& load) {
    {
        std::lock_guard<std::mutex> guard(load.lock);
        load.stop = true;
    }
    load.stopAll.store(true, std::memory_order_relaxed);
    load.threadWake.notify_all();
    for (std::thread& t : load.threads) t.join();
    load.threads.clear();
}

template <typename Sink>
ParallelRead readInParallel(Loader& loader, const SongBytes& bytes, int32_t threads,
                            const LoadSettings& settings, uint32_t lastTrack, Sink& sink) {
    constexpr bool measuring = std::is_same_v<Sink, MeasureSink>;
    ParallelLoad load;
    load.bytes = bytes;
    load.bytes.size = loader.fileSize;
    load.measuring = measuring;
    load.framesPerSecond = loader.framesPerSecond;
    load.tempo = &loader.tempo;
    load.lastTrack.store(lastTrack, std::memory_order_relaxed);
    load.deposited = std::make_unique<ThreadCount[]>(static_cast<size_t>(threads));
    load.threadCount = threads;
    if constexpr (!measuring) {
        load.decay = sink.decay;
        load.grid = &sink.grid;
        load.rowLimit = sink.rowLimit;
        load.deferredLimit = deferredNotesPerThread(settings);
        load.lagFrames = binFloorLagFrames(loader.framesPerSecond);
        startFloorBoard(load.board, threads);
        openGridGate(load.gate, sink.grid);
    }
    for (int32_t t = 0; t < threads; ++t) load.threads.emplace_back(threadLoop, std::ref(load), t);

    ParallelRead outcome;
    walkChunks(load);
    bool readOn = false;
    uint64_t readOnFrom = 0;  // a track overshot: the file offset the bytes stand at
    uint64_t laterEndTick = 0;
    uint64_t refused = 0;
    uint32_t wrongTrack = UINT32_MAX;  // the track after which the grid must hold nothing
    while (!load.chunks.empty()) {
        ChunkItem& item = load.chunks.front();
        advanceProgress(loader, sink, item.afterHeader);
        if (item.kind == ChunkItemKind::header) {
            loader.division = item.division;
            advanceProgress(loader, sink, item.after);
        } else if (item.kind == ChunkItemKind::other) {
            advanceProgress(loader, sink, item.after);
        } else if (item.kind == ChunkItemKind::track) {
            TrackJob& job = *item.job;
            --load.tracksAhead;
            waitForTrack(load, sink, job);
            if (load.stopAll.load(std::memory_order_relaxed)) break;  // read again anyway
            if constexpr (measuring)
                sink.rowsNeeded = std::max(sink.rowsNeeded, job.rowsNeeded);
            else
                refused += job.refused;
            if (job.end == TrackEnd::unsupportedStatus) {
                loader.result.outcome = LoadOutcome::unsupportedStatus;
                loader.result.statusByte = job.statusByte;
                loader.result.byteOffset = job.statusOffset;
                outcome.completed = false;
                wrongTrack = job.index;
                break;
            }
            advanceProgress(loader, sink, item.after);
            ++loader.tracksDone;
            if (job.index > 0) laterEndTick = std::max(laterEndTick, job.endTick);
            if (job.streamEnd != item.after) {
                // The next chunk was looked for where this track's length
                // says it ends, and it does not end there.
                readOn = true;
                readOnFrom = job.streamEnd;
                wrongTrack = job.index;
                break;
            }
            if (job.index == 0 && load.tempoSensitive) {
                readOn = true;
                readOnFrom = item.after;
                wrongTrack = 0;
                break;
            }
        }
        if (item.job != nullptr) {
            // The track is done with: nothing may look at it any more.
            std::lock_guard<std::mutex> guard(load.lock);
            if (load.lastStarted == item.job.get()) load.lastStarted = nullptr;
        }
        load.chunks.pop_front();
        walkChunks(load);
    }
    stopThreads(load);

    // What the threads found wrong besides the tracks taken above.
    outcome.shortAt = load.walkShortAt;
    for (const ChunkItem& item : load.chunks)
        if (item.job != nullptr && item.job->finished && item.job->read) {
            const TrackJob& job = *item.job;
            outcome.shortAt = std::min(outcome.shortAt, job.shortAt);
            if (job.disordered) outcome.oneThread = true;
            if (job.index > wrongTrack && job.deposited) outcome.readAgain = true;
        }
    if (outcome.shortAt != UINT64_MAX || outcome.oneThread) {
        outcome.readAgain = false;
        return outcome;
    }
    if (outcome.readAgain) {
        outcome.lastTrack = wrongTrack;
        return outcome;
    }
    if constexpr (!measuring) {
        // The row counts kept aside, and the refusals, as one thread counts them.
        GridRow* rows = sink.grid.rows.data();
        for (const int32_t row : load.countsAside) rows[row].noteCount += 1;
        sink.grid.refusedPastLimit += refused;
        for (int32_t t = 0; t < threads; ++t)
            sink.deposited += load.deposited[t].value.load(std::memory_order_relaxed);
        sink.counters.notesDeposited->store(sink.deposited, std::memory_order_relaxed);
    }
    load.chunks.clear();
    if (laterEndTick > loader.tempo.entries.back().tick)
        loader.tempo.entries.back().tick = laterEndTick;
    if (readOn && outcome.completed) {
        openSongCursor(loader.in, loader.window, bytes, readOnFrom, READ_BLOCK_BYTES);
        outcome.completed = readChunks(loader, sink);
        outcome.shortAt = loader.window.shortAt;
    }
    return outcome;
}

}  // namespace

ParallelRead readChunksInParallel(Loader& loader, const SongBytes& bytes, int32_t threads,
                                  const LoadSettings& settings, uint32_t lastTrack,
                                  DepositSink& sink) {
    return readInParallel(loader, bytes, threads, settings, lastTrack, sink);
}

ParallelRead measureChunksInParallel(Loader& loader, const SongBytes& bytes, int32_t threads,
                                     const LoadSettings& settings, MeasureSink& sink) {
    return readInParallel(loader, bytes, threads, settings, UINT32_MAX, sink);
}
