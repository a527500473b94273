// A file stamp from what Windows says of an open file (its volume, its index
// on the volume, its size and its last write time), for the stamps of a path
// and of an open song file alike. Any thread.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/file_stamp.h"

// The stamp of an existing file; `regular` as the caller found it.
inline FileStamp win32FileStampOf(const BY_HANDLE_FILE_INFORMATION& info, bool regular) {
    // 1970-01-01 in FILETIME's 100-nanosecond ticks since 1601.
    constexpr int64_t FILETIME_1970 = 116444736000000000ll;
    FileStamp stamp;
    stamp.exists = true;
    stamp.regular = regular;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const int64_t ticks = static_cast<int64_t>(
        (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    stamp.modified = (ticks - FILETIME_1970) * 100;  // nanoseconds since 1970
    return stamp;
}
