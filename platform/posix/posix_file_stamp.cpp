// File stamps over POSIX stat: device, inode, size and the modification time
// to the nanosecond; an open file's kind over fstat. Any thread.
#include <sys/stat.h>

#include "platform/file_stamp.h"
#include "platform/posix/posix_file_stamp.h"

FileStamp platformFileStamp(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0) return FileStamp{};
    return posixFileStampOf(info);
}

bool platformIsRegularFile(std::FILE* file) {
    struct stat info;
    return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}
