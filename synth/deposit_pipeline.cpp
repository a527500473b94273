// Deposit workers: the producer side runs on the loading (main) thread, each
// worker on its own thread. All shared batch state is guarded by the
// pipeline's lock; the grid cells a worker writes belong to its bins alone.
#include "synth/deposit_pipeline.h"

#include <algorithm>
#include <chrono>

#include "shell/shell_state.h"  // pumpOnTick

namespace {

// The producer waits in slices of this length, answering the window's ticks
// in between.
constexpr auto PRODUCER_WAIT = std::chrono::microseconds(200);

// Rows owned by one worker, asked for in increasing order.
struct OwnedRows {
    RowOwners owners;
    int32_t self;
    int64_t runEnd = -1;  // the run of the last row asked for ends before this row
    bool owned = false;

    bool operator()(int32_t row) {
        if (row >= runEnd) {
            const uint32_t run = static_cast<uint32_t>(row) >> owners.runShift;
            owned = static_cast<int32_t>(runOwner(run, owners)) == self;
            runEnd = (static_cast<int64_t>(run) + 1) << owners.runShift;
        }
        return owned;
    }
};

void applyBatch(const DepositPipeline& p, const DepositPipeline::Batch& batch, int32_t self) {
    // The grid is not reallocated while a batch is in flight, and the lock
    // the caller took orders this read after the producer's last growth.
    GridRow* rows = p.grid->rows.data();
    const int32_t shift = p.owners.runShift;
    for (uint32_t i = 0; i < batch.blockCount; ++i) {
        const NoteBlock& block = *batch.blocks[i];
        const uint32_t begin = self == 0 ? 0 : block.ownerEnd[self - 1];
        const uint32_t end = block.ownerEnd[self];
        for (uint32_t n = begin; n < end; ++n) {
            const AdmittedNote& note = block.entries[n];
            const int32_t first = firstFrameOf(note);
            if ((first >> shift) == (lastFrameOf(note) >> shift)) {
                // Within one run: all of it is this worker's.
                rows[first].noteCount += 1;
                addNoteCells(rows, note, p.decay);
            } else {
                OwnedRows owned{p.owners, self};
                if (owned(first)) rows[first].noteCount += 1;
                addNoteCellsWhere(rows, note, p.decay, owned);
            }
        }
    }
}

void workerLoop(DepositPipeline& p, int32_t self) {
    uint64_t next = 0;
    for (;;) {
        DepositPipeline::Batch* batch;
        {
            std::unique_lock<std::mutex> guard(p.lock);
            p.workAvailable.wait(guard, [&] { return p.published > next || p.stopping; });
            if (p.published <= next) return;  // stopping with nothing left
            batch = &p.ring[next % DepositPipeline::RING];
        }
        if (p.tokens != nullptr) takeWorkToken(*p.tokens, true);
        applyBatch(p, *batch, self);
        if (p.tokens != nullptr) giveWorkToken(*p.tokens);
        {
            std::lock_guard<std::mutex> guard(p.lock);
            if (--batch->workersLeft == 0) {
                if (p.blockApplied != nullptr)
                    for (uint32_t i = 0; i < batch->blockCount; ++i)
                        p.blockApplied(p.context, batch->blocks[i]);
                batch->blockCount = 0;
                batch->entryCount = 0;
                p.batchDone.notify_all();
            }
        }
        ++next;
    }
}

// Waits, serving the window, until `done` holds (under the lock).
template <typename Done>
void waitServingWindow(DepositPipeline& p, std::unique_lock<std::mutex>& guard, Done done) {
    while (!done()) {
        if (p.batchDone.wait_for(guard, PRODUCER_WAIT, done)) return;
        guard.unlock();
        pumpOnTick();
        guard.lock();
    }
}

// Waits until every published batch has been applied.
void drain(DepositPipeline& p) {
    std::unique_lock<std::mutex> guard(p.lock);
    waitServingWindow(p, guard, [&] {
        for (const DepositPipeline::Batch& b : p.ring)
            if (b.workersLeft != 0) return false;
        return true;
    });
}

// Refuses the notes of `block` past the grid's end (it could not grow), as
// depositNote refuses them (each counted once, by the entry of the worker
// that owns its first row); keeps the order of the others.
uint64_t refuseNotesPastGrid(FrameGrid& grid, NoteBlock& block, const RowOwners& owners) {
    const uint64_t rowCount = grid.rows.size();
    uint32_t kept = 0;
    uint32_t begin = 0;
    uint64_t refused = 0;
    for (int32_t w = 0; w < owners.workerCount; ++w) {
        const uint32_t end = block.ownerEnd[w];
        for (uint32_t n = begin; n < end; ++n) {
            const AdmittedNote& note = block.entries[n];
            if (static_cast<uint64_t>(lastFrameOf(note)) < rowCount) {
                block.entries[kept++] = note;
            } else if (ownerOfRow(firstFrameOf(note), owners) == w) {
                ++refused;
                ++grid.refusedPastLimit;
            }
        }
        begin = end;
        block.ownerEnd[w] = kept;
    }
    block.entryCount = kept;
    block.noteCount -= static_cast<uint32_t>(refused);
    block.lastFrame = rowCount > 0 ? static_cast<int32_t>(rowCount - 1) : -1;
    return refused;
}

}  // namespace

RowOwners rowOwnersFor(int32_t workerCount, int32_t framesPerSecond) {
    RowOwners owners;
    owners.workerCount = workerCount < 1 ? 1 : workerCount;
    owners.modulusMagic = UINT64_MAX / static_cast<uint32_t>(owners.workerCount) + 1;
    // Rows per run: 64 x fps / 60, rounded up to a power of two, at least 16.
    const int64_t wanted = static_cast<int64_t>(framesPerSecond) * 64 / 60;  // floor
    owners.runShift = 4;
    while ((int64_t{1} << owners.runShift) < wanted) ++owners.runShift;
    return owners;
}

