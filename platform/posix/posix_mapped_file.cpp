// Read-only file views with mmap (both platforms' builds on POSIX systems).
// The loading thread maps and unmaps; the song's parser threads only read.
#include <sys/mman.h>

#include <cstdint>
#include <limits>

#include "platform/mapped_file.h"

bool platformMapFile(std::FILE* file, uint64_t size, MappedFile& mapped) {
    mapped = MappedFile{};
    if (file == nullptr || size == 0 || size > std::numeric_limits<size_t>::max()) return false;
    const int descriptor = fileno(file);
    if (descriptor < 0) return false;
    void* view = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (view == MAP_FAILED) return false;
    // The song is read front to back, track by track: ask for read-ahead.
    madvise(view, static_cast<size_t>(size), MADV_WILLNEED);
    mapped.bytes = static_cast<const uint8_t*>(view);
    mapped.size = size;
    return true;
}

void platformUnmapFile(MappedFile& mapped) {
    if (mapped.bytes != nullptr)
        munmap(const_cast<uint8_t*>(mapped.bytes), static_cast<size_t>(mapped.size));
    mapped = MappedFile{};
}
