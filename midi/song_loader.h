// The first loading phase: read a Standard MIDI File front to back, keep the
// tempo map in exact tick-microseconds, pair note starts with their ends and
// deposit every note into the frame grid; then time every grid row and turn
// the per-row note counts into running totals.
//
// Runs on the main thread. Writes shell.progressCount (bytes consumed),
// shell.notesProcessed and the program-wide `song` and `frameGrid`.
#pragma once

#include <cstdint>
#include <cstdio>

enum class LoadOutcome {
    completed,          // the whole file was read; the grid is complete
    unsupportedStatus,  // an F1..FE status byte, or a data byte before any status
};

struct LoadResult {
    LoadOutcome outcome = LoadOutcome::completed;
    uint8_t statusByte = 0;     // the offending running status (0: none yet)
    uint64_t byteOffset = 0;    // file offset of the byte that was read there
};

// Runs the whole first phase over an open binary stream of `fileSize` bytes
// and closes the stream. On completion the row timing pass and the note-total
// and peak pass have run. On an unsupported status byte the load is abandoned:
// progressCount holds the status byte's value, the grid stays as far as it was
// filled, and the caller ends the program.
LoadResult readSong(std::FILE* stream, uint64_t fileSize);

// Reads the whole file as readSong does but deposits nothing: returns the
// number of grid rows the song needs at the current frame rate (0 for a song
// without audible notes) in `rowsNeeded`. Closes the stream. The frame grid,
// the song info and the counters are left untouched.
LoadResult measureSong(std::FILE* stream, uint64_t fileSize, uint64_t& rowsNeeded);

// The same over bytes in memory (tests, fuzzing).
LoadResult readSongFromMemory(const uint8_t* data, uint64_t size);
