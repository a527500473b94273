// Song files over POSIX: open, fstat and pread; the stamp from fstat, the
// read-ahead hint with posix_fadvise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/posix/posix_file_stamp.h"
#include "platform/song_file.h"

SongFileStatus platformOpenSongFile(const char* path, SongFile& file) {
    file = SongFile{};
    // Opened without waiting: a named pipe would otherwise block the open
    // until some other program writes to it. Reads of a regular file never
    // wait anyway; the flag is cleared for them all the same.
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return SongFileStatus::cannotOpen;
    struct stat info;
    if (fstat(descriptor, &info) != 0) {
        const int error = errno;
        close(descriptor);
        errno = error;
        return SongFileStatus::cannotOpen;
    }
    if (!S_ISREG(info.st_mode)) {
        close(descriptor);
        return S_ISDIR(info.st_mode) ? SongFileStatus::directory : SongFileStatus::notRegular;
    }
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags >= 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    file.handle = descriptor;
    file.size = static_cast<uint64_t>(info.st_size);
    return SongFileStatus::opened;
}

int64_t platformReadSongFile(const SongFile& file, uint64_t offset, uint8_t* buffer,
                             uint64_t count) {
    const int descriptor = static_cast<int>(file.handle);
    if (songFileReadFails(file, offset, count)) {
        errno = EIO;
        return -1;
    }
    uint64_t done = 0;
    while (done < count) {
        if (offset + done > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
        const size_t ask = count - done > (1u << 30) ? (1u << 30) : static_cast<size_t>(count - done);
        const ssize_t got = pread(descriptor, buffer + done, ask, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;  // the end of the file as it is now
        done += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

void platformSongFileWillRead(const SongFile& file, uint64_t offset, uint64_t count) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) || count == 0) return;
    const uint64_t room = static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - offset;
    (void)posix_fadvise(static_cast<int>(file.handle), static_cast<off_t>(offset),
                        static_cast<off_t>(count < room ? count : room), POSIX_FADV_WILLNEED);
}

FileStamp platformSongFileStamp(const SongFile& file) {
    struct stat info;
    if (fstat(static_cast<int>(file.handle), &info) != 0) return FileStamp{};
    return posixFileStampOf(info);
}

void platformCloseSongFile(SongFile& file) {
    if (file.handle >= 0) close(static_cast<int>(file.handle));
    file = SongFile{};
}
