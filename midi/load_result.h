// What a load is given besides the song and what it gives back: how it
// spreads over threads (LoadSettings), the counters it publishes for the
// loading screen (LoadCounters), and how it ended, with the damage it
// forgave (LoadResult). The reader's rules are in midi/song_loader.h.
//
// Plain records; any thread.
#pragma once

#include <atomic>
#include <cstdint>

enum class LoadOutcome {
    completed,          // the whole file was read; the grid is complete
    unsupportedStatus,  // an F1..FE status byte, or a data byte before any status
    unreadable,         // the file kept changing or failing while it was read
    notMidi,            // neither a header chunk nor a track chunk in the whole file
};

// One kind of damage the reader forgave: the first track chunk (0 for the
// file's first) that showed it, and how many did.
struct DamageSeen {
    uint64_t firstTrack = UINT64_MAX;  // UINT64_MAX: no track did
    uint64_t tracks = 0;
};

inline void noteDamage(DamageSeen& seen, uint64_t track) {
    if (seen.tracks++ == 0) seen.firstTrack = track;
}

// The damage a load forgave, by kind, over the tracks it read.
struct SongDamage {
    DamageSeen pastFileEnd;     // the declared length runs past the end of the file (cut to it)
    DamageSeen cutInsideEvent;  // the data ends inside an event (the event is dropped)
    DamageSeen afterEnd;        // events follow the end-of-track event (they are read)
};

struct LoadResult {
    LoadOutcome outcome = LoadOutcome::completed;
    uint8_t statusByte = 0;     // the offending running status (0: none yet)
    uint64_t byteOffset = 0;    // file offset of the byte that was read there
    SongDamage damage;          // what was forgiven, for a completed load
};

// How loading spreads over threads.
struct LoadSettings {
    // Threads at work at once: 0 one per core; 1 the one-thread reader.
    int32_t threads = 0;
    // The parallel reader whatever the file's size and from its first track
    // on (tests: it is otherwise kept for files large enough to gain from
    // it, and takes over from one thread at the first track that is not
    // tiny).
    bool parallelAlways = false;
    // Notes a reading thread may hold back for the tracks before it, 0 for
    // its own bound (midi/load_plan.h); tests make it small to reach the
    // waits.
    uint32_t deferredNotes = 0;
    // The size of the runs small tracks are read in, 0 for the plan's
    // (midi/load_plan.h); tests set it to reach every way of reading.
    uint64_t runBytes = 0;
    // Track chunks counted as read before the file's first (tests: a count
    // near a power of two, without a file that holds so many; 0 in the
    // programs). No track of the file is then the first one.
    uint64_t tracksBefore = 0;
};

// The counters a load publishes as it goes, for the loading screen (read
// whole by another thread; relaxed stores).
struct LoadCounters {
    std::atomic<uint64_t>* bytesRead = nullptr;       // the reader's count of bytes
    std::atomic<uint64_t>* notesDeposited = nullptr;  // notes in the grid so far
    // The size of the file as the reading now in hand found it (a file read
    // again after it changed has another); may be null.
    std::atomic<uint64_t>* fileSize = nullptr;
};
