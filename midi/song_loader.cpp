// The MIDI file reader's chunk loop and the two ways of running it: the load
// (notes deposited, counters published for the loading screen) and the
// measuring pass (notes only counted for the rows they would need).
//
// Main thread, first loading phase. The file is read once, front to back;
// tracks are not merged by time: each track chunk is walked by itself with its
// own channel state and note slots, and notes of all tracks meet only in the
// frame grid. Tempo changes come from the first track chunk only.
//
// The loader keeps what it reads (division, byte count, note count) in its
// own record; only the load publishes it: shell.progressCount once per event,
// shell.notesProcessed once per deposit (the audio thread only displays
// them), `song` at the end.
#include "midi/song_loader.h"

#include <algorithm>
#include <memory>

#include "midi/byte_cursor.h"
#include "midi/chunk_header.h"
#include "midi/note_scheduler.h"
#include "midi/song_info.h"
#include "midi/tempo_map.h"
#include "midi/track_reader.h"
#include "shell/shell_state.h"
#include "synth/deposit_pipeline.h"
#include "synth/frame_grid.h"

namespace {

struct Loader {
    ByteCursor in;
    TempoList tempo;
    uint64_t fileSize = 0;
    uint64_t progress = 0;      // bytes accounted for (may pass fileSize)
    uint16_t division = 0;      // of the last header chunk read; 0 without one
    uint32_t tracksDone = 0;    // track chunks finished so far
    std::unique_ptr<TrackNotes> notes = std::make_unique<TrackNotes>();
    LoadResult result;
};

// The load's sink: every note is deposited (at once, or through the deposit
// workers) and the counters are published as they change.
struct DepositSink {
    DepositPipeline* pipeline = nullptr;
    uint64_t deposited = 0;

    void atEvent(uint64_t progress) {
        pumpOnTick();
        shell.progressCount.store(progress, std::memory_order_relaxed);
    }
    void progressTo(uint64_t progress) {
        shell.progressCount.store(progress, std::memory_order_relaxed);
    }
    void finishNote(const NoteSpan& note) {
        if (pipeline != nullptr ? submitNote(*pipeline, note) : depositNote(note))
            shell.notesProcessed.store(++deposited, std::memory_order_relaxed);
    }
    // The note will be deposited from the row it starts in; fetch the first
    // few of its cells into the cache now, so that the deposit at its end
    // does not wait on memory. (A hint only: rows that do not exist yet are
    // not touched. With deposit workers the cells are theirs to fetch.)
    void noteStarted(double position, uint16_t bin) {
        if (pipeline != nullptr || !(position >= 0.0) ||
            !(position < static_cast<double>(frameGrid.rows.size())))
            return;
        const size_t first = static_cast<size_t>(position);  // floor: position >= 0
        const size_t end = std::min(first + 8, frameGrid.rows.size());
        for (size_t r = first; r < end; ++r) __builtin_prefetch(&frameGrid.rows[r].amplitude[bin], 1);
    }
};

// The measuring pass's sink: nothing is deposited or published; the rows the
// song needs are counted.
struct MeasureSink {
    uint64_t rowsNeeded = 0;

    void atEvent(uint64_t) { pumpOnTick(); }
    void progressTo(uint64_t) {}
    void finishNote(const NoteSpan& note) {
        rowsNeeded = std::max(rowsNeeded, rowsNeededByNote(note));
    }
    void noteStarted(double, uint16_t) {}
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
    track.frameScale = trackFrameScale(shell.framesPerSecond, loader.division);
    if (readTrackEvents(loader.in, track, *loader.notes, sink) == TrackEnd::unsupportedStatus) {
        loader.result.outcome = LoadOutcome::unsupportedStatus;
        loader.result.statusByte = track.statusByte;
        loader.result.byteOffset = track.statusOffset;
        return false;
    }
    // The count puts the track's end at its (cut) declared length, wherever
    // the last read left the cursor.
    advanceProgress(loader, sink, track.dataStart + length);
    ++loader.tracksDone;
    return true;
}

// The chunk loop. False when the load is abandoned.
template <typename Sink>
bool readChunks(Loader& loader, Sink& sink) {
    while (loader.progress < loader.fileSize) {
        if (loader.fileSize - loader.progress < CHUNK_HEADER_BYTES) break;
        const ChunkHeader chunk = readChunkHeader(loader.in);
        advanceProgress(loader, sink, loader.progress + CHUNK_HEADER_BYTES);
        if (chunk.kind == ChunkKind::header) {
            if (loader.fileSize - loader.progress < HEADER_BODY_BYTES) break;
            loader.division = readHeaderDivision(loader.in);
            advanceProgress(loader, sink, loader.progress + HEADER_BODY_BYTES);
        } else if (chunk.kind == ChunkKind::track) {
            const uint64_t remaining = loader.fileSize - loader.progress;
            const uint32_t cut =
                chunk.length > remaining ? static_cast<uint32_t>(remaining) : chunk.length;
            if (!readTrack(loader, cut, sink)) return false;
        } else {
            advanceProgress(loader, sink, loader.progress + chunk.length);  // unclamped
            skipBytes(loader.in, chunk.length);
        }
    }
    return true;
}

LoadResult runMeasure(Loader& loader, uint64_t fileSize, uint64_t& rowsNeeded) {
    loader.fileSize = fileSize;
    initTempoList(loader.tempo);
    MeasureSink sink;
    readChunks(loader, sink);
    rowsNeeded = sink.rowsNeeded;
    return loader.result;
}

LoadResult runLoad(Loader& loader, uint64_t fileSize) {
    loader.fileSize = fileSize;
    initTempoList(loader.tempo);
    shell.notesProcessed.store(0, std::memory_order_relaxed);
    shell.progressCount.store(0, std::memory_order_relaxed);
    song.division = 0;

    // Large songs at high frame rates deposit on worker threads while this
    // thread reads on.
    DepositPipeline pipeline;
    const int32_t workers = depositWorkersFor(fileSize, shell.framesPerSecond);
    if (workers > 0) startDepositPipeline(pipeline, workers);
    DepositSink sink;
    sink.pipeline = workers > 0 ? &pipeline : nullptr;
    const bool completed = readChunks(loader, sink);
    finishDepositPipeline(pipeline);
    song.division = loader.division;

    if (!completed) {
        // Abandoned: the progress counter shows the offending status byte.
        shell.progressCount.store(loader.result.statusByte, std::memory_order_relaxed);
        return loader.result;
    }
    song.songEndTick = runRowTimingPass(loader.tempo, loader.division, shell.framesPerSecond);
    loader.tempo = {};
    song.gridPeak = runNoteTotalPass();
    return loader.result;
}

}  // namespace

LoadResult readSong(std::FILE* stream, uint64_t fileSize) {
    Loader loader;
    BufferedFile buffered;
    openFileCursor(loader.in, buffered, stream);
    // The stream is closed after the last chunk, also when the load is
    // abandoned (the program ends then anyway).
    const LoadResult result = runLoad(loader, fileSize);
    std::fclose(stream);
    return result;
}

LoadResult measureSong(std::FILE* stream, uint64_t fileSize, uint64_t& rowsNeeded) {
    Loader loader;
    BufferedFile buffered;
    openFileCursor(loader.in, buffered, stream);
    const LoadResult result = runMeasure(loader, fileSize, rowsNeeded);
    std::fclose(stream);
    return result;
}

LoadResult readSongFromMemory(const uint8_t* data, uint64_t size) {
    Loader loader;
    openMemoryCursor(loader.in, data, size);
    return runLoad(loader, size);
}
