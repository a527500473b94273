// The one-thread reader: the chunk loop over a cursor and the loader's own
// record of what it has read. It runs with a sink (the load's, which
// deposits and publishes, or the measuring pass's: midi/load_sinks.h) that
// it hands every track to, through the track reader. The parallel reader
// (midi/parallel_loader.h) hands the same record over to this loop when it
// must read on one thread.
//
// Main thread, first loading phase. The loader keeps what it reads
// (division, byte count, track count) in its own record; only the sink
// publishes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "midi/byte_cursor.h"
#include "midi/chunk_header.h"
#include "midi/note_scheduler.h"
#include "midi/load_result.h"
#include "midi/tempo_map.h"
#include "midi/track_reader.h"

struct Loader {
    ByteCursor in;
    FileWindow window;  // the cursor's, over a song file
    TempoList tempo;
    int32_t framesPerSecond = 60;
    uint64_t fileSize = 0;
    uint64_t progress = 0;    // bytes accounted for (may pass fileSize)
    uint16_t division = 0;    // of the last header chunk read; 0 without one
    uint64_t tracksDone = 0;  // track chunks finished so far (and any counted before the file's first)
    bool headerSeen = false;  // a header chunk was met (perhaps cut short)
    uint64_t handOverAt = UINT64_MAX;  // the chunk the loop stopped before for the parallel reader
    std::unique_ptr<TrackNotes> notes = std::make_unique<TrackNotes>();
    LoadResult result;
};

template <typename Sink>
void advanceProgress(Loader& loader, Sink& sink, uint64_t value) {
    loader.progress = value;
    sink.progressTo(value);
}

// Reads one track chunk of (cut) length `length`. False when the load is
// abandoned.
template <typename Sink>
bool readTrack(Loader& loader, uint32_t length, Sink& sink) {
    TrackReading track;
    track.index = loader.tracksDone;
    track.dataStart = loader.progress;
    track.bytes.length = length;
    track.tempo = &loader.tempo;
    track.frameScale = trackFrameScale(loader.framesPerSecond, loader.division);
    if (readTrackEvents(loader.in, track, *loader.notes, sink) == TrackEnd::unsupportedStatus) {
        loader.result.outcome = LoadOutcome::unsupportedStatus;
        loader.result.statusByte = track.statusByte;
        loader.result.byteOffset = track.statusOffset;
        return false;
    }
    if (track.cutInsideEvent) noteDamage(loader.result.damage.cutInsideEvent, track.index);
    if (track.afterEnd) noteDamage(loader.result.damage.afterEnd, track.index);
    // The count puts the track's end at its (cut) declared length, wherever
    // the last read left the cursor.
    advanceProgress(loader, sink, track.dataStart + length);
    ++loader.tracksDone;
    return true;
}

// The chunk loop, from where `loader` stands. False when the load is
// abandoned. With `handOverFrom`, the loop stops before the first track
// chunk of at least that many bytes that meets a tempo list which no later
// track retimes (the rest is for the parallel reader): `handOverAt` is then
// the offset of its header.
template <typename Sink>
bool readChunks(Loader& loader, Sink& sink, uint64_t handOverFrom = UINT64_MAX) {
    while (loader.progress < loader.fileSize && !loader.in.dry) {
        if (loader.fileSize - loader.progress < CHUNK_HEADER_BYTES) break;
        const ChunkHeader chunk = readChunkHeader(loader.in);
        advanceProgress(loader, sink, loader.progress + CHUNK_HEADER_BYTES);
        if (chunk.kind == ChunkKind::header) {
            loader.headerSeen = true;
            if (loader.fileSize - loader.progress < HEADER_BODY_BYTES) break;
            loader.division = readHeaderDivision(loader.in);
            advanceProgress(loader, sink, loader.progress + HEADER_BODY_BYTES);
        } else if (chunk.kind == ChunkKind::track) {
            const uint64_t remaining = loader.fileSize - loader.progress;
            if (cutTrackLength(chunk.length, remaining) >= handOverFrom &&
                !laterEndsRetimeTracks(loader.tempo)) {
                loader.handOverAt = loader.progress - CHUNK_HEADER_BYTES;
                return true;
            }
            if (chunk.length > remaining)
                noteDamage(loader.result.damage.pastFileEnd, loader.tracksDone);
            if (!readTrack(loader, cutTrackLength(chunk.length, remaining), sink)) return false;
        } else {
            advanceProgress(loader, sink, loader.progress + chunk.length);  // unclamped
            skipBytes(loader.in, chunk.length);
        }
    }
    return true;
}
