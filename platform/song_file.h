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

#include <atomic>
#include <cstdint>

#include "platform/file_stamp.h"

// Reads of an open song file made to fail, as a disk with a bad sector or a
// share that drops out would make them: every read that covers byte
// `offset` fails with a read error while `failures` is above 0 (each failure
// takes one off; INT32_MAX: it never stops failing). A seam for the tests;
// the programs never set one.
struct SongFileFault {
    uint64_t offset = 0;
    std::atomic<int32_t> failures{0};
};

struct SongFile {
    intptr_t handle = -1;  // the platform's own (a descriptor, a HANDLE); -1 when closed
    uint64_t size = 0;     // bytes when it was opened
    SongFileFault* fault = nullptr;  // tests only: reads made to fail
};

// Whether a read of `count` bytes at `offset` is one the file's fault makes
// fail (each platform's read asks before it reads).
inline bool songFileReadFails(const SongFile& file, uint64_t offset, uint64_t count) {
    SongFileFault* fault = file.fault;
    if (fault == nullptr || fault->offset < offset || fault->offset - offset >= count) return false;
    int32_t left = fault->failures.load(std::memory_order_relaxed);
    while (left > 0) {
        if (left == INT32_MAX) return true;
        if (fault->failures.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return true;
    }
    return false;
}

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
// or -1 when the system reports a read error (or the file's fault says so).
int64_t platformReadSongFile(const SongFile& file, uint64_t offset, uint8_t* buffer,
                             uint64_t count);

// A hint that the `count` bytes at `offset` will be read soon, so that the
// system may start reading them from the disk meanwhile (several threads
// reading one file at different places defeat its own read-ahead). Does
// nothing where the system has no such hint.
void platformSongFileWillRead(const SongFile& file, uint64_t offset, uint64_t count);

// The open file's stamp as it is now: the same file throughout (it is the
// one opened, whatever its name now names), with its size and modification
// time, so that a load can tell whether the file changed while it was read.
// `exists` is false when the system cannot say.
FileStamp platformSongFileStamp(const SongFile& file);

// Closes the file; `file` becomes closed. Safe on a closed record.
void platformCloseSongFile(SongFile& file);
