// Byte cursors over memory and over a song file read by offset (the reading
// thread's own window).
#include "midi/byte_cursor.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// A read the system fails is tried this many times in all, the waits between
// the tries growing tenfold from the first.
constexpr int32_t READ_TRIES = 4;
constexpr auto FIRST_READ_WAIT = std::chrono::milliseconds(1);
// How far past the block just read the system is told to read ahead.
constexpr uint64_t READ_AHEAD_BYTES = 4 << 20;

bool refillFromFile(ByteCursor& cursor) {
    FileWindow& window = *static_cast<FileWindow*>(cursor.source);
    const uint64_t at = cursor.endOffset;
    const uint64_t stop = std::min(window.size, window.limit);
    if (at >= stop || window.end != InputEnd::whole) return false;
    const uint64_t ask = std::min<uint64_t>(window.buffer.size(), stop - at);
    const int64_t got = readSongFileSteadily(*window.file, at, window.buffer.data(), ask);
    if (got < 0) {
        window.end = InputEnd::failed;
        cursor.dry = true;
        return false;
    }
    if (static_cast<uint64_t>(got) < ask) {
        window.end = InputEnd::cameShort;
        cursor.dry = true;
    }
    if (got == 0) return false;
    // Past a block read, the system is told of the next few blocks (up to
    // the reading's limit): from a cold cache, the disk then reads them
    // while the bytes at hand are parsed.
    const uint64_t readTo = at + static_cast<uint64_t>(got);
    const uint64_t ahead = std::min(stop, readTo + READ_AHEAD_BYTES);
    if (window.hintedTo < readTo) window.hintedTo = readTo;
    if (ahead > window.hintedTo + READ_AHEAD_BYTES / 2) {
        platformSongFileWillRead(*window.file, window.hintedTo, ahead - window.hintedTo);
        window.hintedTo = ahead;
    }
    cursor.at = window.buffer.data();
    cursor.end = cursor.at + got;
    cursor.endOffset += static_cast<uint64_t>(got);
    return true;
}

}  // namespace

int64_t readSongFileSteadily(const SongFile& file, uint64_t offset, uint8_t* buffer,
                             uint64_t count) {
    auto wait = FIRST_READ_WAIT;
    for (int32_t tries = 1;; ++tries) {
        const int64_t got = platformReadSongFile(file, offset, buffer, count);
        if (got >= 0 || tries == READ_TRIES) return got;
        std::this_thread::sleep_for(wait);
        wait *= 10;
    }
}

void openMemoryCursor(ByteCursor& cursor, const uint8_t* bytes, uint64_t size,
                      uint64_t firstOffset) {
    cursor = ByteCursor{};
    cursor.at = bytes;
    cursor.end = bytes + size;
    cursor.endOffset = firstOffset + size;
}

void openSongCursor(ByteCursor& cursor, FileWindow& window, const SongBytes& bytes,
                    uint64_t offset, uint64_t blockBytes, uint64_t limit) {
    if (bytes.file == nullptr) {
        const uint64_t from = std::min(offset, bytes.size);
        openMemoryCursor(cursor, bytes.memory + from, bytes.size - from, from);
        return;
    }
    window.file = bytes.file;
    window.size = bytes.size;
    window.limit = limit;
    window.hintedTo = 0;
    window.end = InputEnd::whole;
    if (window.buffer.size() != blockBytes) window.buffer.resize(static_cast<size_t>(blockBytes));
    cursor = ByteCursor{};
    cursor.at = cursor.end = window.buffer.data();
    cursor.endOffset = offset;
    cursor.refill = refillFromFile;
    cursor.source = &window;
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
        // One pass takes at most what is at hand, so a long skip refills block by block and still
        // reads the file bytes it passes over.
        uint64_t take = static_cast<uint64_t>(cursor.end - cursor.at);
        if (take > count) take = count;
        cursor.at += take;
        count -= take;
    }
}
