// The chunk header reader: a chunk's 8-byte header (four-letter type,
// big-endian 32-bit length) and the 6-byte body of a header chunk.
//
// Pure reading over a cursor; any thread.
#pragma once

#include <cstdint>
#include <cstring>

#include "midi/byte_cursor.h"
#include "midi/midi_numbers.h"

enum class ChunkKind : uint8_t {
    header,  // "MThd" with a length of exactly 6
    track,   // "MTrk", any length
    other,   // anything else, "MThd" with another length included: skipped
};

struct ChunkHeader {
    ChunkKind kind;
    uint32_t length;  // as declared
};

inline ChunkHeader classifyChunkHeader(const uint8_t* bytes) {
    ChunkHeader chunk;
    chunk.length = bigEndian32(bytes + 4);
    if (std::memcmp(bytes, HEADER_CHUNK_TYPE, 4) == 0 && chunk.length == HEADER_BODY_BYTES)
        chunk.kind = ChunkKind::header;
    else if (std::memcmp(bytes, TRACK_CHUNK_TYPE, 4) == 0)
        chunk.kind = ChunkKind::track;
    else
        chunk.kind = ChunkKind::other;
    return chunk;
}

inline ChunkHeader readChunkHeader(ByteCursor& in) {
    uint8_t bytes[CHUNK_HEADER_BYTES];
    readBlock(in, bytes, CHUNK_HEADER_BYTES);
    return classifyChunkHeader(bytes);
}

// A header chunk's body: only the division (ticks per quarter note) is used;
// the format and the track count are never looked at.
inline uint16_t readHeaderDivision(ByteCursor& in) {
    uint8_t body[HEADER_BODY_BYTES];
    readBlock(in, body, HEADER_BODY_BYTES);
    return bigEndian16(body + HEADER_DIVISION_AT);
}

// A track chunk's data length, cut to the `remaining` bytes of the file.
inline uint32_t cutTrackLength(uint32_t declared, uint64_t remaining) {
    return declared > remaining ? static_cast<uint32_t>(remaining) : declared;
}
