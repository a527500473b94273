// Opening a song over POSIX: fopen, then fstat on its descriptor (the kind
// and the size of what was opened, not of what the path names by then).
// Any thread.
#include <sys/stat.h>

#include "platform/song_file.h"

SongFileOpening platformOpenSongFile(const char* path, SongFile& file) {
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr) return SongFileOpening::cannotOpen;
    struct stat info;
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(stream);
        return SongFileOpening::notRegularFile;
    }
    file.stream = stream;
    file.size = static_cast<uint64_t>(info.st_size);
    return SongFileOpening::opened;
}
