// A song file opened for reading by offset: the reader's one way to the
// file's bytes. Every read names its offset and lands in the caller's own
// buffer, so any number of threads may read one file at once, and a file
// that shrinks, grows or fails while it is read gives short reads or errors,
// never a fault (a mapped file would end the process with a signal).
//
// Implemented in platform/posix/ with open, fstat and pread, and in
// platform/win32/ with CreateFileA, GetFileSizeEx and ReadFile at an offset.
// Open and close on one thread; read from any.
#pragma once

#include <cstdint>

struct SongFile {
    intptr_t handle = -1;  // the platform's own (a descriptor, a HANDLE); -1 when closed
    uint64_t size = 0;     // bytes when it was opened
};

enum class SongFileStatus : uint8_t {
    opened,
    cannotOpen,  // errno says why
    directory,   // a directory (a folder): no song
    notRegular,  // a device, a pipe, a socket: no song and no meaningful size
};

// Opens the file at `path` (the name used as given) for reading.
SongFileStatus platformOpenSongFile(const char* path, SongFile& file);

// Reads up to `count` bytes at `offset` into `buffer`. Returns the number
// read, which is less than `count` only where the file (as it is now) ends,
// or -1 when the system reports a read error.
int64_t platformReadSongFile(const SongFile& file, uint64_t offset, uint8_t* buffer,
                             uint64_t count);

// The file's size as it is now (after a short read: whether it shrank).
uint64_t platformSongFileSizeNow(const SongFile& file);

// Closes the file; `file` becomes closed. Safe on a closed record.
void platformCloseSongFile(SongFile& file);
