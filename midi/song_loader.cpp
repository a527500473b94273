// The MIDI file reader: the chunk loop and the per-track event loop.
//
// Main thread, first loading phase. The file is read once, front to back;
// tracks are not merged by time: each track chunk is walked by itself with its
// own channel state and note slots, and notes of all tracks meet only in the
// frame grid. Tempo changes come from the first track chunk only.
//
// Progress: shell.progressCount counts the bytes the reader has accounted for
// and is written once per event; the audio thread only displays it.
#include "midi/song_loader.h"

#include <memory>

#include "midi/byte_stream.h"
#include "midi/note_scheduler.h"
#include "midi/song_info.h"
#include "midi/tempo_map.h"
#include "shell/shell_state.h"
#include "synth/frame_grid.h"

namespace {

constexpr size_t SCRATCH_BYTES = 4096;

struct Loader {
    ByteStream stream;
    std::vector<uint8_t> scratch;  // chunk headers, header bodies, skipped bytes
    TempoList tempo;
    uint64_t fileSize = 0;
    uint64_t progress = 0;      // mirror of shell.progressCount
    uint32_t tracksDone = 0;    // track chunks finished so far
    std::unique_ptr<TrackNotes> notes = std::make_unique<TrackNotes>();
    LoadResult result;
};

inline void publishProgress(Loader& loader, uint64_t value) {
    loader.progress = value;
    shell.progressCount.store(value, std::memory_order_relaxed);
}

inline uint32_t bigEndian32(const uint8_t* b) {
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

// Reads one track chunk of (clamped) length `length`. Returns false when the
// load is abandoned.
bool readTrack(Loader& loader, uint32_t length) {
    ByteStream& in = loader.stream;
    const uint64_t dataStart = loader.progress;
    const uint32_t trackIndex = loader.tracksDone;
    const uint64_t L = length;
    uint64_t p = 0;  // bytes of the chunk's data consumed
    uint64_t absoluteTick = 0;
    uint8_t runningStatus = 0;

    TrackNotes& notes = *loader.notes;
    startTrackNotes(notes, trackFrameScale(shell.framesPerSecond, song.division));
    TempoCursor cursor;

    for (;;) {
        if (p >= L) break;
        pumpOnTick();
        publishProgress(loader, dataStart + p);

        // Delta time: the track ends on a byte that uses up the data.
        uint64_t delta = 0;
        uint8_t byte;
        bool ended = false;
        do {
            byte = readByte(in);
            if (++p >= L) {
                ended = true;
                break;
            }
            delta = (delta << 7) | (byte & 0x7Fu);  // bits above 63 are lost
        } while (byte & 0x80u);
        if (ended) break;

        absoluteTick += delta;
        const uint64_t elapsed = advanceTempoCursor(cursor, loader.tempo, absoluteTick);

        uint8_t b = readByte(in);
        if (++p >= L) break;
        const bool statusJustRead = (b & 0x80u) != 0;
        if (statusJustRead) runningStatus = b;

        const uint8_t kind = runningStatus & 0xF0u;
        const uint32_t channel = runningStatus & 0x0Fu;
        if (runningStatus >= 0x80 && runningStatus < 0xF0) {
            const uint8_t first = statusJustRead ? readByte(in) : b;
            if (statusJustRead) ++p;
            if (kind == 0xC0 || kind == 0xD0) continue;  // one data byte, ignored
            if (p + 1 > L) break;                        // second byte missing
            const uint8_t second = readByte(in);
            ++p;
            switch (kind) {
                case 0x80:
                    endNote(notes, channel, first & 0x7Fu, elapsed);
                    break;
                case 0x90:
                    if (second == 0)
                        endNote(notes, channel, first & 0x7Fu, elapsed);
                    else
                        startNote(notes, channel, first & 0x7Fu, second, elapsed);
                    break;
                case 0xB0:
                    if (first == 123)
                        endChannelNotes(notes, channel, elapsed);
                    else if (first == 7)
                        notes.channels[channel].volume = second;
                    break;
                case 0xE0:
                    notes.channels[channel].bend =
                        static_cast<uint16_t>((second & 0x7Fu) * 128u + (first & 0x7Fu));
                    break;
                default:  // 0xA0 polyphonic pressure
                    break;
            }
        } else if (runningStatus == 0xFF) {
            uint8_t type = b;
            if (statusJustRead) {
                type = readByte(in);
                if (++p >= L) break;
            }
            // Length: a length byte may be the chunk's last byte.
            uint64_t metaLength = 0;
            do {
                byte = readByte(in);
                if (++p > L) {
                    ended = true;
                    break;
                }
                metaLength = (metaLength << 7) | (byte & 0x7Fu);
            } while (byte & 0x80u);
            if (ended) break;
            if (metaLength > L - p) metaLength = L - p;  // cut to the chunk's data
            p += metaLength;
            if (type == 0x51 && metaLength == 3 && trackIndex == 0) {
                uint8_t t[3];
                readBlock(in, t, 3);
                setTempo(loader.tempo, absoluteTick,
                         (static_cast<uint32_t>(t[0]) << 16) | (static_cast<uint32_t>(t[1]) << 8) |
                             t[2]);
            } else if (type == 0x2F && metaLength == 0) {
                endTempoTrack(loader.tempo, trackIndex, absoluteTick);
                endAllNotes(notes, elapsed);
            } else {
                skipBytes(in, metaLength, loader.scratch);
            }
        } else if (runningStatus == 0xF0) {
            // System exclusive: the length is not interpreted; consume up to
            // and including the first byte with its top bit set.
            if (statusJustRead) {
                readByte(in);
                ++p;
            }
            while (p + 1 <= L) {
                ++p;
                if (readByte(in) & 0x80u) break;
            }
        } else {
            // F1..FE, or a data byte before any status byte in this track.
            loader.result.outcome = LoadOutcome::unsupportedStatus;
            loader.result.statusByte = runningStatus;
            loader.result.byteOffset = in.consumed - 1;
            return false;
        }
    }
    // The track ends: what is still sounding is dropped.
    publishProgress(loader, dataStart + L);
    ++loader.tracksDone;
    return true;
}

// The chunk loop. Returns false when the load is abandoned.
bool readChunks(Loader& loader) {
    uint8_t* header = loader.scratch.data();
    while (loader.progress < loader.fileSize) {
        if (loader.fileSize - loader.progress < 8) break;
        readBlock(loader.stream, header, 8);
        publishProgress(loader, loader.progress + 8);
        const uint32_t length = bigEndian32(header + 4);
        if (header[0] == 'M' && header[1] == 'T' && header[2] == 'h' && header[3] == 'd' &&
            length == 6) {
            if (loader.fileSize - loader.progress < 6) break;
            readBlock(loader.stream, header, 6);
            publishProgress(loader, loader.progress + 6);
            song.division = static_cast<uint16_t>((header[4] << 8) | header[5]);
        } else if (header[0] == 'M' && header[1] == 'T' && header[2] == 'r' && header[3] == 'k') {
            const uint64_t remaining = loader.fileSize - loader.progress;
            const uint32_t clamped = length > remaining ? static_cast<uint32_t>(remaining) : length;
            if (!readTrack(loader, clamped)) return false;
        } else {
            // Any other chunk: skipped by its declared length, unclamped.
            publishProgress(loader, loader.progress + length);
            skipBytes(loader.stream, length, loader.scratch);
        }
    }
    return true;
}

// The measuring pass: the same reading with deposits replaced by counting,
// and the shared results of loading (division, counters) put back after.
LoadResult runMeasure(Loader& loader, uint64_t fileSize, uint64_t& rowsNeeded) {
    const SongInfo savedSong = song;
    const uint64_t savedProgress = shell.progressCount.load();
    const uint64_t savedNotes = shell.notesProcessed.load();
    loader.fileSize = fileSize;
    loader.scratch.assign(SCRATCH_BYTES, 0);
    initTempoList(loader.tempo);
    loader.notes->measureOnly = true;
    loader.notes->rowsNeeded = 0;
    song.division = 0;
    readChunks(loader);
    rowsNeeded = loader.notes->rowsNeeded;
    song = savedSong;
    shell.progressCount.store(savedProgress);
    shell.notesProcessed.store(savedNotes);
    return loader.result;
}

LoadResult runLoad(Loader& loader, uint64_t fileSize) {
    loader.fileSize = fileSize;
    loader.scratch.assign(SCRATCH_BYTES, 0);
    initTempoList(loader.tempo);
    loader.notes->measureOnly = false;
    song.division = 0;
    shell.notesProcessed.store(0, std::memory_order_relaxed);
    publishProgress(loader, 0);

    // Large songs at high frame rates deposit on worker threads while this
    // thread reads on.
    DepositPipeline pipeline;
    const int32_t workers = depositWorkersFor(fileSize, shell.framesPerSecond);
    if (workers > 0) startDepositPipeline(pipeline, workers);
    loader.notes->pipeline = workers > 0 ? &pipeline : nullptr;
    const bool completed = readChunks(loader);
    finishDepositPipeline(pipeline);
    loader.notes->pipeline = nullptr;

    if (!completed) {
        // Abandoned: the progress counter shows the offending status byte.
        shell.progressCount.store(loader.result.statusByte, std::memory_order_relaxed);
        return loader.result;
    }
    loader.scratch = {};
    song.songEndTick = runRowTimingPass(loader.tempo, song.division, shell.framesPerSecond);
    loader.tempo = {};
    song.gridPeak = runNoteTotalPass();
    return loader.result;
}

}  // namespace

LoadResult readSong(std::FILE* stream, uint64_t fileSize) {
    Loader loader;
    openFileStream(loader.stream, stream);
    // The stream is closed after the last chunk, also when the load is
    // abandoned (the program ends then anyway).
    const LoadResult result = runLoad(loader, fileSize);
    std::fclose(stream);
    return result;
}

LoadResult measureSong(std::FILE* stream, uint64_t fileSize, uint64_t& rowsNeeded) {
    Loader loader;
    openFileStream(loader.stream, stream);
    const LoadResult result = runMeasure(loader, fileSize, rowsNeeded);
    std::fclose(stream);
    return result;
}

LoadResult readSongFromMemory(const uint8_t* data, uint64_t size) {
    Loader loader;
    openMemoryStream(loader.stream, data, static_cast<size_t>(size));
    return runLoad(loader, size);
}
