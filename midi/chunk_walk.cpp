// The parallel reader's walk of the chunks (see chunk_walk.h): reads the
// chunk headers, a block of the file at a time through a buffer of its own
// (a song in memory is read in place), gathers them into runs and hands the
// runs out, and notes whether the file's bytes ran out before its size or
// could not be read.
//
// Threads: main thread only; the load's lock while a run is handed out and
// when there are no more.
#include "midi/chunk_walk.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "midi/chunk_header.h"
#include "midi/load_plan.h"

namespace {

// Bytes the walk reads at a time to find chunk headers: a large block where
// the chunks are small (it holds many headers), a small one past a large
// chunk, whose bytes the walk does not need (a reading thread reads them).
constexpr uint64_t WALK_BLOCK_BYTES = 64 << 10;
constexpr uint64_t WALK_SMALL_BYTES = 512;

// The `count` bytes at `offset` of the song (count at most 14), for the walk;
// false when they are not all there.
bool walkRead(ParallelLoad& load, uint64_t offset, uint8_t* out, uint64_t count) {
    if (load.bytes.file == nullptr) {
        std::memcpy(out, load.bytes.memory + offset, static_cast<size_t>(count));
        return true;
    }
    if (offset < load.walkBufferAt || offset + count > load.walkBufferAt + load.walkBufferBytes) {
        const uint64_t block = load.walkPastLarge ? WALK_SMALL_BYTES : WALK_BLOCK_BYTES;
        const uint64_t ask = std::min(block, load.bytes.size - offset);
        load.walkBuffer.resize(WALK_BLOCK_BYTES);
        const int64_t got =
            readSongFileSteadily(*load.bytes.file, offset, load.walkBuffer.data(), ask);
        load.walkBufferAt = offset;
        load.walkBufferBytes = got > 0 ? static_cast<uint64_t>(got) : 0;
        if (got < 0)
            load.walkInput = InputEnd::failed;
        else if (load.walkBufferBytes < ask)
            load.walkInput = worseInputEnd(load.walkInput, InputEnd::cameShort);
        if (load.walkBufferBytes < count) return false;
    }
    std::memcpy(out, load.walkBuffer.data() + (offset - load.walkBufferAt), static_cast<size_t>(count));
    return true;
}

// The run being gathered, begun when there is none.
RunJob& openRun(ParallelLoad& load) {
    if (!load.open) load.open = std::make_unique<RunJob>();
    return *load.open;
}

// Bytes of the file the open run covers so far (its chunks, headers and
// all, from its first track on).
uint64_t openRunBytes(const ParallelLoad& load) {
    const RunJob& run = *load.open;
    return run.tracks.empty() ? 0 : run.chunks.back().after - (run.begin - CHUNK_HEADER_BYTES);
}

// Hands the open run out: to the reading threads when it has tracks, to
// the main thread's list in any case.
void closeRun(ParallelLoad& load) {
    if (!load.open) return;
    std::unique_ptr<RunJob> run = std::move(load.open);
    if (run->tracks.empty()) {
        run->finished = run->read = true;  // nothing for a thread to read
    } else {
        const RunTrack& last = run->tracks.back();
        run->end = last.dataStart + last.length;
        run->spreadAt = run->streamed ? run->begin + trackSpreadBytes(last.length, load.threadCount)
                                      : run->begin;
        run->progress.store(run->begin, std::memory_order_relaxed);
        std::lock_guard<std::mutex> guard(load.lock);
        load.waiting.push_back(run.get());
    }
    load.runs.push_back(std::move(run));
    ++load.runsAhead;
}

}  // namespace

void walkChunks(ParallelLoad& load) {
    const uint64_t size = load.bytes.size;
    const uint32_t runsAhead = static_cast<uint32_t>(RUNS_AHEAD_PER_THREAD * load.threadCount);
    bool handedOut = false;
    while (!load.walkDone && load.runsAhead < runsAhead) {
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
        RunChunk item;
        item.afterHeader = at + CHUNK_HEADER_BYTES;
        if (chunk.kind == ChunkKind::header) {
            if (size - item.afterHeader < HEADER_BODY_BYTES) {
                item.kind = ChunkItemKind::cutHeader;
                item.after = item.afterHeader;
                openRun(load).chunks.push_back(item);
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
            openRun(load).chunks.push_back(item);
        } else if (chunk.kind == ChunkKind::track) {
            const uint64_t length = cutTrackLength(chunk.length, size - item.afterHeader);
            const bool large = length > load.runBytes;
            // A large track is a run of its own; a small one joins the open
            // run while the run stays within its size.
            if (load.open && !load.open->tracks.empty() &&
                (large || openRunBytes(load) + CHUNK_HEADER_BYTES + length > load.runBytes)) {
                closeRun(load);
                handedOut = true;
            }
            RunJob& run = openRun(load);
            RunTrack track;
            track.index = load.walkTracks++;
            track.dataStart = item.afterHeader;
            track.length = length;
            track.frameScale = trackFrameScale(load.framesPerSecond, load.walkDivision);
            track.pastFileEnd = chunk.length > size - item.afterHeader;
            if (run.tracks.empty()) {
                run.firstTrack = track.index;
                run.begin = track.dataStart;
                run.streamed = large;
            }
            item.kind = ChunkItemKind::track;
            item.track = static_cast<uint32_t>(run.tracks.size());
            item.after = item.afterHeader + length;
            run.tracks.push_back(track);
            run.chunks.push_back(item);
            // The first track is a run of its own (its tempo list times the
            // others), as is a large one.
            if (large || track.index == 0) {
                closeRun(load);
                handedOut = true;
            }
        } else {
            item.kind = ChunkItemKind::other;
            item.after = item.afterHeader + chunk.length;  // unclamped
            openRun(load).chunks.push_back(item);
        }
        load.walkPastLarge = item.after - at > WALK_SMALL_BYTES;
        load.walked = item.after;
    }
    if (load.walkDone) {
        closeRun(load);
        std::lock_guard<std::mutex> guard(load.lock);
        load.noMoreRuns = true;
        handedOut = true;
    }
    if (handedOut) load.threadWake.notify_all();
}
