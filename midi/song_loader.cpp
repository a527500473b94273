// Placeholder until the reader lands: reads nothing.
#include "midi/song_loader.h"

LoadResult readSong(std::FILE* stream, uint64_t) {
    std::fclose(stream);
    return {};
}
LoadResult readSongFromMemory(const uint8_t*, uint64_t) { return {}; }
