// Note deposits spread over worker threads, with the grid the same bit for
// bit as depositing one note after the other.
//
// A deposit adds only into the cells of its own bin, and a cell's sum
// depends only on the order of the additions into that cell. So the rows are
// dealt to the workers in runs (about a second of song each, round robin), and each worker makes every addition into its rows, in file order.
// The notes travel in blocks of admitted notes (already past depositNote's
// refusal tests) in file order, sorted by the workers whose rows they touch
// (a note that crosses into the runs of other workers is listed for each of
// them, who all follow its decay but add only into their own rows); the
// producer hands the blocks over in file order and grows the grid as
// depositNote does. A row's note count is raised by the worker that owns it.
// Workers thus never write the same cache line at once (but where runs
// meet), unlike workers owning bin ranges, who all write the same rows. A
// block spans many runs (one track's notes over half a minute of song or
// more), so every worker has a share of it. Blocks travel in batches
// through a small ring, so the memory in flight stays small whatever the
// song.
//
// Threads: the producer is the loading thread (the main thread: while it
// waits it keeps serving the window); the workers only add into grid cells of
// their rows. The grid is reallocated only while no batch is in flight. A
// worker holds a work token while it applies a batch, so that with the song's
// parser threads no more than the load's thread count work at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "synth/frame_grid.h"
#include "synth/frame_rate.h"

inline constexpr int32_t MAX_DEPOSIT_WORKERS = 16;
inline constexpr uint32_t NOTE_BLOCK_NOTES = 16384;  // notes per block, at most
// A block's usual room for entries (a note listed for more than one worker
// takes more; the room grows if a block ever needs it).
inline constexpr uint32_t NOTE_BLOCK_ENTRIES = NOTE_BLOCK_NOTES + NOTE_BLOCK_NOTES / 4;

// Which worker owns a row: runs of 2^runShift rows, dealt round robin.
struct RowOwners {
    int32_t workerCount = 1;
    int32_t runShift = 4;
    uint64_t modulusMagic = 0;  // for run % workerCount without a division
};

// run % workerCount for any 32-bit run, by two multiplications (Lemire's
// fast modulus: exact for every 32-bit dividend and divisor).
inline uint32_t runOwner(uint32_t run, const RowOwners& owners) {
    const uint64_t low = owners.modulusMagic * run;
    return static_cast<uint32_t>(
        (static_cast<unsigned __int128>(low) * static_cast<uint32_t>(owners.workerCount)) >> 64);
}

inline int32_t ownerOfRow(int32_t row, const RowOwners& owners) {
    return static_cast<int32_t>(runOwner(static_cast<uint32_t>(row) >> owners.runShift, owners));
}

// The run length for a frame rate: about a second of song (64 rows at 60
// frames per second), a power of two of at least 16 rows.
RowOwners rowOwnersFor(int32_t workerCount, int32_t framesPerSecond);

// The workers whose rows an admitted note touches: 1 to workerCount.
inline uint32_t ownersOfNote(const AdmittedNote& note, const RowOwners& owners) {
    const uint32_t runs = (static_cast<uint32_t>(lastFrameOf(note)) >> owners.runShift) -
                          (static_cast<uint32_t>(firstFrameOf(note)) >> owners.runShift) + 1;
    return runs < static_cast<uint32_t>(owners.workerCount)
               ? runs
               : static_cast<uint32_t>(owners.workerCount);
}

// Admitted notes of the song in file order, listed once for every worker
// whose rows they touch, sorted by worker (a stable sort: file order holds
// within each worker's run).
struct NoteBlock {
    std::unique_ptr<AdmittedNote[]> entries;  // `capacity` of them (more when needed)
    uint32_t capacity = 0;
    uint32_t entryCount = 0;
    uint32_t noteCount = 0;                       // distinct notes
    uint32_t ownerEnd[MAX_DEPOSIT_WORKERS] = {};  // worker w's entries end here (and w + 1's start)
    int32_t lastFrame = -1;                       // the largest last frame of the notes; -1: none
    uint64_t progress = 0;  // the reader's byte count at the block's last event (for the screen)
};

