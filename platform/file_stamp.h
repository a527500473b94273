// What is at a path, told apart finely enough to see whether another program
// has written it: the renderer removes a failed output only when it is a
// regular file and, for the video that ffmpeg writes, only when ffmpeg has
// touched it (a file that was there before and is unchanged stays). And
// whether a file already open is a regular one, for the WAV writer, which
// removes only such a file after a failed write.
//
// Implemented in platform/posix/ with stat and fstat (device, inode, size and
// the modification time in nanoseconds); a Windows build uses
// GetFileInformationByHandle (volume, file index, size, last write time) and
// GetFileType. Any thread.
#pragma once

#include <cstdint>
#include <cstdio>

struct FileStamp {
    bool exists = false;
    bool regular = false;  // a regular file (not a directory, device or pipe)
    uint64_t volume = 0;
    uint64_t file = 0;     // the file's number on its volume
    uint64_t size = 0;
    int64_t modified = 0;  // last modification, nanoseconds since 1970
};

// The stamp of the file at `path` (following links); exists is false when
// nothing is there or it cannot be looked at.
FileStamp platformFileStamp(const char* path);

// True when the open stream `file` is a regular file, not a device, a pipe
// or a terminal (false when the system cannot say).
bool platformIsRegularFile(std::FILE* file);

// True when both stamps are of the same existing file, unchanged.
inline bool sameUnchangedFile(const FileStamp& a, const FileStamp& b) {
    return a.exists && b.exists && a.volume == b.volume && a.file == b.file &&
           a.size == b.size && a.modified == b.modified;
}
