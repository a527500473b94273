// What song loading leaves behind for the rest of the program besides the
// frame grid: the file's ticks per quarter note, the song's last tick and the
// grid's largest amplitude cell. Written on the main thread during the first
// loading phase; read-only afterwards (the view and the overlay read them).
#pragma once

#include <cstdint>

struct SongInfo {
    uint16_t division = 0;     // ticks per quarter note of the last header chunk
    uint64_t songEndTick = 0;  // tick of the last tempo-list entry
    float gridPeak = 0.0f;     // largest amplitude cell; -infinity for an empty grid
};

extern SongInfo song;
