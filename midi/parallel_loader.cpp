// The parallel reader (see parallel_loader.h): the main thread walks the
// chunks and consumes the tracks in file order; parser threads turn tracks
// into blocks of admitted notes; the deposit workers put the blocks into the
// grid.
//
// A parser keeps the notes of a track as blocks while the bound on notes
// kept ahead allows, and waits for room when it is met (the earliest track
// first). When the main thread starves meanwhile, waiting for the one parser
// of a long track being deposited, a waiting parser of a later track reads on
// without keeping notes instead, leaving a small snapshot of the reading's
// state (the channels, the sounding notes, the tempo cursor, the position)
// every SNAPSHOT_BYTES of the track, from its last kept block on. When that
// track's turn comes, the stretches between snapshots are read again from
// them, on every parser at once, each into blocks of its own, and deposited
// in order; a reading resumed from a snapshot makes exactly the notes the
// whole reading made there, so the grid is the same.
//
// Shared state lives in one ParallelLoad record under its lock: the jobs
// waiting for a parser, each job's blocks, snapshots, segments and results,
// the tempo list's readiness, the free blocks. A parser reads its track's
// bytes (the file, read-only) and the tempo list (read-only once complete)
// without the lock. Lock order: the deposit pipeline's lock before this one
// (a deposit worker returns a block under it); the work tokens' lock is never
// held with either.
#include "midi/parallel_loader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "synth/deposit_pipeline.h"

