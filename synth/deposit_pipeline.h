// Note deposits spread over worker threads, with the grid the same bit for
// bit as depositing one note after the other.
//
// A deposit adds only into the cells of its own bin, and a cell's sum
// depends only on the order of the additions into that cell. So the rows are
// dealt to the workers in runs (a few tenths of a second of song each, round
// robin), and each worker makes every addition into its rows, in file order.
// The notes travel in blocks of admitted notes (already past depositNote's
// refusal tests) in file order, sorted by the workers whose rows they touch
// (a note that crosses into the runs of other workers is listed for each of
// them, who all follow its decay but add only into their own rows); the
// producer hands the blocks over in file order and grows the grid as
// depositNote does. A row's note count is raised by the worker that owns it.
// Workers thus never write the same cache line at once (but at the ends of
// runs), and a burst of notes in a few rows spreads over the bins' rows of
// one worker only while the blocks around it keep the others busy. Blocks
// travel in batches through a small ring, so the memory in flight stays
// small whatever the song.
//
// Threads: the producer is the loading thread (the main thread: while it
// waits it keeps serving the window); the workers only add into grid cells of
// their rows. The grid is reallocated only while no batch is in flight. A
// worker holds a work token while it applies a batch, so that with the song's
// parser threads no more than the load's thread count work at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "synth/frame_grid.h"

inline constexpr int32_t MAX_DEPOSIT_WORKERS = 16;
inline constexpr uint32_t NOTE_BLOCK_NOTES = 16384;  // notes per block, at most
inline constexpr uint32_t NOTE_BLOCK_ENTRIES = NOTE_BLOCK_NOTES + NOTE_BLOCK_NOTES / 4;

// Which worker owns a row: runs of 2^runShift rows, dealt round robin.
struct RowOwners {
    int32_t workerCount = 1;
    int32_t runShift = 4;
};

inline int32_t ownerOfRow(int32_t row, const RowOwners& owners) {
    return (row >> owners.runShift) % owners.workerCount;
}

// The run length for a frame rate: about a quarter of a second of song (16
// rows at 60 frames per second), a power of two of at least 4 rows.
RowOwners rowOwnersFor(int32_t workerCount, int32_t framesPerSecond);

// The workers whose rows an admitted note touches: 1 to workerCount.
inline uint32_t ownersOfNote(const AdmittedNote& note, const RowOwners& owners) {
    const int64_t runs = static_cast<int64_t>(lastFrameOf(note) >> owners.runShift) -
                         (firstFrameOf(note) >> owners.runShift) + 1;
    return runs < owners.workerCount ? static_cast<uint32_t>(runs)
                                     : static_cast<uint32_t>(owners.workerCount);
}

// Admitted notes of the song in file order, listed once for every worker
// whose rows they touch, sorted by worker (a stable sort: file order holds
// within each worker's run).
struct NoteBlock {
    AdmittedNote entries[NOTE_BLOCK_ENTRIES];
    uint32_t entryCount = 0;
    uint32_t noteCount = 0;                       // distinct notes
    uint32_t ownerEnd[MAX_DEPOSIT_WORKERS] = {};  // worker w's entries end here (and w + 1's start)
    int32_t lastFrame = -1;                       // the largest last frame of the notes; -1: none
    uint64_t progress = 0;  // the reader's byte count at the block's last event (for the screen)
};

// Fills `block` with the `count` notes at `notes` (file order; together they
// must need at most NOTE_BLOCK_ENTRIES entries).
void fillNoteBlock(NoteBlock& block, const AdmittedNote* notes, uint32_t count,
                   const RowOwners& owners);

// A count of threads allowed to work at once, shared by every worker thread
// of one load. Take one before working, give it back before waiting.
struct WorkTokens {
    std::mutex lock;
    std::condition_variable freed;
    int32_t available = 0;
};

void takeWorkToken(WorkTokens& tokens);
void giveWorkToken(WorkTokens& tokens);

struct DepositPipeline {
    static constexpr int32_t RING = 8;        // batches in flight
    static constexpr uint32_t BATCH_BLOCKS = 64;  // at most this many blocks per batch
    struct Batch {
        NoteBlock* blocks[BATCH_BLOCKS];
        uint32_t blockCount = 0;
        uint32_t noteCount = 0;
        int32_t workersLeft = 0;  // workers still applying it; 0 = free
    };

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

// Starts `workerCount` workers (1..MAX_DEPOSIT_WORKERS) depositing with the
// current decayPerFrame, owning rows as rowOwnersFor deals them at the
// current frame rate (pipeline.owners). `tokens` may be null (no bound).
void startDepositPipeline(DepositPipeline& pipeline, int32_t workerCount, WorkTokens* tokens,
                          void (*blockApplied)(void*, NoteBlock*), void* context);

// Grows the grid to the block's last frame and queues the block for the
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
