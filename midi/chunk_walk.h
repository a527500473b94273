// The parallel reader's walk: the main thread finds the chunks from their
// declared lengths ahead of the tracks being read (as one thread would meet
// them if no track overshot its chunk), and hands each track chunk out to
// the reading threads as a TrackJob, in file order.
//
// Threads: main thread only. The walk's fields of the load and its list of
// chunks are the main thread's; the tracks are handed out under the load's
// lock.
#pragma once

#include "midi/parallel_load.h"

// Finds chunks ahead, from their declared lengths, as one thread would meet
// them if no track overshot its chunk.
void walkChunks(ParallelLoad& load);