void fillNoteBlock(NoteBlock& block, const AdmittedNote* notes, const NoteOwners* owners,
                   uint32_t count, const uint32_t* listed, int32_t workerCount) {
    uint32_t next[MAX_DEPOSIT_WORKERS];
    uint32_t end = 0;
    for (int32_t w = 0; w < MAX_DEPOSIT_WORKERS; ++w) {
        next[w] = end;
        if (w < workerCount) end += listed[w];
        block.ownerEnd[w] = end;
    }
    if (end > block.capacity) {
        block.capacity = std::max(end, NOTE_BLOCK_ENTRIES);
        block.entries.reset(new AdmittedNote[block.capacity]);  // written before read
    }
    int32_t lastFrame = -1;
    for (uint32_t n = 0; n < count; ++n) {
        uint32_t w = owners[n].first;
        for (uint32_t i = 0; i < owners[n].count; ++i) {
            block.entries[next[w]++] = notes[n];
            if (++w == static_cast<uint32_t>(workerCount)) w = 0;
        }
        const int32_t last = lastFrameOf(notes[n]);
        if (last > lastFrame) lastFrame = last;
    }
    block.entryCount = end;
    block.noteCount = count;
    block.lastFrame = lastFrame;
}

void takeWorkToken(WorkTokens& tokens, bool urgent) {
    std::unique_lock<std::mutex> guard(tokens.lock);
    if (urgent) {
        tokens.urgentWaitingNow.store(++tokens.urgentWaiting, std::memory_order_relaxed);
        tokens.urgentFreed.wait(guard, [&] { return tokens.available > 0; });
        tokens.urgentWaitingNow.store(--tokens.urgentWaiting, std::memory_order_relaxed);
        // More tokens than urgent takers: the others may go on.
        if (tokens.urgentWaiting == 0 && tokens.available > 1) tokens.freed.notify_one();
    } else {
        tokens.freed.wait(guard, [&] { return tokens.available > 0 && tokens.urgentWaiting == 0; });
    }
    --tokens.available;
}

void giveWorkToken(WorkTokens& tokens) {
    std::lock_guard<std::mutex> guard(tokens.lock);
    ++tokens.available;
    if (tokens.urgentWaiting > 0)
        tokens.urgentFreed.notify_one();
    else
        tokens.freed.notify_one();
}

void yieldWorkToken(WorkTokens& tokens) {
    {
        std::lock_guard<std::mutex> guard(tokens.lock);
        if (tokens.urgentWaiting == 0) return;
    }
    giveWorkToken(tokens);
    takeWorkToken(tokens, false);
}

void startDepositPipeline(DepositPipeline& p, FrameGrid& grid, const FrameRate& rate,
                          int32_t workerCount, WorkTokens* tokens,
                          void (*blockApplied)(void*, NoteBlock*), void* context) {
    p.grid = &grid;
    p.workerCount = workerCount < 1 ? 1 : workerCount > MAX_DEPOSIT_WORKERS ? MAX_DEPOSIT_WORKERS
                                                                            : workerCount;
    p.owners = rowOwnersFor(p.workerCount, rate.framesPerSecond);
    p.decay = rate.decayPerFrame;
    p.tokens = tokens;
    p.blockApplied = blockApplied;
    p.context = context;
    for (int32_t w = 0; w < p.workerCount; ++w) p.workers.emplace_back(workerLoop, std::ref(p), w);
}

void flushDeposits(DepositPipeline& p) {
    std::unique_lock<std::mutex> guard(p.lock);
    DepositPipeline::Batch& current = p.ring[p.published % DepositPipeline::RING];
    // Nothing filled yet; or the slot is still in flight from a turn of the
    // ring ago, and so holds nothing new.
    if (current.blockCount == 0 || current.workersLeft != 0) return;
    current.workersLeft = p.workerCount;
    ++p.published;
    p.workAvailable.notify_all();
}

uint64_t depositNoteBlock(DepositPipeline& p, NoteBlock* block) {
    uint64_t deposited = block->noteCount;
    GrowableArray<GridRow>& rows = p.grid->rows;
    if (block->lastFrame >= 0 && static_cast<uint64_t>(block->lastFrame) >= rows.size()) {
        // Growing within the capacity only writes rows no queued note
        // touches; moving the array needs every batch in flight applied.
        if (static_cast<size_t>(block->lastFrame) + 1 > rows.capacity) drain(p);
        if (!rows.resize(static_cast<size_t>(block->lastFrame) + 1)) {
            drain(p);
            deposited -= refuseNotesPastGrid(*p.grid, *block, p.owners);
        }
    }
    std::unique_lock<std::mutex> guard(p.lock);
    // The batch being filled must be free: wait for the ring to turn.
    DepositPipeline::Batch* current = &p.ring[p.published % DepositPipeline::RING];
    waitServingWindow(p, guard, [&] {
        current = &p.ring[p.published % DepositPipeline::RING];
        return current->workersLeft == 0;
    });
    current->blocks[current->blockCount++] = block;
    current->entryCount += block->entryCount;
    if (current->entryCount >= DepositPipeline::BATCH_ENTRIES || current->blockCount == DepositPipeline::BATCH_BLOCKS) {
        current->workersLeft = p.workerCount;
        ++p.published;
        p.workAvailable.notify_all();
    }
    return deposited;
}

void finishDepositPipeline(DepositPipeline& p) {
    if (p.workers.empty()) return;
    flushDeposits(p);
    drain(p);
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.stopping = true;
        p.workAvailable.notify_all();
    }
    for (std::thread& t : p.workers) t.join();
    p.workers.clear();
}
