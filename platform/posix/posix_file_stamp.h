// A file stamp from stat or fstat (device, inode, size and the modification
// time to the nanosecond), for the stamps of a path and of an open song file
// alike. Any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/file_stamp.h"

inline FileStamp posixFileStampOf(const struct stat& info) {
    FileStamp stamp;
    stamp.exists = true;
    stamp.regular = S_ISREG(info.st_mode);
    stamp.volume = static_cast<uint64_t>(info.st_dev);
    stamp.file = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<uint64_t>(info.st_size);
    stamp.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return stamp;
}