namespace {

// Notes parsed ahead of the deposits and kept, at most (a little more for the
// track being deposited).
constexpr uint64_t PARSED_AHEAD_BYTES = 128ull << 20;
constexpr size_t HEAD_QUEUE_BLOCKS = 4;
// A parser of a later track that meets the bound waits for room; it gives
// up keeping notes only when the main thread has waited this long for the
// track being deposited: that track is then a long one whose one parser
// everything waits for, and its followers had better be readable in
// stretches. (When the deposits are what the bound waits for, waiting is
// right.)
constexpr auto STARVED_AFTER = std::chrono::milliseconds(1);
// Bytes of a track between two snapshots of a reading that does not keep
// its notes (each stretch is read again later as one job).
constexpr uint64_t SNAPSHOT_BYTES = 512 << 10;
// Chunks found ahead of the one being consumed, at most (and track jobs).
constexpr size_t CHUNKS_AHEAD = 4096;
constexpr size_t TRACKS_AHEAD = 1024;
// A parser looks whether it should give up its track, or its work token to a
// deposit worker, every so many events.
constexpr uint32_t STOP_CHECK_EVENTS = 4096;
// Notes gathered before a block is handed over, at an event boundary (one
// event can end up to 2048 notes, the staging's spare room).
constexpr uint32_t SEAL_NOTES = NOTE_BLOCK_NOTES - 2048;
constexpr uint32_t SEAL_ENTRIES = NOTE_BLOCK_ENTRIES - 2048;
// Up to this many threads, every thread of the load is both a parser and a
// deposit worker, and the work tokens share the cores between the two.
// Beyond it, more threads of both kinds only contend for the tokens (the
// 10 M-note song on 15 threads: 113 to 131 ms with 15 parsers and 15
// deposit workers; bench_first_phase), so the threads are split instead.
constexpr int32_t SHARED_THREADS_UP_TO = 8;

// Parsers: half the threads beyond SHARED_THREADS_UP_TO, rounded up, at
// least that many (97 to 106 ms with 8 parsers and 15 workers).
int32_t parsersFor(int32_t threads) {
    if (threads <= SHARED_THREADS_UP_TO) return threads;
    return std::max(SHARED_THREADS_UP_TO, (threads + 1) / 2);
}

// Deposit workers beyond SHARED_THREADS_UP_TO: the share of the threads
// that depositing needs, which grows with the frame rate (a note covers
// fps / 60 times as many rows as at 60): fps / (fps + 45) of them, rounded
// to nearest. On 15 threads that is 9 at 60 fps (84 to 101 ms against 101 to
// 123 with 15; the 100 M-note song 1.34 s against 1.52) and 14 at 1000 fps,
// where fewer workers lose up to a third.
int32_t depositWorkersFor(int32_t threads, int32_t framesPerSecond) {
    const int32_t most = std::min(threads, MAX_DEPOSIT_WORKERS);
    if (threads <= SHARED_THREADS_UP_TO) return most;
    const int64_t fps = std::max(framesPerSecond, 1);
    const int64_t share = (int64_t{threads} * fps + (fps + 45) / 2) / (fps + 45);  // rounded
    return static_cast<int32_t>(std::clamp<int64_t>(share, 1, most));
}

// The main thread waits in slices of this length, answering the window's
// ticks in between.
constexpr auto WINDOW_WAIT = std::chrono::microseconds(200);

// A reading's state between two events.
struct TrackSnapshot {
    uint64_t progress = 0;  // the reader's count at the event it stands before
    uint64_t offset = 0;    // file offset of that event's first byte
    uint64_t used = 0;
    uint64_t endTick = 0;
    TrackState state;
    ChannelState channels[MIDI_CHANNEL_COUNT];
    std::vector<std::pair<uint16_t, NoteSlot>> sounding;  // slot index, slot
};

void takeSnapshot(TrackSnapshot& snapshot, const TrackReading& reading, const TrackState& state,
                  const TrackNotes& notes, uint64_t offset) {
    snapshot.progress = reading.dataStart + reading.bytes.used;
    snapshot.offset = offset;
    snapshot.used = reading.bytes.used;
    snapshot.endTick = reading.endTick;
    snapshot.state = state;
    std::copy(std::begin(notes.channels), std::end(notes.channels), snapshot.channels);
    snapshot.sounding.clear();
    if (notes.soundingCount > 0)
        for (uint32_t i = 0; i < MIDI_CHANNEL_COUNT * MIDI_KEY_COUNT; ++i)
            if (notes.slots[i].sounding)
                snapshot.sounding.emplace_back(static_cast<uint16_t>(i), notes.slots[i]);
}

void restoreSnapshot(const TrackSnapshot& snapshot, TrackReading& reading, TrackNotes& notes) {
    reading.bytes.used = snapshot.used;
    reading.endTick = snapshot.endTick;
    startTrackNotes(notes, reading.frameScale);
    std::copy(std::begin(snapshot.channels), std::end(snapshot.channels), notes.channels);
    for (const auto& [index, slot] : snapshot.sounding) notes.slots[index] = slot;
    notes.soundingCount = static_cast<uint32_t>(snapshot.sounding.size());
}

struct TrackJob;

// A stretch of a track read again from a snapshot when the track's turn has
// come.
struct Segment {
    TrackJob* job = nullptr;
    size_t snapshot = 0;       // where it starts
    uint64_t endProgress = 0;  // it stops before the event at this count (UINT64_MAX: the end)
    // Under the load's lock:
    std::deque<NoteBlock*> blocks;
    bool finished = false;
    uint64_t refused = 0;
};

struct TrackJob {
    TrackReading reading;      // set by the walk, then left alone (parsers read copies)
    uint64_t streamStart = 0;  // file offset of the track's first data byte
    // Under the load's lock:
    std::deque<NoteBlock*> blocks;       // kept blocks, not yet taken for deposit
    std::deque<TrackSnapshot> snapshots; // after the last kept block (the first one at it)
    std::deque<Segment> segments;        // read again, in order (made by the main thread)
    bool finished = false;
    TrackEnd end = TrackEnd::dataUsedUp;
    uint8_t statusByte = 0;
    uint64_t statusOffset = 0;
    uint64_t streamEnd = 0;   // file offset where the parse left the bytes
    uint64_t endTick = 0;     // a later track: the tempo list's last tick as it leaves it
    uint64_t refused = 0;     // notes refused for the growth limit in the kept blocks
    uint64_t rowsNeeded = 0;  // measuring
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

struct ParallelLoad {
    // ---- fixed for the load ----
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    bool measuring = false;
    int32_t parserCount = 0;
    uint64_t snapshotBytes = 0;
    RowOwners owners;  // of the deposit workers
    int32_t framesPerSecond = 0;
    uint64_t rowLimit = 0;  // of the grid (the load's; unused by the measuring pass)
    TempoList* tempo = nullptr;  // the loader's: the first track builds it
    WorkTokens tokens;
    DepositPipeline deposits;
    std::atomic<bool> stopAsked{false};

    // ---- the walk (main thread only) ----
    uint64_t walked = 0;  // byte count at the next chunk to find
    uint16_t walkDivision = 0;
    uint32_t walkTracks = 0;
    bool walkDone = false;
    size_t tracksAhead = 0;
    std::deque<ChunkItem> chunks;  // found, not yet consumed
    uint64_t laterEndTick = 0;     // largest end tick of the later tracks consumed

