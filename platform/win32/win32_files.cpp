// File stamps, open streams' kind and temporary files over Windows. Any
// thread.
//
// A stamp comes from GetFileInformationByHandle (volume serial number, file
// index, size, last write time) on a handle opened for attributes only, with
// every kind of sharing, so looking never disturbs a writer. An open
// stream's kind comes from GetFileType on its handle (a disk file is a
// regular one, as the C library's fstat says too). A temporary file is made
// with CreateFile
// and CREATE_NEW in the folder GetTempPath names (the user's own, which
// others cannot read), under a random name.
#include <windows.h>

#include <io.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/file_stamp.h"
#include "platform/temp_file.h"
#include "platform/win32/win32_file_stamp.h"

namespace {

int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        default:
            return EIO;
    }
}

}  // namespace

FileStamp platformFileStamp(const char* path) {
    FileStamp stamp;
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too (it is then
    // there, but not a regular file).
    const HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return stamp;
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD type = GetFileType(file);
    if (GetFileInformationByHandle(file, &info) != 0) {
        stamp = win32FileStampOf(
            info, type == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0);
    } else if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        stamp.exists = true;  // a device or a pipe: there, and not a regular file
    }
    CloseHandle(file);
    return stamp;
}

bool platformIsRegularFile(std::FILE* file) {
    const intptr_t handle = _get_osfhandle(_fileno(file));
    if (handle == -1) return false;
    return GetFileType(reinterpret_cast<HANDLE>(handle)) == FILE_TYPE_DISK;
}

bool platformCreateTempFile(const char* prefix, const char* suffix, std::string& path) {
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH) {
        errno = ENOENT;
        return false;
    }
    std::random_device entropy;
    std::mt19937_64 random((static_cast<uint64_t>(entropy()) << 32) ^ entropy() ^
                           GetCurrentProcessId());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char unique[24];
        std::snprintf(unique, sizeof unique, "%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        const std::string candidate = std::string(folder) + prefix + unique + suffix;
        const HANDLE file = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            path = candidate;
            return true;
        }
        const DWORD failure = GetLastError();
        if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS) {
            errno = errnoOf(failure);
            return false;
        }
    }
    errno = EEXIST;
    return false;
}
