// The reader's source of bytes: a cursor read strictly forward over bytes at
// hand, which a caller-supplied refill function replaces with the file's next
// bytes when they run out (a song file read by offset into a buffer of the
// reading thread's own), or which hold the whole input (bytes in memory).
//
// Any thread; a cursor belongs to the thread that reads it. Bytes past the end
// of the input read as 0 and leave the offset at the end (see the reader's
// leniencies in midi/song_loader.h).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/song_file.h"

struct ByteCursor {
    const uint8_t* at = nullptr;   // next byte
    const uint8_t* end = nullptr;  // end of the bytes at hand
    uint64_t endOffset = 0;        // input offset of `end`
    // Puts the input's next bytes at hand (at < end) and returns true, or
    // returns false at the end of the input. Null: everything is at hand.
    bool (*refill)(ByteCursor& cursor) = nullptr;
    void* source = nullptr;  // the refill's own record
    // The input ended before its size (a file that changed or could not be
    // read): what is read from here on is void, and the reading may stop.
    bool dry = false;
};

// The song's bytes: an open song file, or bytes in memory (tests, fuzzing).
struct SongBytes {
    const SongFile* file = nullptr;
    const uint8_t* memory = nullptr;
    uint64_t size = 0;  // the input's size: bytes past it read as 0
};

// How a reading's input held out: whole, or it ran out before the size the
// reading was given (the file shrank or was written over: the load is read
// again as the file now is), or a read failed every time it was tried (the
// load is given up). The worse of two is the larger.
enum class InputEnd : uint8_t { whole, cameShort, failed };

inline InputEnd worseInputEnd(InputEnd a, InputEnd b) { return a > b ? a : b; }

// A cursor's window on a song file: read by offset, a block at a time, into
// a buffer of its own. A read that comes up short before `size`, or fails
// every time it is tried (readSongFileSteadily), ends the input there and is
// remembered in `end`.
struct FileWindow {
    const SongFile* file = nullptr;
    uint64_t size = 0;
    uint64_t limit = UINT64_MAX;  // nothing at or past this offset is read (it is not needed)
    uint64_t hintedTo = 0;        // the system was told that the bytes below this will be read
    std::vector<uint8_t> buffer;
    InputEnd end = InputEnd::whole;
};

// Reads `count` bytes at `offset` of `file` as platformReadSongFile does,
// trying a read that the system fails again a few times, a moment apart (a
// share or a disk in passing trouble), before it gives up: -1 then.
int64_t readSongFileSteadily(const SongFile& file, uint64_t offset, uint8_t* buffer,
                             uint64_t count);

// A cursor over `size` bytes at `bytes`, whose first byte is at input offset
// `firstOffset`; the bytes must outlive the cursor.
void openMemoryCursor(ByteCursor& cursor, const uint8_t* bytes, uint64_t size,
                      uint64_t firstOffset = 0);

// A cursor over `bytes` from input offset `offset` on: over the memory, or
// through `window` (its buffer `blockBytes` long) over the file, whose reads
// stop at `limit` (the end of the chunks a reading thread reads, plus the
// one byte a track may read past its chunk), so that a small track costs
// only its own bytes. The window must outlive the cursor.
void openSongCursor(ByteCursor& cursor, FileWindow& window, const SongBytes& bytes,
                    uint64_t offset, uint64_t blockBytes, uint64_t limit = UINT64_MAX);

// Moves the cursor forward to input offset `offset` (at or past where it
// stands): within the bytes at hand it only moves on, past them the next
// read starts there.
inline void seekCursor(ByteCursor& cursor, uint64_t offset) {
    if (offset <= cursor.endOffset) {
        cursor.at = cursor.end - (cursor.endOffset - offset);
        return;
    }
    if (cursor.refill == nullptr) {
        cursor.at = cursor.end;  // past the end of bytes in memory: zeros from here
        return;
    }
    cursor.at = cursor.end;
    cursor.endOffset = offset;
}

// Offset of the next byte in the input (the bytes taken so far).
inline uint64_t cursorOffset(const ByteCursor& cursor) {
    return cursor.endOffset - static_cast<uint64_t>(cursor.end - cursor.at);
}

inline bool refillCursor(ByteCursor& cursor) {
    return cursor.refill != nullptr && cursor.refill(cursor);
}

inline uint8_t readByte(ByteCursor& cursor) {
    if (cursor.at == cursor.end && !refillCursor(cursor)) return 0;
    return *cursor.at++;
}

// Reads `count` bytes into `destination`, zeros past the end of the input.
void readBlock(ByteCursor& cursor, uint8_t* destination, uint64_t count);

// Passes over `count` bytes (or to the end of the input).
void skipBytes(ByteCursor& cursor, uint64_t count);

// Big-endian numbers of a chunk header or body.
inline uint32_t bigEndian32(const uint8_t* b) {
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}
inline uint16_t bigEndian16(const uint8_t* b) {
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