    // ---- under `lock` ----
    std::mutex lock;
    std::condition_variable parserWake;
    std::condition_variable mainWake;
    std::deque<TrackJob*> waiting;       // jobs no parser has taken yet
    std::deque<Segment*> segmentsWaiting;  // the current track's, before any new track
    bool noMoreJobs = false;
    bool stop = false;
    TrackJob* head = nullptr;  // the track being deposited
    std::multiset<uint32_t> waitingForRoom;  // tracks whose parsers wait for the bound
    bool mainWaiting = false;  // the main thread waits for the head's parser ...
    std::chrono::steady_clock::time_point mainWaitingSince;  // ... since
    bool tempoReady = false;   // the first track is parsed
    bool tempoSensitive = false;
    // Tracks parsed from the first one on without a gap, and the tempo
    // list's last tick as one thread has it after them.
    std::deque<TrackJob*> unparsedInOrder;
    uint32_t parsedThrough = 0;
    uint64_t parsedEndTick = 0;
    std::vector<std::unique_ptr<NoteBlock>> blockStore;
    std::vector<NoteBlock*> freeBlocks;
    size_t blocksInUse = 0;
    size_t blockCap = 0;

    std::vector<std::thread> parsers;
};

// A deposit worker is done with `block`: it can be filled again.
void returnBlock(void* context, NoteBlock* block) {
    ParallelLoad& load = *static_cast<ParallelLoad*>(context);
    {
        std::lock_guard<std::mutex> guard(load.lock);
        load.freeBlocks.push_back(block);
        --load.blocksInUse;
    }
    load.parserWake.notify_all();
}

NoteBlock* newBlock(ParallelLoad& load) {  // under the lock
    NoteBlock* block;
    if (!load.freeBlocks.empty()) {
        block = load.freeBlocks.back();
        load.freeBlocks.pop_back();
    } else {
        load.blockStore.emplace_back(new NoteBlock);
        block = load.blockStore.back().get();
    }
    ++load.blocksInUse;
    return block;
}

// How a parser's sink treats the notes of its stretch of track.
enum class SinkMode : uint8_t {
    keep,      // kept in blocks while the bound allows
    skip,      // not kept: snapshots every snapshotBytes (the bound was met)
    segment,   // a stretch read again from a snapshot: kept, whatever the bound
};

// A parser's sink: admitted notes gather into blocks of the track's job.
struct BlockSink {
    ParallelLoad& load;
    TrackJob& job;
    Segment* segment;          // the stretch being read again, or null
    AdmittedNote* staging;     // NOTE_BLOCK_NOTES notes, file order
    NoteOwners* stagedOwners;  // and whose rows each one touches
    const ByteCursor& in;
    const TrackReading& reading;
    const TrackNotes& notes;
    SinkMode mode;
    uint32_t count = 0;
    uint32_t entries = 0;                       // the block entries they need ...
    uint32_t listed[MAX_DEPOSIT_WORKERS] = {};  // ... by worker
    uint64_t lastProgress = 0;
    uint64_t refused = 0;
    uint64_t rowsNeeded = 0;
    uint64_t nextSnapshot = 0;  // skipping: the count from which the next snapshot is due
    // The count from which an event needs more than its count kept (a
    // stretch's end, a snapshot due), and whether a block is due.
    uint64_t attentionAt = UINT64_MAX;
    bool sealDue = false;
    TrackSnapshot lastKept = TrackSnapshot{};  // keeping: the state at the last block handed over ...
    uint64_t refusedAtLastKept = 0;  // ... and the refusals up to it
    uint32_t untilStopCheck = STOP_CHECK_EVENTS;
    bool stopped = false;

    // Most events need nothing but their count kept: one test each.
    EventStep atEvent(uint64_t progress) {
        lastProgress = progress;
        if (progress < attentionAt && !sealDue && --untilStopCheck != 0) return EventStep::go;
        return eventNeedingAttention(progress);
    }

    __attribute__((noinline)) EventStep eventNeedingAttention(uint64_t progress) {
        if (untilStopCheck == 0) {
            untilStopCheck = STOP_CHECK_EVENTS;
            if (load.stopAsked.load(std::memory_order_relaxed)) stopped = true;
            // The deposits come first: they are next in file order.
            if (urgentTakerWaits(load.tokens)) yieldWorkToken(load.tokens);
        }
        if (stopped) return EventStep::stop;
        if (mode == SinkMode::segment && progress >= segment->endProgress) return EventStep::stop;
        // A snapshot is due, or a block (whose state is kept for skipping).
        if (mode == SinkMode::skip ? progress >= nextSnapshot : sealDue) return EventStep::showState;
        return EventStep::go;
    }

    void atState(const TrackState& state) {
        if (mode == SinkMode::skip)
            addSnapshot(lastProgress, state);
        else
            seal(&state);
    }

