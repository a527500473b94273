// Byte cursors over memory and over a buffered file (the reading thread's own).
#include "midi/byte_cursor.h"

#include <cstring>

namespace {

constexpr size_t FILE_BUFFER_BYTES = 1 << 20;

bool refillFromFile(ByteCursor& cursor) {
    BufferedFile& buffered = *static_cast<BufferedFile*>(cursor.source);
    if (buffered.file == nullptr) return false;
    const size_t got =
        std::fread(buffered.buffer.data(), 1, buffered.buffer.size(), buffered.file);
    if (got == 0) {
        buffered.file = nullptr;  // the end of the input: never asked again
        return false;
    }
    cursor.at = buffered.buffer.data();
    cursor.end = cursor.at + got;
    cursor.endOffset += got;
    return true;
}

}  // namespace

void openMemoryCursor(ByteCursor& cursor, const uint8_t* bytes, uint64_t size,
                      uint64_t firstOffset) {
    cursor = ByteCursor{};
    cursor.at = bytes;
    cursor.end = bytes + size;
    cursor.endOffset = firstOffset + size;
}

void openFileCursor(ByteCursor& cursor, BufferedFile& buffered, std::FILE* file) {
    buffered.file = file;
    buffered.buffer.resize(FILE_BUFFER_BYTES);
    cursor = ByteCursor{};
    cursor.at = cursor.end = buffered.buffer.data();
    cursor.refill = refillFromFile;
    cursor.source = &buffered;
}

void readBlock(ByteCursor& cursor, uint8_t* destination, uint64_t count) {
    while (count > 0) {
        if (cursor.at == cursor.end && !refillCursor(cursor)) {
            std::memset(destination, 0, count);
            return;
        }
        uint64_t take = static_cast<uint64_t>(cursor.end - cursor.at);
        if (take > count) take = count;
        std::memcpy(destination, cursor.at, take);
        cursor.at += take;
        destination += take;
        count -= take;
    }
}

void skipBytes(ByteCursor& cursor, uint64_t count) {
    while (count > 0) {
        if (cursor.at == cursor.end && !refillCursor(cursor)) return;
        uint64_t take = static_cast<uint64_t>(cursor.end - cursor.at);
        if (take > count) take = count;
        cursor.at += take;
        count -= take;
    }
}