// Where each gathered note goes: the worker owning its first row and how
// many workers' rows it touches.
struct NoteOwners {
    uint8_t first;
    uint8_t count;
};

// Fills `block` with the `count` notes at `notes` (file order), listed for
// the workers `owners[n]` says; `listed[w]` is the number of entries of worker
// w. Makes room when the block has too little.
void fillNoteBlock(NoteBlock& block, const AdmittedNote* notes, const NoteOwners* owners,
                   uint32_t count, const uint32_t* listed, int32_t workerCount);

// A count of threads allowed to work at once, shared by every worker thread
// of one load. Take one before working, give it back before waiting. Urgent
// takers (the deposit workers, whose work is next in file order) go before
// the others (the parsers, who work ahead); a parser yields its token at
// every block when an urgent taker waits.
struct WorkTokens {
    std::mutex lock;
    std::condition_variable urgentFreed;
    std::condition_variable freed;
    int32_t available = 0;
    int32_t urgentWaiting = 0;
    std::atomic<int32_t> urgentWaitingNow{0};  // urgentWaiting, for a look without the lock
};

void takeWorkToken(WorkTokens& tokens, bool urgent);
void giveWorkToken(WorkTokens& tokens);
void yieldWorkToken(WorkTokens& tokens);

// Whether an urgent taker waits (a hint, without the lock).
inline bool urgentTakerWaits(const WorkTokens& tokens) {
    return tokens.urgentWaitingNow.load(std::memory_order_relaxed) > 0;
}

struct DepositPipeline {
    // Batches in flight, and what fills one: about four blocks' entries (the
    // workers meet once per batch, so a batch must outweigh the meeting), or
    // many small blocks (of short tracks).
    static constexpr int32_t RING = 16;
    static constexpr uint32_t BATCH_ENTRIES = 4 * NOTE_BLOCK_NOTES;
    static constexpr uint32_t BATCH_BLOCKS = 64;
    struct Batch {
        NoteBlock* blocks[BATCH_BLOCKS];
        uint32_t blockCount = 0;
        uint32_t entryCount = 0;
        int32_t workersLeft = 0;  // workers still applying it; 0 = free
    };

    FrameGrid* grid = nullptr;  // the grid the notes go into
    int32_t workerCount = 0;
    RowOwners owners;
    float decay = 0.0f;
    WorkTokens* tokens = nullptr;
    // Called (by a worker, under the pipeline's lock) for every block once
    // all workers are done with it.
    void (*blockApplied)(void* context, NoteBlock* block) = nullptr;
    void* context = nullptr;

    Batch ring[RING];
    uint64_t published = 0;  // batches handed to the workers; ring[published % RING] is being filled
    bool stopping = false;
    std::mutex lock;
    std::condition_variable workAvailable;
    std::condition_variable batchDone;
    std::vector<std::thread> workers;
};

// Starts `workerCount` workers (1..MAX_DEPOSIT_WORKERS) depositing into
// `grid` with the decay of `rate`, owning rows as rowOwnersFor deals them at
// that rate (pipeline.owners). `tokens` may be null (no bound).
void startDepositPipeline(DepositPipeline& pipeline, FrameGrid& grid, const FrameRate& rate,
                          int32_t workerCount, WorkTokens* tokens,
                          void (*blockApplied)(void*, NoteBlock*), void* context);

// Grows the pipeline's grid to the block's last frame and queues the block for the
// workers. Returns how many of its notes will be deposited: all of them,
// unless the grid cannot grow (the machine has no memory left), when the
// notes past the grid's end are refused and counted as depositNote counts
// them. Waits, serving the window, while the ring is full.
uint64_t depositNoteBlock(DepositPipeline& pipeline, NoteBlock* block);

// Hands the blocks queued so far to the workers (before the producer waits
// for more).
void flushDeposits(DepositPipeline& pipeline);

// Applies every queued block and stops the workers. The grid is complete
// when it returns.
void finishDepositPipeline(DepositPipeline& pipeline);
