// A buffered byte stream read strictly forward, over an open file or over
// bytes in memory. The reader takes single bytes for events and blocks for
// chunk headers and skipped data; the stream is never repositioned.
//
// Past the end of the input every single-byte read yields 0 and a block read
// fills what is missing with zeros. (The reader's own byte accounting can run
// up to a few bytes ahead of the real stream on malformed files, so such
// reads do happen; zeros keep them harmless and repeatable.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

struct ByteStream {
    std::FILE* file = nullptr;    // null: memory only
    const uint8_t* data = nullptr;
    size_t position = 0;          // next byte in `data`
    size_t available = 0;         // bytes valid in `data`
    uint64_t consumed = 0;        // bytes taken from the input so far
    bool atEnd = false;           // the input has no more bytes
    std::vector<uint8_t> buffer;  // file buffer
};

// Streams over an open binary file; the caller keeps ownership of `file`.
void openFileStream(ByteStream& stream, std::FILE* file);
// Streams over `size` bytes at `bytes`, which must outlive the stream.
void openMemoryStream(ByteStream& stream, const uint8_t* bytes, size_t size);

// Refills the buffer from the file; false when nothing more can be read.
bool refillStream(ByteStream& stream);

inline uint8_t readByte(ByteStream& stream) {
    if (stream.position == stream.available && !refillStream(stream)) return 0;
    ++stream.consumed;
    return stream.data[stream.position++];
}

// Reads `count` bytes into `destination`, zeros past the end of the input.
void readBlock(ByteStream& stream, uint8_t* destination, size_t count);

// Skips `count` bytes by block reads of at most scratch.size() bytes.
void skipBytes(ByteStream& stream, uint64_t count, std::vector<uint8_t>& scratch);
