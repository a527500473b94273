// Note deposits spread over worker threads, with the grid the same bit for
// bit as depositing one note after the other.
//
// A deposit adds only into its own bin, and a cell's sum depends only on the
// order of the additions into that cell. So the reader's thread (the
// producer) admits every note in file order and grows the grid as
// depositNote does, and hands the note's cell additions to the worker
// that owns its bin; each worker owns a fixed range of bins and applies its
// notes in file order. The per-row note counts (integers, so their order does
// not matter) are applied by the first worker. Notes travel in batches through a small ring, so the
// memory in flight stays a few megabytes whatever the song.
//
// Threads: the producer is the main thread (it keeps serving the window
// between notes); the workers only add into grid cells of their bins. The grid
// is reallocated only while no batch is in flight.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "synth/frame_grid.h"

inline constexpr int32_t MAX_DEPOSIT_WORKERS = 16;

struct DepositBatch {
    std::vector<AdmittedNote> byWorker[MAX_DEPOSIT_WORKERS];
    std::vector<int32_t> firstFrames;  // rows whose note count rises (worker 0 applies them)
    size_t noteCount = 0;
    int32_t workersLeft = 0;  // workers still applying it; 0 = free
};

struct DepositPipeline {
    int32_t workerCount = 0;
    float decay = 0.0f;
    static constexpr size_t BATCH_NOTES = 16384;
    static constexpr int32_t RING = 4;
    DepositBatch batches[RING];
    uint64_t published = 0;  // batches handed to the workers
    uint64_t filling = 0;    // index of the batch being filled (== published)
    bool stopping = false;
    std::mutex lock;
    std::condition_variable workAvailable;
    std::condition_variable batchDone;
    std::vector<std::thread> workers;
};

// Starts `workerCount` workers (1..MAX_DEPOSIT_WORKERS) depositing with the
// current decayPerFrame.
void startDepositPipeline(DepositPipeline& pipeline, int32_t workerCount);

// depositNote through the pipeline: the same result, at once; the cell
// additions follow on the workers.
bool submitNote(DepositPipeline& pipeline, const NoteSpan& note);

// Applies every submitted note and stops the workers. The grid is complete
// when it returns.
void finishDepositPipeline(DepositPipeline& pipeline);

// How many deposit workers the loader uses for a file of `fileSize` bytes at
// `framesPerSecond`: none for small files or low frame rates, where a note
// covers a few frames and reading the file is the slow part (handing notes
// over would cost more than it saves; measured, the workers win from about
// 250 frames per second on), otherwise one per spare core, at most
// MAX_DEPOSIT_WORKERS. songLoadingWorkers, when not negative, overrides the
// choice (0 = deposit on the reading thread).
extern int32_t songLoadingWorkers;
int32_t depositWorkersFor(uint64_t fileSize, int32_t framesPerSecond);
