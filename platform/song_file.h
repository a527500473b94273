// Opening a song: the file at a path, opened for reading in binary mode when
// it is a regular file, with its size. A directory, a device or a pipe has
// no song in it and no meaningful size, so it is refused. The player and the
// renderer open their song through this; the reader takes the stream and the
// size from there (and maps the file when it can, platform/mapped_file.h).
//
// Implemented in platform/posix/ with fopen and fstat (S_ISREG, st_size); a
// Windows build opens with the C library and asks GetFileType and
// GetFileSizeEx on the stream's handle. Any thread.
#pragma once

#include <cstdint>
#include <cstdio>

enum class SongFileOpening : uint8_t {
    opened,          // `stream` is open, `size` is the file's size in bytes
    cannotOpen,      // the file could not be opened; errno says why
    notRegularFile,  // it opened, but is no regular file (it is closed again)
};

struct SongFile {
    std::FILE* stream = nullptr;  // the caller closes it (readSong does)
    uint64_t size = 0;            // bytes
};

// Opens the song at `path`; `file` is filled only when it is opened.
SongFileOpening platformOpenSongFile(const char* path, SongFile& file);
