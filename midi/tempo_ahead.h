// Reading the first track's tempo events ahead of its notes, so that the
// tracks after it can begin at once instead of after the whole first track:
// the tracks after the first are timed by its tempo list, which is complete
// only once the first track has been read to its end.
//
// The list read ahead must be the one the whole reading builds. It is not
// when the first track's ticks wrap (the whole list could then time an
// event before the entries its reading had met), or when the track ends
// early, reads past its chunk or could not be read whole; the list is then
// put back at its start and built by the first track's own reading.
//
// Threads: the reading thread that reads the first track; the tempo list is
// the load's, which no other thread reads before it is complete.
#pragma once

#include "midi/parallel_load.h"
#include "midi/track_reader.h"

// What a reading thread reads `track` of a run with: its place and timing,
// and the load's tempo list, which only the first track writes, and only
// when its tempo events were not read ahead.
TrackReading readingOf(const ParallelLoad& load, const RunTrack& track, bool tempoAhead);

// Reads the tempo events of `track` (the first track) into the load's list.
// True when the list it built is the one the whole reading builds; false
// when it is back at its start.
bool readTempoAhead(ParallelLoad& load, ReadingThread& me, const RunTrack& track);

// The first track is read (or there is none): the later tracks may begin.
// Under the load's lock.
void tempoListReady(ParallelLoad& load);
