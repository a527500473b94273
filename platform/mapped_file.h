// A whole open file as bytes in memory, read-only: the song reader's fast way
// to the file's bytes (platform/posix/ maps it; a platform without mapping
// returns false and the reader reads through the stream instead).
//
// Threads: map and unmap on one thread; once mapped, the bytes may be read by
// any number of threads at once until the view is unmapped.
#pragma once

#include <cstdint>
#include <cstdio>

struct MappedFile {
    const uint8_t* bytes = nullptr;  // the file's first `size` bytes
    uint64_t size = 0;
    void* handle = nullptr;  // the platform's own record of the view (may stay null)
};

// Makes the first `size` bytes of the open file `file` (opened for reading in
// binary mode; its stream position is neither used nor moved) readable at
// `mapped.bytes`. What it promises: the bytes are the file's as of the call,
// readable from any thread until platformUnmapFile; the pages are the file's
// own, so they cost no memory of the program's and the system may drop and
// read them again at will. The file must not shrink while mapped (reading a
// page past a shrunk end ends the process on some systems). Returns false,
// leaving `mapped` empty, when the file cannot be mapped (a size of 0, a file
// that is not a regular file, no room for the view, no mapping on this
// platform); the caller then reads the stream.
bool platformMapFile(std::FILE* file, uint64_t size, MappedFile& mapped);

// Gives the view back; `mapped` becomes empty. Safe on an empty record.
void platformUnmapFile(MappedFile& mapped);
