// Read-only file views over Windows: a file-mapping object on the stream's
// own handle and one view of it. The loading thread maps and unmaps; the
// song's parser threads only read.
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <limits>

#include "platform/mapped_file.h"

bool platformMapFile(std::FILE* file, uint64_t size, MappedFile& mapped) {
    mapped = MappedFile{};
    if (file == nullptr || size == 0 || size > std::numeric_limits<size_t>::max()) return false;
    const int descriptor = _fileno(file);
    if (descriptor < 0) return false;
    const intptr_t osHandle = _get_osfhandle(descriptor);
    if (osHandle == -1) return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(osHandle);
    if (GetFileType(handle) != FILE_TYPE_DISK) return false;
    // The mapping covers exactly `size` bytes; a file shorter than that
    // cannot be mapped read-only, and the caller reads the stream.
    const HANDLE mapping = CreateFileMappingA(handle, nullptr, PAGE_READONLY,
                                              static_cast<DWORD>(size >> 32),
                                              static_cast<DWORD>(size & 0xFFFFFFFFu), nullptr);
    if (mapping == nullptr) return false;
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<size_t>(size));
    if (view == nullptr) {
        CloseHandle(mapping);
        return false;
    }
    mapped.bytes = static_cast<const uint8_t*>(view);
    mapped.size = size;
    mapped.handle = mapping;
    return true;
}

void platformUnmapFile(MappedFile& mapped) {
    if (mapped.bytes != nullptr) UnmapViewOfFile(mapped.bytes);
    if (mapped.handle != nullptr) CloseHandle(static_cast<HANDLE>(mapped.handle));
    mapped = MappedFile{};
}
