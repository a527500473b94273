// The tempo map in exact tick-microseconds.
//
// All song times are elapsed times in tick-microseconds: a span of d ticks at
// a tempo of T microseconds per quarter note adds d * T. Every product here is
// an unsigned 64-bit product kept modulo 2^64. The list is built from the
// first track while it is read; each track walks it with its own cursor. Main
// thread, first loading phase only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint32_t DEFAULT_TEMPO = 333333;  // microseconds per quarter note

struct TempoEntry {
    uint64_t tick;   // absolute tick in the first track
    uint32_t tempo;  // microseconds per quarter note (24-bit values)
};

struct TempoList {
    std::vector<TempoEntry> entries;  // ticks never decrease
};

struct TempoCursor {
    size_t index = 0;           // entry in force
    uint64_t previousTick = 0;  // absolute tick of the previous event
    uint64_t elapsed = 0;       // tick-microseconds at previousTick
};

// A new list holding the single default entry {0, 333333}.
void initTempoList(TempoList& list);

// Advances the cursor to absolute tick `tick` and returns its elapsed time.
// The list is read as it stands now, so entries appended earlier in the same
// track are crossed too.
inline uint64_t advanceTempoCursor(TempoCursor& cursor, const TempoList& list, uint64_t tick) {
    const TempoEntry* e = list.entries.data();
    const size_t size = list.entries.size();
    while (cursor.index + 1 < size && tick >= e[cursor.index + 1].tick) {
        cursor.elapsed += (e[cursor.index + 1].tick - cursor.previousTick) *
                          static_cast<uint64_t>(e[cursor.index].tempo);
        ++cursor.index;
        cursor.previousTick = e[cursor.index].tick;
    }
    cursor.elapsed += (tick - cursor.previousTick) * static_cast<uint64_t>(e[cursor.index].tempo);
    cursor.previousTick = tick;
    return cursor.elapsed;
}

// A set-tempo event of the first track at `tick`: replaces the tempo of a last
// entry at the same tick, otherwise appends {tick, tempo}.
void setTempo(TempoList& list, uint64_t tick, uint32_t tempo);

// An end-of-track event. The first track (trackIndex 0) always appends an end
// marker carrying the last tempo on; later tracks raise the last entry's tick
// to `tick` when it is below.
void endTempoTrack(TempoList& list, uint64_t trackIndex, uint64_t tick);

// Whether a later track's end-of-track event, which raises the list's last
// entry to its tick (endTempoTrack), changes the timing of the tracks after
// it: only when the last two entries' tempos differ. Such songs read their
// later tracks on one thread, in order.
inline bool laterEndsRetimeTracks(const TempoList& list) {
    const size_t n = list.entries.size();
    return n >= 2 && list.entries[n - 2].tempo != list.entries[n - 1].tempo;
}

// Frame scale of a track: framesPerSecond / (division * 1e6), in double
// (+infinity for division 0).
inline double trackFrameScale(int32_t framesPerSecond, uint16_t division) {
    return static_cast<double>(framesPerSecond) / (static_cast<double>(division) * 1000000.0);
}

// Frame position of an elapsed time (the u64 is converted to the nearest double).
inline double framePosition(uint64_t elapsed, double frameScale) {
    return static_cast<double>(elapsed) * frameScale;
}

struct FrameGrid;

// The row timing pass: writes tickPosition and tempo of every row of `grid`,
// returns the song end tick. Clears the tempo of the list's last entry first.
uint64_t runRowTimingPass(TempoList& list, uint16_t division, int32_t framesPerSecond,
                          FrameGrid& grid);
