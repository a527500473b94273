// The parallel reader: the chunk loop of the one-thread reader, with the
// track chunks parsed on worker threads and their notes deposited in file
// order by the deposit workers (synth/deposit_pipeline.h: each owns runs of
// grid rows), so that the grid, the counters, the result and the tempo list
// come out bit for bit as one thread makes them.
//
// How the tracks stay tied together as one thread ties them:
// - The chunks are found from their declared lengths, on the main thread,
//   a little ahead of the deposits. A track's parse stops where its bytes
//   tell it to; if that is not where its (cut) length said (a meta length
//   that reads one byte past the chunk), the chunks after it were found in
//   the wrong place: everything parsed after it is dropped and the one-thread
//   loop reads on from where that track left the bytes.
// - The first track builds the tempo list; later tracks are parsed once it
//   is complete. A later track's end-of-track event raises the list's last
//   entry, which can change the timing of the tracks after it only when the
//   last two entries' tempos differ (one tempo on both sides of that entry
//   gives the same sums wherever it lies, modulo 2^64); such songs parse
//   each later track once every track before it is parsed, on a copy of the
//   list as one thread would have it.
// - An unsupported status byte ends the load at the first such byte in file
//   order: the tracks after it are dropped, the notes before it deposited.
// - Notes are admitted (refused for the growth limit) by the parsers, the
//   same test depositNote makes, and reach the grid in file order.
// - The counters rise as the deposits reach the grid, in coarser steps than
//   one thread's, to the same final values.
//
// Threads: called on the main thread, which walks the chunks, hands the
// note blocks to the deposit workers in file order and serves the window
// while it waits; `threads` parser threads and up to that many deposit
// workers, of which at most `threads` work at once. Every thread it starts
// has ended when it returns. The notes parsed ahead of the deposits are
// bounded (about 160 MB), whatever the file's size.
#pragma once

#include <cstdint>

#include "midi/chunk_loop.h"

// Reads all chunks as readChunks(loader, sink) does, for `loader` at the
// start of the file, whose bytes are all at `bytes` (loader.fileSize of
// them). False when the load is abandoned.
// `threads` (at least 2) and the bounds come from `settings`.
bool readChunksInParallel(Loader& loader, const uint8_t* bytes, int32_t threads,
                          const LoadSettings& settings, DepositSink& sink);

// The measuring pass the same way.
bool measureChunksInParallel(Loader& loader, const uint8_t* bytes, int32_t threads,
                             const LoadSettings& settings, MeasureSink& sink);
