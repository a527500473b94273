// The first loading phase: read a Standard MIDI File front to back, keep the
// tempo map in exact tick-microseconds, pair note starts with their ends and
// deposit every note into the frame grid; then time every grid row and turn
// the per-row note counts into running totals.
//
// Runs on the main thread, which keeps serving the window; the parallel
// reader (midi/parallel_loader.h) adds parser and deposit threads, all ended
// when loading returns. What a load reads and fills is in its parameters:
// the frame rate, the grid (whose row limit is the memory budget) and the
// song information, the thread count; besides them it publishes
// shell.progressCount (bytes consumed) and shell.notesProcessed for the
// loading screen.
//
// ---- What the reader forgives, and why ------------------------------------
// The reader takes any file: there is no check that it is a MIDI file, and
// the one failure is an unsupported status byte. Every other oddity has one
// fixed, repeatable outcome, chosen so that a damaged or hostile file loads
// what can be trusted of it and a real file loads as its author meant:
//
// Chunks
// - The header's format word and track count are never looked at: tracks are
//   walked one by one, so formats 0, 1 and 2 read alike and a wrong count
//   changes nothing.
// - Only a header chunk of length exactly 6 counts; a later one replaces the
//   division, and each track uses the division in force at its start. A
//   division with its top bit set (SMPTE timing) is an unsigned number of
//   ticks like any other, since the program has one time base.
// - A track chunk longer than the rest of the file is cut to the rest: a
//   file cut short (a failed download) keeps the notes it still has.
// - Any other chunk, and a header chunk of another length, is skipped by its
//   declared length, unclamped: the count of bytes read may pass the file's
//   size, which ends reading. A length that points past the end says the rest
//   cannot be trusted as chunks, so nothing after it is read as one.
// - Fewer than 8 bytes left for a chunk header, or fewer than 6 for a header
//   body: reading stops there; the song is what was read.
//
// Numbers
// - Delta times and meta lengths take any number of bytes; the value is
//   accumulated in 64 bits and bits shifted out above bit 63 are lost. Song
//   times are 64-bit sums kept modulo 2^64 anyway, so an endless number only
//   wraps a time instead of failing the load, and a hostile file cannot make
//   reading a number cost more than the bytes it has.
//
// Events
// - Running status holds for every status byte, F0 and FF included: a data
//   byte after a meta event is taken as the next meta type, after a system
//   exclusive event as more system exclusive. One rule for every status
//   keeps the reader small; real files never rely on it either way.
// - An event that runs past the end of its chunk's data is not applied and
//   the track ends there; notes still sounding are then dropped, not
//   deposited, because their end was never read.
// - A meta length byte may be the chunk's last byte (so the end-of-track
//   event 00 FF 2F 00 at the very end is handled), and a meta length is cut
//   to the data left, so that a lying length cannot swallow the next chunk.
//   When that last length byte has its top bit set, one byte past the chunk
//   is read before the track ends: the track overshoots its chunk by one,
//   and the next chunk header is read from the byte after it while the
//   count of bytes read still puts the chunk's end at its declared length.
//   The reader never seeks, so the bytes taken decide what comes next.
// - System exclusive: the length field is not interpreted; bytes are taken up
//   to and including the first with its top bit set (the F7 that closes a
//   real message) or to the end of the data. Short or lying lengths thus
//   cannot misalign the track.
// - End of track ends the track's notes but not its chunk: events after it
//   are still read and applied, so nothing in the chunk is silently lost.
// - Set tempo counts only in the first track and only with length 3; a tempo
//   of 0 is kept (its events all fall at one time).
// - Bytes past the end of the file read as 0 (only an overshooting or cut
//   track reaches them), so such reads are harmless and repeatable.
//
// The failure: an F1..FE status byte (F7 included), or a data byte before any
// status byte in a track, abandons the load at that byte.
#pragma once

#include <cstdint>
#include <cstdio>

#include "synth/frame_rate.h"

struct FrameGrid;
struct SongInfo;

enum class LoadOutcome {
    completed,          // the whole file was read; the grid is complete
    unsupportedStatus,  // an F1..FE status byte, or a data byte before any status
};

struct LoadResult {
    LoadOutcome outcome = LoadOutcome::completed;
    uint8_t statusByte = 0;     // the offending running status (0: none yet)
    uint64_t byteOffset = 0;    // file offset of the byte that was read there
};

// How loading spreads over threads.
struct LoadSettings {
    // Threads at work at once: 0 one per core; 1 the one-thread reader.
    int32_t threads = 0;
    // The parallel reader whatever the file's size (tests: it is otherwise
    // kept for files large enough to gain from it).
    bool parallelAlways = false;
    // The parallel reader's bounds, 0 for its own (tests make them small to
    // reach every path): blocks of notes kept ahead of the deposits (its own
    // come to about 128 MB), and bytes of a track between two snapshots of a
    // reading that keeps no notes (512 KiB).
    uint32_t aheadBlocks = 0;
    uint32_t snapshotBytes = 0;
};

// Runs the whole first phase over an open binary stream of `fileSize` bytes
// and closes the stream: deposits the notes into `grid`, whose rows are
// audio frames at `rate` (an empty grid; setGridMemoryBudget gave it its row
// limit, and notes past that limit are refused and counted in
// grid.refusedPastLimit), and fills `info`, on the threads `settings` asks
// for. On completion the row timing pass and the note-total and peak pass
// have run. On an unsupported status byte the load is abandoned:
// progressCount holds the status byte's value, the grid stays as far as it
// was filled, and the caller ends the program. The file is mapped when the
// platform can (and read through the stream otherwise); with more than one
// thread, large files are read by the parallel reader, which gives the same
// grid, counters, result and song information bit for bit as one thread (its
// progress steps are coarser).
LoadResult readSong(std::FILE* stream, uint64_t fileSize, const FrameRate& rate, FrameGrid& grid,
                    SongInfo& info, const LoadSettings& settings = {});

// Reads the whole file as readSong does but deposits nothing: returns the
// number of grid rows the song needs at `rate` (0 for a song without audible
// notes) in `rowsNeeded`. Closes the stream. No grid, song information or
// counter is touched.
LoadResult measureSong(std::FILE* stream, uint64_t fileSize, const FrameRate& rate,
                       uint64_t& rowsNeeded, const LoadSettings& settings = {});

// The same over bytes in memory (tests, fuzzing).
LoadResult readSongFromMemory(const uint8_t* data, uint64_t size, const FrameRate& rate,
                              FrameGrid& grid, SongInfo& info, const LoadSettings& settings = {});
LoadResult measureSongFromMemory(const uint8_t* data, uint64_t size, const FrameRate& rate,
                                 uint64_t& rowsNeeded, const LoadSettings& settings = {});

// The thread count a load with `settings` uses for a file of `fileSize`
// bytes whose bytes are all in memory, at `framesPerSecond` (1: the
// one-thread reader). Small files are read on one thread, where starting
// threads would cost more than they save: below about 1 MB at 60 frames per
// second, less at higher rates (96 KB from 640 on).
int32_t loadingThreadsFor(const LoadSettings& settings, uint64_t fileSize,
                          int32_t framesPerSecond);
