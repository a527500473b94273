// The parallel reader: the chunk loop of the one-thread reader with the
// track chunks read on several threads at once, each thread reading whole
// tracks and depositing their notes itself, so that the grid, the counters,
// the result and the tempo list come out bit for bit as one thread makes
// them.
//
// How the tracks stay tied together as one thread ties them:
// - Grid cells: a track deposits into a cell only once every track before it
//   is done with that cell (midi/track_floors.h), so every cell gets its
//   additions in file order. A thread holds back the notes it may not
//   deposit yet, a bounded number; at the bound it waits for the tracks
//   before it, the first of which never waits.
// - The chunks are found from their declared lengths, on the main thread,
//   ahead of the tracks being read. A track whose reading stops elsewhere
//   than its (cut) length says (a meta length that reads one byte past the
//   chunk) means the chunks after it were found in the wrong place: they
//   are dropped, and the one-thread loop reads on from where that track left
//   the bytes.
// - The first track builds the tempo list; later tracks are read once it is
//   complete. A later track's end-of-track event raises the list's last
//   entry, which changes the timing of the tracks after it only when the
//   last two entries' tempos differ; such songs read the tracks after the
//   first one on one thread.
// - An unsupported status byte ends the load at the first such byte in file
//   order: the notes before it are deposited, the tracks after it dropped.
// - When a track after one that went wrong (an unsupported status byte, an
//   overshoot) has already put notes into the grid, the load is read again
//   up to that track. When a track's times run backwards (a tick count or
//   an elapsed time that wraps), its notes may land below the rows it had
//   declared done, and the load is read again on one thread.
// - Notes are refused for the growth limit as depositNote refuses them; the
//   counters rise as the notes reach the grid, in coarser steps than one
//   thread's, to the same final values.
//
// Threads: called on the main thread, which walks the chunks, hands the
// tracks out in file order, publishes the counters and serves the window
// while the tracks are read; `threads` reading threads, all ended when it
// returns.
//
// Its files: the shared record (parallel_load.h), one reading thread
// (track_sink.h), the main thread's walk of the chunks (chunk_walk.h), and
// the threads with these entry points (parallel_loader.cpp).
#pragma once

#include <cstdint>

#include "midi/chunk_loop.h"
#include "midi/load_sinks.h"

// What a parallel read ended in, besides the loader's own record.
struct ParallelRead {
    bool completed = true;  // false: abandoned at an unsupported status byte
    // Whether the file's bytes held out: when they ran out early (the file
    // changed) the load is read again as the file now is; when a read kept
    // failing it is given up.
    InputEnd input = InputEnd::whole;
    // The grid holds notes of tracks after one that went wrong: read again
    // with no track after `lastTrack`.
    bool readAgain = false;
    uint64_t lastTrack = UINT64_MAX;
    // A track's times ran backwards: read again on one thread.
    bool oneThread = false;
};

// Reads the chunks as readChunks(loader, sink) does, for `loader` where the
// one-thread loop handed the song over (handOverAt: its tracks before that
// are read and deposited; loader.fileSize bytes of `bytes` in all), into
// `grid`; no track after `lastTrack` is read. `threads` is at least 2.
ParallelRead readChunksInParallel(Loader& loader, const SongBytes& bytes, int32_t threads,
                                  const LoadSettings& settings, uint64_t lastTrack,
                                  DepositSink& sink);

// The measuring pass the same way (no grid is touched).
ParallelRead measureChunksInParallel(Loader& loader, const SongBytes& bytes, int32_t threads,
                                     const LoadSettings& settings, MeasureSink& sink);
