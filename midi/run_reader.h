// One reading thread's work on one run (see parallel_loader.h): a run of
// small tracks is read whole, each track by itself in turn, its notes kept
// (perhaps ahead of its turn, by a thread that has nothing else to do), and
// then swept into the grid window by window behind the runs before it
// (midi/sweep.h); a run of one large track is read and deposited as it goes,
// its notes held back where the tracks before have not passed their rows
// (midi/held_notes.h). The first track's tempo events are read ahead of its
// notes when they can be (midi/tempo_ahead.h). The run's and its tracks'
// results are recorded under the load's lock, and the threads and the main
// thread that wait for them are woken.
//
// Threads: the reading thread that owns `me`; see run_sinks.h.
#pragma once

#include "midi/parallel_load.h"

// Reads `run` on the thread `me` in its turn (its small tracks perhaps read
// ahead already), deposits its notes (or measures them) and records its
// results.
void readRun(ParallelLoad& load, ReadingThread& me, RunJob& run);

// Reads a run of small tracks ahead of its turn into `notes` (a thread
// that would otherwise wait for the runs before its own), recording its
// tracks' results; the run is then read ahead, its sweep left for its turn.
void readRunAhead(ParallelLoad& load, ReadingThread& me, RunJob& run, SweptRun& notes);
