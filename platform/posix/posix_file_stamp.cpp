// File stamps over POSIX stat: device, inode, size and the modification time
// to the nanosecond; an open file's kind over fstat. Any thread.
#include <sys/stat.h>

#include "platform/file_stamp.h"

FileStamp platformFileStamp(const char* path) {
    FileStamp stamp;
    struct stat info;
    if (stat(path, &info) != 0) return stamp;
    stamp.exists = true;
    stamp.regular = S_ISREG(info.st_mode);
    stamp.volume = static_cast<uint64_t>(info.st_dev);
    stamp.file = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<uint64_t>(info.st_size);
    stamp.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return stamp;
}

bool platformIsRegularFile(std::FILE* file) {
    struct stat info;
    return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}
