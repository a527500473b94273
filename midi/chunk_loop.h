// The one-thread reader: the chunk loop over a cursor, the loader's own
// record of what it has read, and the two sinks it runs with (the load,
// which deposits and publishes, and the measuring pass, which only counts).
// The parallel reader (midi/parallel_loader.h) hands the same record over to
// this loop when it must read on one thread.
//
// Main thread, first loading phase. The loader keeps what it reads
// (division, byte count, note count) in its own record; only the load's sink
// publishes: the count of bytes read once per event (the audio thread only
// displays it), the count of notes deposited once per deposit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "midi/byte_cursor.h"
#include "midi/chunk_header.h"
#include "midi/note_scheduler.h"
#include "midi/song_loader.h"
#include "midi/tempo_map.h"
#include "midi/track_reader.h"
#include "shell/shell_state.h"
#include "synth/frame_grid.h"

struct Loader {
    ByteCursor in;
    FileWindow window;  // the cursor's, over a song file
    TempoList tempo;
    int32_t framesPerSecond = 60;
    uint64_t fileSize = 0;
    uint64_t progress = 0;    // bytes accounted for (may pass fileSize)
    uint16_t division = 0;    // of the last header chunk read; 0 without one
    uint32_t tracksDone = 0;  // track chunks finished so far
    bool headerSeen = false;  // a header chunk was met (perhaps cut short)
    std::unique_ptr<TrackNotes> notes = std::make_unique<TrackNotes>();
    LoadResult result;
};

// Deposits an admitted note into `grid` (whose rows must reach its last
// frame): counted in its first row, its level added with `decay` per frame.
inline void depositAdmitted(FrameGrid& grid, const AdmittedNote& note, float decay) {
    grid.rows[firstFrameOf(note)].noteCount += 1;
    addNoteCells(grid.rows.data(), note, decay);
}

// The load's sink: every note is deposited at once, as depositNote does, and
// the counters are published as they change.
struct DepositSink {
    FrameGrid& grid;
    float decay;
    uint64_t rowLimit;
    LoadCounters counters;
    uint64_t deposited = 0;

    EventStep atEvent(uint64_t progress) {
        pumpOnTick();
        counters.bytesRead->store(progress, std::memory_order_relaxed);
        return EventStep::go;
    }
    void progressTo(uint64_t progress) {
        counters.bytesRead->store(progress, std::memory_order_relaxed);
    }
    void finishNote(const NoteSpan& note) {
        AdmittedNote admitted;
        switch (classifyNote(note, rowLimit, admitted)) {
            case NoteAdmission::admitted:
                break;
            case NoteAdmission::pastLimit:
                ++grid.refusedPastLimit;
                return;
            default:
                return;
        }
        const uint64_t last = static_cast<uint64_t>(lastFrameOf(admitted));
        if (last >= grid.rows.size() && !grid.rows.resize(static_cast<size_t>(last) + 1)) {
            ++grid.refusedPastLimit;  // the machine has no memory left for it
            return;
        }
        depositAdmitted(grid, admitted, decay);
        counters.notesDeposited->store(++deposited, std::memory_order_relaxed);
    }
    // The note will be deposited from the row it starts in; fetch the first
    // few of its cells into the cache now, so that the deposit at its end
    // does not wait on memory. (A hint only: rows that do not exist yet are
    // not touched.)
    void noteStarted(double position, uint16_t bin, uint32_t) {
        if (!(position >= 0.0) || !(position < static_cast<double>(grid.rows.size()))) return;
        const size_t first = static_cast<size_t>(position);  // floor: position >= 0
        const size_t end = std::min(first + 8, grid.rows.size());
        for (size_t r = first; r < end; ++r) __builtin_prefetch(&grid.rows[r].amplitude[bin], 1);
    }
};

// The measuring pass's sink: nothing is deposited or published; the rows the
// song needs are counted.
struct MeasureSink {
    uint64_t rowsNeeded = 0;

    EventStep atEvent(uint64_t) {
        pumpOnTick();
        return EventStep::go;
    }
    void progressTo(uint64_t) {}
    void finishNote(const NoteSpan& note) {
        rowsNeeded = std::max(rowsNeeded, rowsNeededByNote(note));
    }
    void noteStarted(double, uint16_t, uint32_t) {}
};

static_assert(TrackEventSink<DepositSink>);
static_assert(TrackEventSink<MeasureSink>);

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
// abandoned.
template <typename Sink>
bool readChunks(Loader& loader, Sink& sink) {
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
