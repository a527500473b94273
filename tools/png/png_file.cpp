// The PNG codec: chunk framing, row filters and the pixel layout here; the
// deflate stream and the CRC-32 of every chunk come from zlib.
//
// Any thread; no shared state.
#include "tools/png/png_file.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t BYTES_PER_PIXEL = 3;  // 8-bit RGB
constexpr uint32_t IHDR_BYTES = 13;
constexpr uint8_t BIT_DEPTH = 8;
constexpr uint8_t COLOUR_TYPE_RGB = 2;
constexpr uint8_t SRGB_PERCEPTUAL = 0;
// The writer splits the compressed stream into chunks of this size; any size
// up to 2^31 - 1 is allowed, and the reader takes any split.
constexpr size_t IDAT_CHUNK_BYTES = 1 << 15;
constexpr uint32_t MAX_CHUNK_LENGTH = 0x7FFFFFFFu;
// A file read whole into memory stays below this; a picture within
// PNG_MAX_PIXELS compresses to far less.
constexpr size_t MAX_FILE_BYTES = size_t{1} << 30;

constexpr uint32_t chunkType(const char (&name)[5]) {
    return (uint32_t{static_cast<uint8_t>(name[0])} << 24) |
           (uint32_t{static_cast<uint8_t>(name[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(name[2])} << 8) | uint32_t{static_cast<uint8_t>(name[3])};
}
constexpr uint32_t IHDR = chunkType("IHDR");
constexpr uint32_t PLTE = chunkType("PLTE");
constexpr uint32_t IDAT = chunkType("IDAT");
constexpr uint32_t IEND = chunkType("IEND");
constexpr uint32_t SRGB = chunkType("sRGB");

void putBig32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t big32(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// One chunk: length, type, data, and the CRC of type and data.
void putChunk(std::vector<uint8_t>& out, uint32_t type, const uint8_t* data, size_t length) {
    putBig32(out, static_cast<uint32_t>(length));  // at most IDAT_CHUNK_BYTES or 13
    const size_t typeAt = out.size();
    putBig32(out, type);
    out.insert(out.end(), data, data + length);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + typeAt,
                            static_cast<uInt>(4 + length));
    putBig32(out, static_cast<uint32_t>(crc));
}

bool sizeAllowed(uint32_t width, uint32_t height) {
    return width > 0 && height > 0 && uint64_t{width} * height <= PNG_MAX_PIXELS;
}

// ---- Filters ------------------------------------------------------------------

// The predictor of the Paeth filter: whichever of left, up and up-left is
// nearest to left + up - upLeft, ties going in that order.
uint8_t paethPredictor(int left, int up, int upLeft) {
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left);
    const int toUp = std::abs(estimate - up);
    const int toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) return static_cast<uint8_t>(left);
    if (toUp <= toUpLeft) return static_cast<uint8_t>(up);
    return static_cast<uint8_t>(upLeft);
}

// The prediction of byte i of a row by `filter` from the bytes already known:
// the unfiltered row so far (`row`) and the unfiltered row above (`above`,
// all zero for the first row).
inline uint8_t predict(PngFilter filter, const uint8_t* row, const uint8_t* above, size_t i) {
    const int left = i >= BYTES_PER_PIXEL ? row[i - BYTES_PER_PIXEL] : 0;
    const int up = above[i];
    switch (filter) {
        case PngFilter::none: return 0;
        case PngFilter::sub: return static_cast<uint8_t>(left);
        case PngFilter::up: return static_cast<uint8_t>(up);
        case PngFilter::average: return static_cast<uint8_t>((left + up) >> 1);  // floor
        case PngFilter::paeth: {
            const int upLeft = i >= BYTES_PER_PIXEL ? above[i - BYTES_PER_PIXEL] : 0;
            return paethPredictor(left, up, upLeft);
        }
    }
    return 0;
}

