// The first loading phase: read a Standard MIDI File front to back, keep the
// tempo map in exact tick-microseconds, pair note starts with their ends and
// deposit every note into the frame grid; then time every grid row and turn
// the per-row note counts into running totals.
//
// Runs on the main thread, which keeps serving the window (pumpOnTick); the
// parallel reader (midi/parallel_loader.h) adds reading threads, all ended
// when loading returns. What a load reads and fills is all in its
// parameters: the song's bytes, the frame rate, the thread count, the grid
// (filled from empty, within its row limit: the memory budget), the song
// information and the two counters the loading screen shows.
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
// A file that changes while it is read
// - The file is read by offset into buffers of the reader's own, never
//   mapped, so no change to it and no failing device can end the process.
// - Its stamp (the file, its size and its modification time) is taken when a
//   reading begins and again when it ends. A file that changed meanwhile (cut
//   short, grown, written over), or whose bytes ran out before the size the
//   stamp gave, is read again from the start as it is then: the song loaded
//   is the file of one moment, the old song or the new one, never a mixture.
//   Before a reading again, the file must hold still for a moment (a copy
//   in progress has cut it to nothing and is still writing it). A file cut
//   short loads as the file that now ends there.
// - A read the system fails is tried again a few times; a read that keeps
//   failing is not taken for the end of the file (which would load a song
//   cut where the disk failed): the load is given up as unreadable, as it is
//   for a file that keeps changing over a few readings.
//
// The failures: an F1..FE status byte (F7 included), or a data byte before
// any status byte in a track, abandons the load at that byte; a file in which
// neither a header chunk nor a track chunk is found is no MIDI file at all (a
// text file, an empty file) and is refused, since loading it as an empty
// song would report a failure as success.
//
// The damage forgiven is reported (SongDamage), so that the programs can say
// what they loaded: a track whose declared length runs past the end of the
// file, a track whose data ends inside an event, events after a track's
// end-of-track event.
#pragma once

#include <atomic>
#include <cstdint>

#include "midi/byte_cursor.h"
#include "midi/load_result.h"
#include "midi/song_info.h"
#include "synth/frame_grid.h"
#include "synth/frame_rate.h"

// Runs the whole first phase over `bytes` at `rate` into `grid` (emptied
// first; notes past grid.rowLimit are refused and counted) and `song`. On
// completion the row timing pass and the note-total and peak pass have run.
// On an unsupported status byte the load is abandoned: bytesRead holds the
// status byte's value, the grid stays as far as it was filled, and the
// caller ends the program. A file with neither a header chunk nor a track
// chunk ends as notMidi, with nothing deposited. With more than one thread, large files are read
// by the parallel reader, which gives the same grid, counters, result and
// song information bit for bit as one thread (its progress steps are
// coarser).
LoadResult readSong(const SongBytes& bytes, const FrameRate& rate, const LoadSettings& settings,
                    FrameGrid& grid, SongInfo& song, const LoadCounters& counters);

// Reads the whole file as readSong does but deposits nothing: returns the
// number of grid rows the song needs at `rate` (0 for a song without audible
// notes) in `rowsNeeded`.
LoadResult measureSong(const SongBytes& bytes, const FrameRate& rate, const LoadSettings& settings,
                       uint64_t& rowsNeeded);
