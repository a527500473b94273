// The parallel reader's walk of the chunks (see chunk_walk.h): reads the
// chunk headers, a block of the file at a time through a buffer of its own
// (a song in memory is read in place), and notes whether the file's bytes
// ran out before its size or could not be read.
//
// Threads: main thread only; the load's lock while a track is handed out
// and when there are no more.
#include "midi/chunk_walk.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "midi/load_plan.h"

namespace {

// Chunks found ahead of the one being taken, at most.
constexpr size_t CHUNKS_AHEAD = 4096;
// Bytes the walk reads at a time to find chunk headers.
constexpr uint64_t WALK_BLOCK_BYTES = 64 << 10;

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

}  // namespace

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
            job.pastFileEnd = chunk.length > size - item.afterHeader;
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
