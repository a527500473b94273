// Buffered forward-only byte stream (main thread, first loading phase).
#include "midi/byte_stream.h"

namespace {
constexpr size_t FILE_BUFFER_BYTES = 1 << 20;
}

void openFileStream(ByteStream& stream, std::FILE* file) {
    stream = ByteStream{};
    stream.file = file;
    stream.buffer.resize(FILE_BUFFER_BYTES);
    // The buffer keeps its size from here on, so this pointer stays valid across refills. Position
    // and available are both 0, which makes the first read fill the buffer.
    stream.data = stream.buffer.data();
}

void openMemoryStream(ByteStream& stream, const uint8_t* bytes, size_t size) {
    stream = ByteStream{};
    stream.data = bytes;
    stream.available = size;
}

bool refillStream(ByteStream& stream) {
    if (stream.atEnd) return false;
    if (stream.file == nullptr) {
        // Memory bytes were all available from the start, so running out of them is final.
        stream.atEnd = true;
        return false;
    }
    const size_t got = std::fread(stream.buffer.data(), 1, stream.buffer.size(), stream.file);
    // Both fields are reset even when nothing was read, so position equals available and later
    // reads come back here to be stopped by atEnd.
    stream.position = 0;
    stream.available = got;
    if (got == 0) {
        stream.atEnd = true;
        return false;
    }
    return true;
}

void readBlock(ByteStream& stream, uint8_t* destination, size_t count) {
    while (count > 0) {
        if (stream.position == stream.available && !refillStream(stream)) {
            std::memset(destination, 0, count);
            return;
        }
        size_t take = stream.available - stream.position;
        if (take > count) take = count;
        std::memcpy(destination, stream.data + stream.position, take);
        stream.position += take;
        // Only bytes really taken are counted; the zero fill above leaves consumed unchanged.
        stream.consumed += take;
        destination += take;
        count -= take;
    }
}

void skipBytes(ByteStream& stream, uint64_t count, std::vector<uint8_t>& scratch) {
    const uint64_t blockSize = scratch.size();
    while (count > 0) {
        // Once the input is exhausted every further read yields zeros into
        // the scratch buffer, which nothing reads: stop early.
        if (stream.atEnd) return;
        // Scratch must not be empty, or take would be 0 and count would never fall. Skipping 2500
        // bytes with a 1000-byte scratch takes 1000, 1000 and 500.
        const uint64_t take = count < blockSize ? count : blockSize;
        readBlock(stream, scratch.data(), static_cast<size_t>(take));
        count -= take;
    }
}
