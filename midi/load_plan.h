// How a load is spread over threads, and its bounds: plain functions of the
// settings, the file's size and the frame rate, so that tests and the
// benchmarks reach them without loading anything.
//
// The parallel reader (midi/parallel_loader.h) gives every thread whole
// tracks: each thread reads its track and deposits the notes itself, behind
// the tracks before it (see midi/track_floors.h). So every thread of the
// load is a parser and a depositor at once, and the thread count is the
// number of tracks read at the same time.
#pragma once

#include <cstdint>

#include "midi/load_result.h"

// The thread count a load with `settings` uses for a file of `fileSize`
// bytes at `framesPerSecond` (1: the one-thread reader). Small files are
// read on one thread, where starting threads would cost more than they
// save: below about 1 MB at 60 frames per second, less at higher rates
// (96 KB from 640 on).
int32_t loadingThreadsFor(const LoadSettings& settings, uint64_t fileSize,
                          int32_t framesPerSecond);

// Notes a track's thread may hold back, at most, while the tracks before it
// have not passed their rows (about 1.5 MB a thread): enough to ride out a
// moment in which a track before it is slow, little enough that a thread
// that has read its track to the end never waits long for the rest to be
// deposited.
uint32_t deferredNotesPerThread(const LoadSettings& settings);

// How old (in frames before the reading's position) a note still waiting
// to be deposited must be before it stops holding back every row after it
// and holds back only its own pitch bin: a second of song, at least 16
// frames.
uint32_t binFloorLagFrames(int32_t framesPerSecond);

// How far ahead of the furthest row the notes have reached the threads
// that wait zero the grid's rows: 16 seconds of song (no memory is given
// to rows past the song's end but these).
uint64_t zeroLeadRows(int32_t framesPerSecond);

// How many bytes of a large track of `length` bytes its thread reads before
// the next run may begin: an eighth of its share for every thread (at most
// 4 MB), so that the tracks read at once lie spread over the song, each
// behind the one begun before it, and seldom wait for each other, while
// every thread has a track soon after the load begins. (A run of small
// tracks lets the next begin at once: it holds its notes until it has read
// them all.)
uint64_t trackSpreadBytes(uint64_t length, int32_t threads);

// The size of a run: tracks smaller than it are read in runs of about this
// many bytes (their chunks, headers and all), each by one thread, so that a
// song of tens of thousands of small tracks costs a few thousand hand-overs,
// not one for every track; larger tracks are runs of their own. About an
// eighth of a thread's share of the file, within 16 KB and 256 KB (the
// notes of a run are held until it is swept, 32 bytes a note and a note at
// least three bytes of the file: under 3 MB a run, two runs a thread at
// most). `settings.runBytes` overrides it (tests).
uint64_t runBytesFor(const LoadSettings& settings, uint64_t fileSize, int32_t threads);

// A load on several threads begins on one: the one-thread reader reads the
// chunks while the tracks are smaller than this (a song of hundreds of
// thousands of tiny tracks is read fastest there, where a track costs a few
// tens of nanoseconds) and hands the rest of the song to the parallel reader
// at the first track of this size or more.
inline constexpr uint64_t PARALLEL_TRACK_BYTES = 256;

// Events between two looks of a track's thread at its floors, the other
// threads' floors and the requests to stop or to step out of the grid.
inline constexpr uint32_t FLOOR_EVENTS = 1024;

// Bytes a thread reads from the file at a time into its own buffer (a run
// smaller than this reads only its own bytes).
inline constexpr uint64_t READ_BLOCK_BYTES = 256 << 10;

// Runs found ahead of the first one the main thread has not taken, for
// every thread, at most.
inline constexpr uint32_t RUNS_AHEAD_PER_THREAD = 4;

// A thread with nothing to do in its turn reads ahead a run of small tracks
// among the next this many for every thread (at most one a thread read
// ahead and not yet swept).
inline constexpr uint32_t READ_AHEAD_RUNS_PER_THREAD = 2;
