// Song files over Windows: CreateFileA with every kind of sharing (a file
// that another program is still writing opens, as on POSIX), GetFileSizeEx,
// and ReadFile at an offset given in an OVERLAPPED record on a synchronous
// handle, which any number of threads may do at once; the stamp from
// GetFileInformationByHandle (volume, file index, size, last write time).
#include <windows.h>

#include <cerrno>

#include "platform/song_file.h"
#include "platform/win32/win32_file_stamp.h"

namespace {

// The errno of a failed open, whose system text (strerror) the programs
// show as the reason, the same text as on POSIX for the same failure.
int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        default:
            return EIO;
    }
}

HANDLE handleOf(const SongFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

}  // namespace

SongFileStatus platformOpenSongFile(const char* path, SongFile& file) {
    file = SongFile{};
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is told
    // apart from a name that is not there.
    const HANDLE handle = CreateFileA(path, GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoOf(GetLastError());
        return SongFileStatus::cannotOpen;
    }
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0) {
        CloseHandle(handle);
        return SongFileStatus::notRegular;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        return SongFileStatus::directory;
    }
    if (GetFileSizeEx(handle, &size) == 0) {
        CloseHandle(handle);
        return SongFileStatus::notRegular;
    }
    file.handle = reinterpret_cast<intptr_t>(handle);
    file.size = static_cast<uint64_t>(size.QuadPart);
    return SongFileStatus::opened;
}

int64_t platformReadSongFile(const SongFile& file, uint64_t offset, uint8_t* buffer,
                             uint64_t count) {
    if (songFileReadFails(file, offset, count)) {
        errno = EIO;
        return -1;
    }
    uint64_t done = 0;
    while (done < count) {
        const DWORD ask = count - done > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count - done);
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>((offset + done) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD got = 0;
        if (ReadFile(handleOf(file), buffer + done, ask, &got, &at) == 0) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;  // the end of the file as it is now
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<int64_t>(done);
}

// Windows reads ahead on each handle as it sees sequential reads; there is
// no hint for a handle read at several places at once.
void platformSongFileWillRead(const SongFile&, uint64_t, uint64_t) {}

FileStamp platformSongFileStamp(const SongFile& file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handleOf(file), &info) == 0) return FileStamp{};
    return win32FileStampOf(info, (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0);
}

void platformCloseSongFile(SongFile& file) {
    if (file.handle != -1) CloseHandle(handleOf(file));
    file = SongFile{};
}