    void finishNote(const NoteSpan& note) {
        if (load.measuring) {
            rowsNeeded = std::max(rowsNeeded, rowsNeededByNote(note));
            return;
        }
        if (mode == SinkMode::skip) return;
        switch (classifyNote(note, load.rowLimit, staging[count])) {
            case NoteAdmission::admitted: {
                const uint32_t first = static_cast<uint32_t>(
                    ownerOfRow(firstFrameOf(staging[count]), load.owners));
                const uint32_t touched = ownersOfNote(staging[count], load.owners);
                stagedOwners[count] =
                    NoteOwners{static_cast<uint8_t>(first), static_cast<uint8_t>(touched)};
                for (uint32_t i = 0, w = first; i < touched; ++i) {
                    ++listed[w];
                    if (++w == static_cast<uint32_t>(load.owners.workerCount)) w = 0;
                }
                entries += touched;
                if (++count >= SEAL_NOTES || entries >= SEAL_ENTRIES) sealDue = true;
                break;
            }
            case NoteAdmission::pastLimit:
                ++refused;
                break;
            default:
                break;
        }
    }
    void noteStarted(double, uint16_t) {}

    // A block for the notes gathered so far. The track being deposited
    // waits for room in its own queue; a stretch read again always gets one;
    // another track waits for the bound, but gives up (null) when the main
    // thread starves meanwhile, unless `mayWait`.
    NoteBlock* takeBlock(bool mayWait) {
        std::unique_lock<std::mutex> guard(load.lock);
        if (mode == SinkMode::segment) return newBlock(load);
        const uint32_t index = reading.index;
        // Room goes to the earliest track first: the ones next in turn are
        // then read whole when their turn comes.
        auto allowed = [&] {
            if (load.stop) return true;
            if (load.head == &job) return job.blocks.size() < HEAD_QUEUE_BLOCKS;
            return load.blocksInUse < load.blockCap &&
                   (load.waitingForRoom.empty() || *load.waitingForRoom.begin() >= index);
        };
        if (!allowed()) {
            guard.unlock();
            giveWorkToken(load.tokens);
            guard.lock();
            const auto waiting = load.waitingForRoom.insert(index);
            bool giveUp = false;
            while (!load.parserWake.wait_for(guard, STARVED_AFTER, allowed)) {
                if (!mayWait && load.head != &job && load.mainWaiting &&
                    std::chrono::steady_clock::now() - load.mainWaitingSince >= STARVED_AFTER) {
                    giveUp = true;
                    break;
                }
            }
            load.waitingForRoom.erase(waiting);
            guard.unlock();
            load.parserWake.notify_all();  // the next track in turn may go on
            takeWorkToken(load.tokens, false);
            if (giveUp) return nullptr;
            guard.lock();
            // Room may have gone to an earlier track meanwhile.
            if (!allowed()) {
                guard.unlock();
                return takeBlock(mayWait);
            }
        }
        if (load.stop) return nullptr;
        return newBlock(load);
    }

    // Hands the notes gathered so far over as one block (at an event
    // boundary in `state`, or at the end of the stretch with no state). A
    // kept track that meets the bound gives up keeping instead, from the
    // last block it handed over.
    void seal(const TrackState* state) {
        if (mode == SinkMode::skip || stopped) return;
        if (count > 0) {
            // A later track of a song whose timing depends on the tempo
            // list's last entry cannot leave snapshots: it waits.
            const bool mayWait = load.tempoSensitive || reading.index == 0;
            NoteBlock* block = takeBlock(mayWait);
            if (block == nullptr) {
                if (load.stop) {
                    stopped = true;
                    return;
                }
                startSkipping();
                return;
            }
            fillNoteBlock(*block, staging, stagedOwners, count, listed, load.owners.workerCount);
            block->progress = lastProgress;
            handOver(block);
        }
        count = entries = 0;
        sealDue = false;
        for (uint32_t& n : listed) n = 0;
        if (mode == SinkMode::keep && state != nullptr) {
            takeSnapshot(lastKept, reading, *state, notes, cursorOffset(in));
            refusedAtLastKept = refused;
        }
        yieldWorkToken(load.tokens);
    }

    void handOver(NoteBlock* block) {
        bool isHead;
        {
            std::lock_guard<std::mutex> guard(load.lock);
            if (segment != nullptr)
                segment->blocks.push_back(block);
            else
                job.blocks.push_back(block);
            isHead = load.head == &job;
        }
        if (isHead) load.mainWake.notify_one();
    }

