// PNG pictures over zlib: a writer for the renderer's --png output and a
// reader for the tests (and the window probe), one codec on every platform.
//
// Pictures are 0x00RRGGBB words, rows top-down, exactly the frame buffer's
// layout. The writer makes 8-bit RGB, non-interlaced files with an sRGB chunk
// (the frame buffer holds sRGB code values) and picks each row's filter by
// the usual heuristic (the smallest sum of the filtered bytes taken as signed
// values); zlib does the compression and the CRC. The reader takes exactly
// what the writer and other common encoders make of such a picture: 8-bit
// RGB, non-interlaced, any of the five filter types per row, IDAT split over
// any number of chunks, ancillary chunks skipped. Anything else is refused
// with a result code that says which way it fails; no input can make it read
// or write out of bounds.
//
// No shared state: every call works on its own arguments, on any thread.
// Builds with C++17, so that the helper programs the scripts compile can use
// it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class PngResult : uint8_t {
    ok,
    cannotCreate,  // writing: the file could not be created (errno says why)
    writeFailed,   // writing: a write or the close failed (errno says why); the
                   // file may hold part of the picture and is the caller's to remove
    cannotOpen,    // reading: the file could not be opened or read (errno)
    notPng,        // reading: the bytes do not start with the PNG signature
    damaged,       // reading: a chunk is cut short or fails its CRC, the header
                   // is malformed, the compressed data is broken or of the
                   // wrong length, a row has an unknown filter type, IEND is
                   // missing
    unsupported,   // reading: a well-formed PNG of another kind (not 8-bit RGB,
                   // interlaced, an unknown critical chunk)
    tooLarge,      // either: the picture's size is zero or too large for memory
};

// A short English description of a result, for messages.
const char* pngResultText(PngResult result);

struct PngPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;  // width * height words, 0x00RRGGBB, rows top-down
};

// Largest picture either side accepts, in pixels (a 16384 x 16384 picture).
inline constexpr uint64_t PNG_MAX_PIXELS = uint64_t{1} << 28;

// The complete file for `width` x `height` pixels at `pixels`, appended to
// `out` (which is cleared first). ok, or tooLarge.
PngResult encodePng(const uint32_t* pixels, uint32_t width, uint32_t height,
                    std::vector<uint8_t>& out);

// Writes the picture to `path`, replacing an existing file.
PngResult writePngFile(const char* path, const uint32_t* pixels, uint32_t width,
                       uint32_t height);

// Decodes a whole file held in memory into `picture` (left empty on failure).
PngResult decodePng(const uint8_t* bytes, size_t size, PngPicture& picture);

// Reads and decodes the file at `path`.
PngResult readPngFile(const char* path, PngPicture& picture);

// ---- Seams for the tests ----------------------------------------------------

// The five filter types of the format, per row.
enum class PngFilter : uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// encodePng with every row filtered by `filter` instead of the heuristic's
// choice, so that a test can make files that use each filter type.
PngResult encodePngFiltered(const uint32_t* pixels, uint32_t width, uint32_t height,
                            PngFilter filter, std::vector<uint8_t>& out);