// Filters one row into `out` (the filter byte, then the row), all arithmetic
// modulo 256. Returns the heuristic's cost: the sum of the filtered bytes
// taken as signed values, in magnitude.
uint64_t filterRow(PngFilter filter, const uint8_t* row, const uint8_t* above, size_t rowBytes,
                   uint8_t* out) {
    out[0] = static_cast<uint8_t>(filter);
    uint64_t cost = 0;
    for (size_t i = 0; i < rowBytes; ++i) {
        const uint8_t value = static_cast<uint8_t>(row[i] - predict(filter, row, above, i));
        out[1 + i] = value;
        cost += value < 128 ? value : 256u - value;
    }
    return cost;
}

// ---- Writing ------------------------------------------------------------------

// Deflates the filtered rows into `compressed`. `fixed` is a filter for every
// row, or nullptr for the heuristic's choice per row.
bool compressRows(const uint32_t* pixels, uint32_t width, uint32_t height, const PngFilter* fixed,
                  std::vector<uint8_t>& compressed) {
    z_stream stream{};
    // The settings libpng uses for filtered pictures: the default level and
    // a strategy tuned for filtered data.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK)
        return false;
    const size_t rowBytes = size_t{width} * BYTES_PER_PIXEL;
    std::vector<uint8_t> above(rowBytes, 0), row(rowBytes);
    std::vector<uint8_t> candidate(rowBytes + 1), best(rowBytes + 1);
    std::vector<uint8_t> buffer(1 << 16);
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y) {
        const uint32_t* source = pixels + size_t{y} * width;
        for (uint32_t x = 0; x < width; ++x) {
            row[3 * size_t{x}] = static_cast<uint8_t>(source[x] >> 16);
            row[3 * size_t{x} + 1] = static_cast<uint8_t>(source[x] >> 8);
            row[3 * size_t{x} + 2] = static_cast<uint8_t>(source[x]);
        }
        if (fixed != nullptr) {
            filterRow(*fixed, row.data(), above.data(), rowBytes, best.data());
        } else {
            uint64_t bestCost = UINT64_MAX;
            for (uint8_t f = 0; f <= static_cast<uint8_t>(PngFilter::paeth); ++f) {
                const uint64_t cost = filterRow(static_cast<PngFilter>(f), row.data(),
                                                above.data(), rowBytes, candidate.data());
                if (cost < bestCost) {  // ties keep the lower filter type
                    bestCost = cost;
                    best.swap(candidate);
                }
            }
        }
        const bool last = y + 1 == height;
        stream.next_in = best.data();
        stream.avail_in = static_cast<uInt>(best.size());  // below 2^31: PNG_MAX_PIXELS
        int status;
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            compressed.insert(compressed.end(), buffer.data(),
                              buffer.data() + (buffer.size() - stream.avail_out));
        } while (stream.avail_out == 0 || (last && status != Z_STREAM_END));
        row.swap(above);
    }
    deflateEnd(&stream);
    return ok;
}

PngResult encode(const uint32_t* pixels, uint32_t width, uint32_t height, const PngFilter* fixed,
                 std::vector<uint8_t>& out) {
    out.clear();
    if (!sizeAllowed(width, height)) return PngResult::tooLarge;
    std::vector<uint8_t> compressed;
    if (!compressRows(pixels, width, height, fixed, compressed)) return PngResult::tooLarge;

    out.insert(out.end(), SIGNATURE, SIGNATURE + sizeof SIGNATURE);
    std::vector<uint8_t> header;
    putBig32(header, width);
    putBig32(header, height);
    header.push_back(BIT_DEPTH);
    header.push_back(COLOUR_TYPE_RGB);
    header.push_back(0);  // compression method: deflate
    header.push_back(0);  // filter method: the five per-row filters
    header.push_back(0);  // no interlacing
    putChunk(out, IHDR, header.data(), header.size());
    putChunk(out, SRGB, &SRGB_PERCEPTUAL, 1);
    for (size_t at = 0; at < compressed.size(); at += IDAT_CHUNK_BYTES) {
        const size_t length = std::min(IDAT_CHUNK_BYTES, compressed.size() - at);
        putChunk(out, IDAT, compressed.data() + at, length);
    }
    putChunk(out, IEND, nullptr, 0);
    return PngResult::ok;
}

