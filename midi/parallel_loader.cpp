// The parallel reader (see parallel_loader.h): the main thread walks the
// chunks and consumes the tracks in file order; parser threads turn tracks
// into blocks of admitted notes; the deposit workers put the blocks into the
// grid.
//
// Shared state lives in one ParallelLoad record under its lock: the jobs
// waiting for a parser, each job's parsed blocks and results, the tempo
// list's readiness, the free blocks. A parser reads its track's bytes (the
// mapped file, read-only) and the tempo list (read-only once complete)
// without the lock. Lock order: the deposit pipeline's lock before this one
// (a deposit worker returns a block under it); the work tokens' lock is never
// held with either.
#include "midi/parallel_loader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "synth/deposit_pipeline.h"

namespace {

// Notes parsed ahead of the deposits, at most (blocks of later tracks wait
// for the earlier ones); the track being deposited may queue a few blocks
// more.
constexpr uint64_t PARSED_AHEAD_BYTES = 160ull << 20;
constexpr size_t HEAD_QUEUE_BLOCKS = 4;
// Chunks found ahead of the one being consumed, at most (and track jobs).
constexpr size_t CHUNKS_AHEAD = 4096;
constexpr size_t TRACKS_AHEAD = 1024;
// A parser looks whether it should give up its track, or its work token to a
// deposit worker, every so many events.
constexpr uint32_t STOP_CHECK_EVENTS = 4096;
// The main thread waits in slices of this length, answering the window's
// ticks in between.
constexpr auto WINDOW_WAIT = std::chrono::microseconds(200);

struct TrackJob {
    TrackReading reading;      // set by the walk; the parser reads the track with it
    uint64_t streamStart = 0;  // file offset of the track's first data byte
    // Under the load's lock:
    std::deque<NoteBlock*> blocks;  // parsed, not yet taken for deposit
    bool finished = false;
    TrackEnd end = TrackEnd::dataUsedUp;
    uint8_t statusByte = 0;
    uint64_t statusOffset = 0;
    uint64_t streamEnd = 0;   // file offset where the parse left the bytes
    uint64_t endTick = 0;     // a later track: the tempo list's last tick as it leaves it
    uint64_t refused = 0;     // notes refused for the growth limit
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
    RowOwners owners;  // of the deposit workers
    uint64_t rowLimit = 0;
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
    std::deque<TrackJob*> waiting;  // jobs no parser has taken yet
    bool noMoreJobs = false;
    bool stop = false;
    TrackJob* head = nullptr;  // the track being deposited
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

// A block for `job`'s parser to fill, once the parsed-ahead bound allows (the
// track being deposited only waits for its own queue). Null when the load
// stops. Called holding a work token; gives it back while waiting.
NoteBlock* takeFreeBlock(ParallelLoad& load, TrackJob& job) {
    std::unique_lock<std::mutex> guard(load.lock);
    auto allowed = [&] {
        if (load.stop) return true;
        if (load.head == &job) return job.blocks.size() < HEAD_QUEUE_BLOCKS;
        return load.blocksInUse < load.blockCap;
    };
    while (!allowed()) {
        guard.unlock();
        giveWorkToken(load.tokens);
        guard.lock();
        load.parserWake.wait(guard, allowed);
        guard.unlock();
        takeWorkToken(load.tokens, false);
        guard.lock();
    }
    if (load.stop) return nullptr;
    NoteBlock* block;
    if (!load.freeBlocks.empty()) {
        block = load.freeBlocks.back();
        load.freeBlocks.pop_back();
    } else {
        load.blockStore.emplace_back(new NoteBlock);  // the notes are written before they are read
        block = load.blockStore.back().get();
    }
    ++load.blocksInUse;
    return block;
}

// A parser's sink: admitted notes gather into blocks of the track's job.
struct BlockSink {
    ParallelLoad& load;
    TrackJob& job;
    AdmittedNote* staging;    // NOTE_BLOCK_NOTES notes, file order
    NoteOwners* stagedOwners;  // and whose rows each one touches
    uint32_t count = 0;
    uint32_t entries = 0;  // the block entries they need ...
    uint32_t listed[MAX_DEPOSIT_WORKERS] = {};  // ... by worker
    uint64_t lastProgress = 0;
    uint64_t refused = 0;
    uint64_t rowsNeeded = 0;
    uint32_t untilStopCheck = STOP_CHECK_EVENTS;
    bool stopped = false;

