// Deposit workers: the producer side runs on the main thread, each worker on
// its own thread. All shared batch state is guarded by the pipeline's lock;
// the grid cells a worker writes belong to its bins alone.
#include "synth/deposit_pipeline.h"

#include "shell/shell_state.h"

int32_t songLoadingWorkers = -1;

namespace {

constexpr uint64_t PARALLEL_FILE_BYTES = 1 << 20;  // smaller files: one thread
constexpr int32_t PARALLEL_FRAME_RATE = 240;       // lower rates: one thread

// Worker w owns bins [w * BIN_COUNT / n, (w + 1) * BIN_COUNT / n).
inline int32_t ownerOfBin(uint16_t bin, int32_t workerCount) {
    return static_cast<int32_t>(static_cast<uint32_t>(bin) * static_cast<uint32_t>(workerCount) /
                                BIN_COUNT);
}

void workerLoop(DepositPipeline& p, int32_t self) {
    uint64_t next = 0;
    for (;;) {
        DepositBatch* batch;
        {
            std::unique_lock<std::mutex> guard(p.lock);
            p.workAvailable.wait(guard, [&] { return p.published > next || p.stopping; });
            if (p.published <= next) return;  // stopping with nothing left
            batch = &p.batches[next % DepositPipeline::RING];
        }
        // The grid is not reallocated while a batch is in flight, and the
        // lock above orders this read after the producer's last growth.
        GridRow* rows = frameGrid.rows.data();
        for (const AdmittedNote& note : batch->byWorker[self]) addNoteCells(rows, note, p.decay);
        if (self == 0)
            for (int32_t first : batch->firstFrames) rows[first].noteCount += 1;
        {
            std::lock_guard<std::mutex> guard(p.lock);
            if (--batch->workersLeft == 0) p.batchDone.notify_all();
        }
        ++next;
    }
}

// Hands the batch being filled to the workers and waits until the next slot
// of the ring is free to be filled.
void publishBatch(DepositPipeline& p) {
    std::unique_lock<std::mutex> guard(p.lock);
    DepositBatch& current = p.batches[p.filling % DepositPipeline::RING];
    current.workersLeft = p.workerCount;
    ++p.published;
    ++p.filling;
    p.workAvailable.notify_all();
    DepositBatch& next = p.batches[p.filling % DepositPipeline::RING];
    p.batchDone.wait(guard, [&] { return next.workersLeft == 0; });
    for (int32_t w = 0; w < p.workerCount; ++w) next.byWorker[w].clear();
    next.firstFrames.clear();
    next.noteCount = 0;
}

// Waits until every published batch has been applied.
void drain(DepositPipeline& p) {
    std::unique_lock<std::mutex> guard(p.lock);
    p.batchDone.wait(guard, [&] {
        for (const DepositBatch& b : p.batches)
            if (b.workersLeft != 0) return false;
        return true;
    });
}

}  // namespace

void startDepositPipeline(DepositPipeline& p, int32_t workerCount) {
    p.workerCount = workerCount < 1 ? 1 : workerCount > MAX_DEPOSIT_WORKERS ? MAX_DEPOSIT_WORKERS
                                                                            : workerCount;
    p.decay = shell.decayPerFrame;
    for (DepositBatch& b : p.batches) {
        for (int32_t w = 0; w < p.workerCount; ++w)
            b.byWorker[w].reserve(DepositPipeline::BATCH_NOTES / p.workerCount + 64);
        b.firstFrames.reserve(DepositPipeline::BATCH_NOTES);
    }
    for (int32_t w = 0; w < p.workerCount; ++w)
        p.workers.emplace_back(workerLoop, std::ref(p), w);
}

bool submitNote(DepositPipeline& p, const NoteSpan& note) {
    AdmittedNote admitted;
    if (!admitNote(note, admitted)) return false;
    GrowableArray<GridRow>& rows = frameGrid.rows;
    if (static_cast<uint64_t>(admitted.last) >= rows.size()) {
        // Growing within the capacity only writes rows no queued note
        // touches; moving the array needs every batch in flight applied.
        if (static_cast<size_t>(admitted.last) + 1 > rows.capacity) drain(p);
        if (!growGridTo(admitted.last)) return false;
    }
    DepositBatch& batch = p.batches[p.filling % DepositPipeline::RING];
    batch.firstFrames.push_back(admitted.first);
    batch.byWorker[ownerOfBin(admitted.bin, p.workerCount)].push_back(admitted);
    if (++batch.noteCount == DepositPipeline::BATCH_NOTES) publishBatch(p);
    return true;
}

void finishDepositPipeline(DepositPipeline& p) {
    if (p.workers.empty()) return;
    if (p.batches[p.filling % DepositPipeline::RING].noteCount > 0) publishBatch(p);
    drain(p);
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.stopping = true;
        p.workAvailable.notify_all();
    }
    for (std::thread& t : p.workers) t.join();
    p.workers.clear();
}

int32_t depositWorkersFor(uint64_t fileSize, int32_t framesPerSecond) {
    if (songLoadingWorkers >= 0) return songLoadingWorkers;
    if (fileSize < PARALLEL_FILE_BYTES || framesPerSecond < PARALLEL_FRAME_RATE) return 0;
    const int32_t cores = static_cast<int32_t>(std::thread::hardware_concurrency());
    const int32_t spare = cores - 1;
    return spare < 1 ? 1 : spare > MAX_DEPOSIT_WORKERS ? MAX_DEPOSIT_WORKERS : spare;
}