// ---- Reading ------------------------------------------------------------------

bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Checks the IHDR chunk's 13 bytes; sets the size on success.
PngResult readHeader(const uint8_t* data, uint32_t& width, uint32_t& height) {
    width = big32(data);
    height = big32(data + 4);
    if (width == 0 || height == 0 || width > MAX_CHUNK_LENGTH || height > MAX_CHUNK_LENGTH)
        return PngResult::damaged;
    const uint8_t depth = data[8], colour = data[9], compression = data[10], filter = data[11],
                  interlace = data[12];
    if (depth != BIT_DEPTH || colour != COLOUR_TYPE_RGB || compression != 0 || filter != 0 ||
        interlace != 0)
        return PngResult::unsupported;
    if (!sizeAllowed(width, height)) return PngResult::tooLarge;
    return PngResult::ok;
}

// Undoes the row filters in place. `raw` holds height rows of a filter byte
// and rowBytes bytes.
bool unfilterRows(uint8_t* raw, size_t rowBytes, uint32_t height) {
    const std::vector<uint8_t> zeros(rowBytes, 0);
    const uint8_t* above = zeros.data();
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* line = raw + size_t{y} * (rowBytes + 1);
        const uint8_t type = line[0];
        if (type > static_cast<uint8_t>(PngFilter::paeth)) return false;
        uint8_t* row = line + 1;
        const PngFilter filter = static_cast<PngFilter>(type);
        if (filter != PngFilter::none)
            for (size_t i = 0; i < rowBytes; ++i)
                row[i] = static_cast<uint8_t>(row[i] + predict(filter, row, above, i));
        above = row;
    }
    return true;
}

struct Inflater {
    z_stream stream{};
    bool started = false;
    bool ended = false;  // the deflate stream is complete
    ~Inflater() {
        if (started) inflateEnd(&stream);
    }
};

// Feeds one IDAT chunk's bytes to the inflater, which writes into the rest of
// `raw`. False when the data is broken or longer than the picture.
bool inflateChunk(Inflater& inflater, const uint8_t* data, uint32_t length,
                  std::vector<uint8_t>& raw) {
    if (length == 0) return true;
    if (inflater.ended) return false;  // compressed bytes after the stream's end
    z_stream& stream = inflater.stream;
    stream.next_in = const_cast<Bytef*>(data);  // zlib does not write through it
    stream.avail_in = length;
    while (stream.avail_in > 0) {
        const size_t done = stream.total_out;
        stream.next_out = raw.data() + done;
        stream.avail_out = static_cast<uInt>(raw.size() - done);  // below 2^31
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            inflater.ended = true;
            return stream.avail_in == 0;
        }
        // No room left for what the stream still holds, or broken data.
        if (status != Z_OK) return false;
    }
    return true;
}