    bool atEvent(uint64_t progress) {
        lastProgress = progress;
        if (--untilStopCheck == 0) {
            untilStopCheck = STOP_CHECK_EVENTS;
            if (load.stopAsked.load(std::memory_order_relaxed)) stopped = true;
            // The deposits come first: they are next in file order.
            if (urgentTakerWaits(load.tokens)) yieldWorkToken(load.tokens);
        }
        return !stopped;
    }
    void finishNote(const NoteSpan& note) {
        if (load.measuring) {
            rowsNeeded = std::max(rowsNeeded, rowsNeededByNote(note));
            return;
        }
        switch (classifyNote(note, load.rowLimit, staging[count])) {
            case NoteAdmission::admitted: {
                const uint32_t first = static_cast<uint32_t>(ownerOfRow(firstFrameOf(staging[count]), load.owners));
                const uint32_t touched = ownersOfNote(staging[count], load.owners);
                stagedOwners[count] = NoteOwners{static_cast<uint8_t>(first), static_cast<uint8_t>(touched)};
                for (uint32_t i = 0, w = first; i < touched; ++i) {
                    ++listed[w];
                    if (++w == static_cast<uint32_t>(load.owners.workerCount)) w = 0;
                }
                entries += touched;
                if (++count == NOTE_BLOCK_NOTES ||
                    entries + static_cast<uint32_t>(load.owners.workerCount) > NOTE_BLOCK_ENTRIES)
                    seal();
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

    // Hands the notes gathered so far to the job as one block.
    void seal() {
        if (count > 0 && !stopped) {
            NoteBlock* block = takeFreeBlock(load, job);
            if (block == nullptr) {
                stopped = true;
            } else {
                fillNoteBlock(*block, staging, stagedOwners, count, listed,
                              load.owners.workerCount);
                block->progress = lastProgress;
                handOver(block);
            }
        }
        count = entries = 0;
        for (uint32_t& n : listed) n = 0;
        yieldWorkToken(load.tokens);
    }

    void handOver(NoteBlock* block) {
        bool isHead;
        {
            std::lock_guard<std::mutex> guard(load.lock);
            job.blocks.push_back(block);
            isHead = load.head == &job;
        }
        if (isHead) load.mainWake.notify_one();
    }
};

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

void parseTrack(ParallelLoad& load, TrackJob& job, TrackNotes& notes, AdmittedNote* staging,
                NoteOwners* stagedOwners, bool sensitive, uint64_t listEndTick) {
    TrackReading& reading = job.reading;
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
    BlockSink sink{load, job, staging, stagedOwners};
    takeWorkToken(load.tokens, false);
    const TrackEnd end = readTrackEvents(in, reading, notes, sink);
    sink.seal();
    giveWorkToken(load.tokens);

    std::lock_guard<std::mutex> guard(load.lock);
    job.finished = true;
    job.end = sink.stopped ? TrackEnd::stopped : end;
    job.statusByte = reading.statusByte;
    job.statusOffset = reading.statusOffset;
    job.streamEnd = cursorOffset(in);
    job.endTick = sensitive ? ownList.entries.back().tick : reading.endTick;
    job.refused = sink.refused;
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

void parserLoop(ParallelLoad& load) {
    std::unique_ptr<TrackNotes> notes = std::make_unique<TrackNotes>();
    std::vector<AdmittedNote> staging(load.measuring ? 0 : NOTE_BLOCK_NOTES);
    std::vector<NoteOwners> stagedOwners(staging.size());
    for (;;) {
        TrackJob* job;
        bool sensitive = false;
        uint64_t listEndTick = 0;
        {
            std::unique_lock<std::mutex> guard(load.lock);
            load.parserWake.wait(
                guard, [&] { return load.stop || !load.waiting.empty() || load.noMoreJobs; });
            if (load.stop || load.waiting.empty()) return;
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
        }
        parseTrack(load, *job, *notes, staging.data(), stagedOwners.data(), sensitive, listEndTick);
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
            reading.frameScale = trackFrameScale(shell.framesPerSecond, load.walkDivision);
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

// Waits, serving the window, until `job` has a block or is finished; takes
// its blocks.
bool takeParsedBlocks(ParallelLoad& load, TrackJob& job, std::deque<NoteBlock*>& taken) {
    std::unique_lock<std::mutex> guard(load.lock);
    auto ready = [&] { return !job.blocks.empty() || job.finished; };
    if (!ready() && !load.measuring) {
        // Nothing to hand over for a while: let the workers have what is
        // batched.
        guard.unlock();
        flushDeposits(load.deposits);
        guard.lock();
    }
    while (!load.mainWake.wait_for(guard, WINDOW_WAIT, ready)) {
        guard.unlock();
        pumpOnTick();
        guard.lock();
    }
    taken.swap(job.blocks);
    return job.finished;
}

template <typename Sink>
TrackOutcome consumeTrack(ParallelLoad& load, Loader& loader, Sink& sink, TrackJob& job,
                          uint64_t end) {
    {
        std::lock_guard<std::mutex> guard(load.lock);
        load.head = &job;
    }
    load.parserWake.notify_all();
    std::deque<NoteBlock*> taken;
    for (;;) {
        const bool finished = takeParsedBlocks(load, job, taken);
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
        if (finished) break;
    }
    if (load.measuring) {
        if constexpr (std::is_same_v<Sink, MeasureSink>)
            sink.rowsNeeded = std::max(sink.rowsNeeded, job.rowsNeeded);
    } else {
        frameGrid.refusedPastLimit += job.refused;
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

template <typename Sink>
bool readInParallel(Loader& loader, const uint8_t* bytes, int32_t threads, bool measuring,
                    Sink& sink) {
    ParallelLoad load;
    load.bytes = bytes;
    load.size = loader.fileSize;
    load.measuring = measuring;
    load.rowLimit = frameGrid.rowLimit;
    load.tempo = &loader.tempo;
    load.tokens.available = threads;
    load.blockCap = static_cast<size_t>(PARSED_AHEAD_BYTES / sizeof(NoteBlock));
    if (!measuring) {
        startDepositPipeline(load.deposits, std::min(threads, MAX_DEPOSIT_WORKERS), &load.tokens,
                             returnBlock, &load);
        load.owners = load.deposits.owners;
    }
    for (int32_t t = 0; t < threads; ++t) load.parsers.emplace_back(parserLoop, std::ref(load));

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
            const TrackOutcome outcome =
                consumeTrack(load, loader, sink, *item.job, item.after);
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
                          DepositSink& sink) {
    return readInParallel(loader, bytes, threads, false, sink);
}

bool measureChunksInParallel(Loader& loader, const uint8_t* bytes, int32_t threads,
                             MeasureSink& sink) {
    return readInParallel(loader, bytes, threads, true, sink);
}