    // The bound is met: the notes since the last block are dropped, to be
    // read again from the snapshot at it.
    void startSkipping() {
        mode = SinkMode::skip;
        count = entries = 0;
        sealDue = false;
        for (uint32_t& n : listed) n = 0;
        nextSnapshot = lastKept.progress + load.snapshotBytes;
        attentionAt = nextSnapshot;
        {
            std::lock_guard<std::mutex> guard(load.lock);
            job.refused = refusedAtLastKept;
            job.snapshots.push_back(std::move(lastKept));
        }
        load.mainWake.notify_one();
    }

    void addSnapshot(uint64_t progress, const TrackState& state) {
        TrackSnapshot snapshot;
        takeSnapshot(snapshot, reading, state, notes, cursorOffset(in));
        nextSnapshot = progress + load.snapshotBytes;
        attentionAt = nextSnapshot;
        {
            std::lock_guard<std::mutex> guard(load.lock);
            job.snapshots.push_back(std::move(snapshot));
        }
        load.mainWake.notify_one();
    }
};
static_assert(TrackSink<BlockSink>);

// Moves the parsed-without-a-gap mark over the tracks parsed since (under
// the lock).
void advanceParsedThrough(ParallelLoad& load) {
    while (!load.unparsedInOrder.empty() && load.unparsedInOrder.front()->finished) {
        const TrackJob& job = *load.unparsedInOrder.front();
        if (job.reading.index == 0)
            load.parsedEndTick = load.tempo->entries.back().tick;
        else
            load.parsedEndTick = std::max(load.parsedEndTick, job.endTick);
        load.parsedThrough = job.reading.index + 1;
        load.unparsedInOrder.pop_front();
    }
}

struct ParserScratch {
    std::unique_ptr<TrackNotes> notes = std::make_unique<TrackNotes>();
    std::vector<AdmittedNote> staging;
    std::vector<NoteOwners> stagedOwners;
};

void parseTrack(ParallelLoad& load, TrackJob& job, ParserScratch& scratch, bool sensitive,
                uint64_t listEndTick) {
    TrackReading reading = job.reading;
    TempoList ownList;  // a later track of a song whose timing depends on the last entry
    if (reading.index == 0) {
        reading.tempo = load.tempo;
    } else if (sensitive) {
        ownList = *load.tempo;
        ownList.entries.back().tick = listEndTick;
        reading.tempo = &ownList;
    } else {
        reading.tempo = load.tempo;
        reading.tempoShared = true;
    }
    ByteCursor in;
    openMemoryCursor(in, load.bytes + job.streamStart, load.size - job.streamStart,
                     job.streamStart);
    TrackNotes& notes = *scratch.notes;
    BlockSink sink{load, job, nullptr, scratch.staging.data(), scratch.stagedOwners.data(),
                   in, reading, notes, SinkMode::keep};
    // The state at the start, for a track that gives up keeping before its
    // first block.
    startTrackNotes(notes, reading.frameScale);
    takeSnapshot(sink.lastKept, reading, TrackState{}, notes, job.streamStart);
    takeWorkToken(load.tokens, false);
    const TrackEnd end = continueTrackEvents(in, reading, TrackState{}, notes, sink);
    sink.seal(nullptr);
    giveWorkToken(load.tokens);

    std::lock_guard<std::mutex> guard(load.lock);
    job.finished = true;
    job.end = sink.stopped ? TrackEnd::stopped : end;
    job.statusByte = reading.statusByte;
    job.statusOffset = reading.statusOffset;
    job.streamEnd = cursorOffset(in);
    job.endTick = sensitive ? ownList.entries.back().tick : reading.endTick;
    if (sink.mode == SinkMode::keep) job.refused = sink.refused;
    job.rowsNeeded = sink.rowsNeeded;
    if (reading.index == 0) {
        const std::vector<TempoEntry>& e = load.tempo->entries;
        load.tempoReady = true;
        load.tempoSensitive = e.size() >= 2 && e[e.size() - 2].tempo != e.back().tempo;
    }
    advanceParsedThrough(load);
    load.parserWake.notify_all();
    load.mainWake.notify_one();
}

// Reads a stretch of a track again from its snapshot.
void parseSegment(ParallelLoad& load, Segment& segment, ParserScratch& scratch) {
    TrackJob& job = *segment.job;
    TrackSnapshot snapshot;
    {
        std::lock_guard<std::mutex> guard(load.lock);
        snapshot = job.snapshots[segment.snapshot];
    }
    // Only later tracks of songs whose timing does not depend on the tempo
    // list's last entry leave snapshots: they read the song's list as it is.
    TrackReading reading = job.reading;  // the state comes from the snapshot
    reading.tempo = load.tempo;
    reading.tempoShared = true;
    TrackNotes& notes = *scratch.notes;
    restoreSnapshot(snapshot, reading, notes);
    ByteCursor in;
    openMemoryCursor(in, load.bytes + snapshot.offset, load.size - snapshot.offset,
                     snapshot.offset);
    BlockSink sink{load, job, &segment, scratch.staging.data(), scratch.stagedOwners.data(),
                   in, reading, notes, SinkMode::segment};
    sink.attentionAt = segment.endProgress;
    takeWorkToken(load.tokens, false);
    continueTrackEvents(in, reading, snapshot.state, notes, sink);
    sink.seal(nullptr);
    giveWorkToken(load.tokens);

    {
        std::lock_guard<std::mutex> guard(load.lock);
        segment.finished = true;
        segment.refused = sink.refused;
    }
    load.mainWake.notify_one();
}

void parserLoop(ParallelLoad& load) {
    ParserScratch scratch;
    if (!load.measuring) {
        scratch.staging.resize(NOTE_BLOCK_NOTES);
        scratch.stagedOwners.resize(NOTE_BLOCK_NOTES);
    }
    for (;;) {
        TrackJob* job = nullptr;
        Segment* segment = nullptr;
        bool sensitive = false;
        uint64_t listEndTick = 0;
        {
            std::unique_lock<std::mutex> guard(load.lock);
            load.parserWake.wait(guard, [&] {
                return load.stop || !load.segmentsWaiting.empty() || !load.waiting.empty() ||
                       load.noMoreJobs;
            });
            if (load.stop) return;
            if (!load.segmentsWaiting.empty()) {
                segment = load.segmentsWaiting.front();
                load.segmentsWaiting.pop_front();
            } else if (!load.waiting.empty()) {
                job = load.waiting.front();
                load.waiting.pop_front();
                if (job->reading.index > 0) {
                    load.parserWake.wait(guard, [&] { return load.stop || load.tempoReady; });
                    sensitive = load.tempoSensitive;
                    if (sensitive)
                        load.parserWake.wait(guard, [&] {
                            return load.stop || load.parsedThrough >= job->reading.index;
                        });
                    if (load.stop) return;
                    listEndTick = load.parsedEndTick;
                }
            } else {
                // No track is left to start; a segment may still come (the
                // main thread makes them), so wait unless the load ends.
                load.parserWake.wait(guard, [&] {
                    return load.stop || !load.segmentsWaiting.empty();
                });
                continue;
            }
        }
        if (segment != nullptr)
            parseSegment(load, *segment, scratch);
        else
            parseTrack(load, *job, scratch, sensitive, listEndTick);
    }
}

// Finds chunks ahead, from their declared lengths, as one thread would meet
// them if no track overshot its chunk.
void walkChunks(ParallelLoad& load) {
    const uint64_t size = load.size;
    bool newJobs = false;
    while (!load.walkDone && load.chunks.size() < CHUNKS_AHEAD &&
           load.tracksAhead < TRACKS_AHEAD) {
        const uint64_t at = load.walked;
        if (at >= size || size - at < CHUNK_HEADER_BYTES) {
            load.walkDone = true;
            break;
        }
        const ChunkHeader chunk = classifyChunkHeader(load.bytes + at);
        ChunkItem item;
        item.afterHeader = at + CHUNK_HEADER_BYTES;
        if (chunk.kind == ChunkKind::header) {
            if (size - item.afterHeader < HEADER_BODY_BYTES) {
                item.kind = ChunkItemKind::cutHeader;
                load.chunks.push_back(std::move(item));
                load.walkDone = true;
                break;
            }
            item.kind = ChunkItemKind::header;
            item.division = bigEndian16(load.bytes + item.afterHeader + HEADER_DIVISION_AT);
            item.after = item.afterHeader + HEADER_BODY_BYTES;
            load.walkDivision = item.division;
        } else if (chunk.kind == ChunkKind::track) {
            const uint32_t length = cutTrackLength(chunk.length, size - item.afterHeader);
            item.kind = ChunkItemKind::track;
            item.after = item.afterHeader + length;
            item.job = std::make_unique<TrackJob>();
            TrackReading& reading = item.job->reading;
            reading.index = load.walkTracks++;
            reading.dataStart = item.afterHeader;
            reading.bytes.length = length;
            reading.frameScale = trackFrameScale(load.framesPerSecond, load.walkDivision);
            item.job->streamStart = item.afterHeader;
            {
                std::lock_guard<std::mutex> guard(load.lock);
                load.waiting.push_back(item.job.get());
                load.unparsedInOrder.push_back(item.job.get());
            }
            ++load.tracksAhead;
            newJobs = true;
        } else {
            item.kind = ChunkItemKind::other;
            item.after = item.afterHeader + chunk.length;  // unclamped
        }
        load.walked = item.after;
        load.chunks.push_back(std::move(item));
    }
    if (load.walkDone) {
        std::lock_guard<std::mutex> guard(load.lock);
        load.noMoreJobs = true;
        newJobs = true;
    }
    if (newJobs) load.parserWake.notify_all();
}

enum class TrackOutcome { read, abandoned, overshot };

// Waits, serving the window, until `ready` holds (under the lock); first
// lets the deposit workers have what is batched.
template <typename Ready>
void waitForParsers(ParallelLoad& load, std::unique_lock<std::mutex>& guard, Ready ready) {
    if (ready()) return;
    if (!load.measuring) {
        guard.unlock();
        flushDeposits(load.deposits);
        guard.lock();
    }
    load.mainWaiting = true;
    load.mainWaitingSince = std::chrono::steady_clock::now();
    while (!load.mainWake.wait_for(guard, WINDOW_WAIT, ready)) {
        guard.unlock();
        pumpOnTick();
        guard.lock();
    }
    load.mainWaiting = false;
}

// Makes the segments of the head track whose ends are known, and queues
// them for the parsers, a few ahead of the one being deposited (under the
// lock).
void queueSegments(ParallelLoad& load, TrackJob& job, size_t consumed) {
    bool queued = false;
    const size_t ahead = static_cast<size_t>(load.parserCount) + 2;
    while (job.segments.size() < job.snapshots.size() && job.segments.size() < consumed + ahead) {
        const size_t i = job.segments.size();
        const bool endKnown = i + 1 < job.snapshots.size();
        if (!endKnown && !job.finished) break;
        Segment& segment = job.segments.emplace_back();
        segment.job = &job;
        segment.snapshot = i;
        segment.endProgress = endKnown ? job.snapshots[i + 1].progress : UINT64_MAX;
        load.segmentsWaiting.push_back(&segment);
        queued = true;
    }
    if (queued) load.parserWake.notify_all();
}

template <ChunkSink Sink>
void depositBlocks(ParallelLoad& load, Loader& loader, Sink& sink,
                   std::deque<NoteBlock*>& taken) {
    if (!taken.empty()) load.parserWake.notify_all();  // the head's queue has room
    for (NoteBlock* block : taken) {
        const uint64_t progress = block->progress;
        const uint64_t deposited = depositNoteBlock(load.deposits, block);
        if constexpr (std::is_same_v<Sink, DepositSink>) {
            sink.deposited += deposited;
            shell.notesProcessed.store(sink.deposited, std::memory_order_relaxed);
        }
        advanceProgress(loader, sink, progress);
    }
    taken.clear();
    pumpOnTick();
}

template <ChunkSink Sink>
TrackOutcome consumeTrack(ParallelLoad& load, Loader& loader, Sink& sink, TrackJob& job,
                          uint64_t end) {
    {
        std::lock_guard<std::mutex> guard(load.lock);
        load.head = &job;
    }
    load.parserWake.notify_all();
    std::deque<NoteBlock*> taken;
    // The kept blocks.
    for (;;) {
        bool done;
        {
            std::unique_lock<std::mutex> guard(load.lock);
            waitForParsers(load, guard, [&] {
                return !job.blocks.empty() || job.finished || !job.snapshots.empty();
            });
            taken.swap(job.blocks);
            done = job.blocks.empty() && taken.empty() && (job.finished || !job.snapshots.empty());
        }
        if (done) break;
        depositBlocks(load, loader, sink, taken);
    }
    // The stretches read again, in order.
    uint64_t refused = 0;
    for (size_t i = 0;; ++i) {
        Segment* segment;
        {
            std::unique_lock<std::mutex> guard(load.lock);
            waitForParsers(load, guard, [&] {
                queueSegments(load, job, i);
                return i < job.segments.size() || (job.finished && i >= job.snapshots.size());
            });
            if (i >= job.segments.size()) break;
            segment = &job.segments[i];
        }
        for (;;) {
            bool finished;
            {
                std::unique_lock<std::mutex> guard(load.lock);
                waitForParsers(load, guard,
                               [&] { return !segment->blocks.empty() || segment->finished; });
                taken.swap(segment->blocks);
                finished = segment->finished;
            }
            depositBlocks(load, loader, sink, taken);
            if (finished) break;
        }
        refused += segment->refused;
    }

    if (load.measuring) {
        if constexpr (std::is_same_v<Sink, MeasureSink>)
            sink.rowsNeeded = std::max(sink.rowsNeeded, job.rowsNeeded);
    } else {
        loader.grid->refusedPastLimit += job.refused + refused;
    }
    if (job.end == TrackEnd::unsupportedStatus) {
        loader.result.outcome = LoadOutcome::unsupportedStatus;
        loader.result.statusByte = job.statusByte;
        loader.result.byteOffset = job.statusOffset;
        return TrackOutcome::abandoned;
    }
    advanceProgress(loader, sink, end);
    ++loader.tracksDone;
    if (job.reading.index > 0) load.laterEndTick = std::max(load.laterEndTick, job.endTick);
    // The next chunk was looked for where this track's length says it ends.
    return job.streamEnd == end ? TrackOutcome::read : TrackOutcome::overshot;
}

void stopParsers(ParallelLoad& load) {
    {
        std::lock_guard<std::mutex> guard(load.lock);
        load.stop = true;
    }
    load.stopAsked.store(true, std::memory_order_relaxed);
    load.parserWake.notify_all();
    for (std::thread& t : load.parsers) t.join();
    load.parsers.clear();
}

template <ChunkSink Sink>
bool readInParallel(Loader& loader, const uint8_t* bytes, int32_t threads,
                    const LoadSettings& settings, bool measuring, Sink& sink) {
    ParallelLoad load;
    load.bytes = bytes;
    load.size = loader.fileSize;
    load.measuring = measuring;
    load.parserCount = parsersFor(threads);
    load.framesPerSecond = loader.rate.framesPerSecond;
    if (!measuring) load.rowLimit = loader.grid->rowLimit;
    load.tempo = &loader.tempo;
    load.tokens.available = threads;
    load.blockCap = settings.aheadBlocks > 0
                        ? settings.aheadBlocks
                        : static_cast<size_t>(PARSED_AHEAD_BYTES /
                                              (sizeof(NoteBlock) +
                                               NOTE_BLOCK_ENTRIES * sizeof(AdmittedNote)));
    load.snapshotBytes = settings.snapshotBytes > 0 ? settings.snapshotBytes : SNAPSHOT_BYTES;
    if (!measuring) {
        startDepositPipeline(load.deposits, *loader.grid, loader.rate,
                             depositWorkersFor(threads, loader.rate.framesPerSecond), &load.tokens,
                             returnBlock, &load);
        load.owners = load.deposits.owners;
    }
    for (int32_t t = 0; t < load.parserCount; ++t)
        load.parsers.emplace_back(parserLoop, std::ref(load));

    walkChunks(load);
    bool completed = true;
    uint64_t readOnFrom = 0;  // a track overshot: the file offset the bytes stand at
    bool readOn = false;
    while (!load.chunks.empty()) {
        ChunkItem& item = load.chunks.front();
        advanceProgress(loader, sink, item.afterHeader);
        if (item.kind == ChunkItemKind::header) {
            loader.division = item.division;
            advanceProgress(loader, sink, item.after);
        } else if (item.kind == ChunkItemKind::other) {
            advanceProgress(loader, sink, item.after);
        } else if (item.kind == ChunkItemKind::track) {
            --load.tracksAhead;
            const TrackOutcome outcome = consumeTrack(load, loader, sink, *item.job, item.after);
            if (outcome == TrackOutcome::abandoned) {
                completed = false;
                break;
            }
            if (outcome == TrackOutcome::overshot) {
                readOnFrom = item.job->streamEnd;
                readOn = true;
                break;
            }
        }
        load.chunks.pop_front();
        walkChunks(load);
    }

    stopParsers(load);
    if (!measuring) finishDepositPipeline(load.deposits);
    load.chunks.clear();
    if (load.laterEndTick > loader.tempo.entries.back().tick)
        loader.tempo.entries.back().tick = load.laterEndTick;
    if (readOn) {
        openMemoryCursor(loader.in, bytes + readOnFrom, loader.fileSize - readOnFrom, readOnFrom);
        completed = readChunks(loader, sink);
    }
    return completed;
}

}  // namespace

bool readChunksInParallel(Loader& loader, const uint8_t* bytes, int32_t threads,
                          const LoadSettings& settings, DepositSink& sink) {
    return readInParallel(loader, bytes, threads, settings, false, sink);
}

bool measureChunksInParallel(Loader& loader, const uint8_t* bytes, int32_t threads,
                             const LoadSettings& settings, MeasureSink& sink) {
    return readInParallel(loader, bytes, threads, settings, true, sink);
}