PngResult decode(const uint8_t* bytes, size_t size, PngPicture& picture) {
    if (size < sizeof SIGNATURE || std::memcmp(bytes, SIGNATURE, sizeof SIGNATURE) != 0)
        return PngResult::notPng;
    uint32_t width = 0, height = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> raw;
    Inflater inflater;
    bool seenHeader = false, seenData = false, dataClosed = false;
    size_t at = sizeof SIGNATURE;
    for (;;) {
        if (size - at < 12) return PngResult::damaged;  // cut short, or no IEND
        const uint32_t length = big32(bytes + at);
        const uint8_t* typeBytes = bytes + at + 4;
        const uint32_t type = big32(typeBytes);
        if (length > MAX_CHUNK_LENGTH || size - at - 12 < length) return PngResult::damaged;
        for (int k = 0; k < 4; ++k)
            if (!isLetter(typeBytes[k])) return PngResult::damaged;
        const uint8_t* data = typeBytes + 4;
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), typeBytes, static_cast<uInt>(4 + length));
        if (big32(data + length) != static_cast<uint32_t>(crc)) return PngResult::damaged;
        at += 12 + size_t{length};

        if (!seenHeader) {
            if (type != IHDR || length != IHDR_BYTES) return PngResult::damaged;
            if (const PngResult result = readHeader(data, width, height); result != PngResult::ok)
                return result;
            seenHeader = true;
            rowBytes = size_t{width} * BYTES_PER_PIXEL;
            raw.assign(size_t{height} * (rowBytes + 1), 0);
            if (inflateInit(&inflater.stream) != Z_OK) return PngResult::tooLarge;
            inflater.started = true;
            continue;
        }
        if (type == IHDR) return PngResult::damaged;
        if (type == IDAT) {
            if (dataClosed) return PngResult::damaged;  // IDAT chunks must follow each other
            seenData = true;
            if (!inflateChunk(inflater, data, length, raw)) return PngResult::damaged;
            continue;
        }
        if (seenData) dataClosed = true;
        if (type == IEND) break;
        // A palette is only a suggestion for an RGB picture; other ancillary
        // chunks (lower-case first letter) may be skipped by definition.
        if (type == PLTE || (typeBytes[0] & 0x20) != 0) continue;
        return PngResult::unsupported;  // an unknown critical chunk
    }
    if (!inflater.ended || inflater.stream.total_out != raw.size()) return PngResult::damaged;
    if (!unfilterRows(raw.data(), rowBytes, height)) return PngResult::damaged;

    picture.width = width;
    picture.height = height;
    picture.pixels.resize(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = raw.data() + size_t{y} * (rowBytes + 1) + 1;
        uint32_t* out = picture.pixels.data() + size_t{y} * width;
        for (uint32_t x = 0; x < width; ++x)
            out[x] = (uint32_t{row[3 * size_t{x}]} << 16) | (uint32_t{row[3 * size_t{x} + 1]} << 8) |
                     row[3 * size_t{x} + 2];
    }
    return PngResult::ok;
}

}  // namespace

const char* pngResultText(PngResult result) {
    switch (result) {
        case PngResult::ok: return "ok";
        case PngResult::cannotCreate: return "cannot create the file";
        case PngResult::writeFailed: return "writing the file failed";
        case PngResult::cannotOpen: return "cannot read the file";
        case PngResult::notPng: return "not a PNG file";
        case PngResult::damaged: return "a damaged PNG file";
        case PngResult::unsupported: return "a kind of PNG other than 8-bit RGB, non-interlaced";
        case PngResult::tooLarge: return "the picture is empty or too large";
    }
    return "unknown result";
}

PngResult encodePng(const uint32_t* pixels, uint32_t width, uint32_t height,
                    std::vector<uint8_t>& out) {
    return encode(pixels, width, height, nullptr, out);
}

PngResult encodePngFiltered(const uint32_t* pixels, uint32_t width, uint32_t height,
                            PngFilter filter, std::vector<uint8_t>& out) {
    return encode(pixels, width, height, &filter, out);
}

PngResult writePngFile(const char* path, const uint32_t* pixels, uint32_t width,
                       uint32_t height) {
    std::vector<uint8_t> bytes;
    if (const PngResult result = encodePng(pixels, width, height, bytes); result != PngResult::ok)
        return result;
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return PngResult::cannotCreate;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fflush(file) == 0 && ok;
    int error = errno;
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    errno = error;
    return ok ? PngResult::ok : PngResult::writeFailed;
}

PngResult decodePng(const uint8_t* bytes, size_t size, PngPicture& picture) {
    picture = PngPicture{};
    const PngResult result = decode(bytes, size, picture);
    if (result != PngResult::ok) picture = PngPicture{};
    return result;
}

PngResult readPngFile(const char* path, PngPicture& picture) {
    picture = PngPicture{};
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return PngResult::cannotOpen;
    std::vector<uint8_t> bytes;
    uint8_t block[1 << 16];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        if (bytes.size() + got > MAX_FILE_BYTES) {
            std::fclose(file);
            return PngResult::tooLarge;
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        errno = error;
        return PngResult::cannotOpen;
    }
    return decodePng(bytes.data(), bytes.size(), picture);
}
