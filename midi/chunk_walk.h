// The parallel reader's walk: the main thread finds the chunks from their
// declared lengths ahead of the tracks being read (as one thread would meet
// them if no track overshot its chunk), gathers consecutive small tracks
// into runs of about the load's run size (a large track, and the first one,
// is a run of its own), and hands each run out to the reading threads, in
// file order. Every chunk belongs to one run, the chunks after a run's last
// track included, so that the main thread takes them all in file order.
//
// Threads: main thread only. The walk's fields of the load and its list of
// runs are the main thread's; the runs are handed out under the load's lock.
#pragma once

#include "midi/parallel_load.h"

// Finds chunks ahead, from their declared lengths, as one thread would meet
// them if no track overshot its chunk, until enough runs are waiting.
void walkChunks(ParallelLoad& load);
