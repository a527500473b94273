// Helpers for the song-loading tests: fixtures are a few bytes built where the
// test is, loaded from memory with the same code the programs use.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "midi/song_info.h"
#include "midi/song_loader.h"
#include "shell/shell_state.h"
#include "synth/frame_grid.h"
#include "tests/support/program_state.h"

using Bytes = std::vector<uint8_t>;


inline void appendBytes(Bytes& out, std::initializer_list<uint8_t> bytes) {
    out.insert(out.end(), bytes);
}

// A header chunk with `division` (format 1) followed by one track chunk per
// entry, each with its true length.
inline Bytes smf(uint16_t division, std::initializer_list<Bytes> tracks) {
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, static_cast<uint8_t>(tracks.size()),
                 static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)};
    for (const Bytes& t : tracks) {
        const uint32_t n = static_cast<uint32_t>(t.size());
        appendBytes(out, {'M', 'T', 'r', 'k', static_cast<uint8_t>(n >> 24),
                          static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                          static_cast<uint8_t>(n)});
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

// Loads `bytes` from memory after a reset at `fps`.
inline LoadResult loadBytes(const Bytes& bytes, int32_t fps = 60) {
    resetTestState(fps);
    shell.fileSize.store(bytes.size());
    return readSongFromMemory(bytes.data(), bytes.size(), shellFrameRate(), frameGrid, ::song);
}

inline uint64_t notesLoaded() { return shell.notesProcessed.load(); }
inline size_t rowCount() { return frameGrid.rows.size(); }
