// Tests of the PNG codec: pictures written and read back unchanged with every
// row filter, hand-filtered files of each of the five filter types decoded
// to known pixels, and damaged or foreign files refused with the right
// result (never read out of bounds: the sanitizer builds run these too).
//
// Test thread only; the files are built in memory, except for the file round
// trip, which uses its own temporary folder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/png/png_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Building files by hand ---------------------------------------------------

void putBig32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

struct Chunk {
    std::string type;  // four letters
    Bytes data;
    bool badCrc = false;
};

// The signature and the chunks, each with its length and CRC.
Bytes fileOf(const std::vector<Chunk>& chunks) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Chunk& chunk : chunks) {
        putBig32(out, static_cast<uint32_t>(chunk.data.size()));
        Bytes body(chunk.type.begin(), chunk.type.end());
        body.insert(body.end(), chunk.data.begin(), chunk.data.end());
        out.insert(out.end(), body.begin(), body.end());
        uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
        if (chunk.badCrc) crc ^= 1;
        putBig32(out, crc);
    }
    return out;
}

Bytes header(uint32_t width, uint32_t height, uint8_t depth = 8, uint8_t colour = 2,
             uint8_t interlace = 0) {
    Bytes data;
    putBig32(data, width);
    putBig32(data, height);
    for (const uint8_t b : {depth, colour, uint8_t{0}, uint8_t{0}, interlace}) data.push_back(b);
    return data;
}

Bytes deflated(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

// ---- A 3 x 3 fixture, filtered by hand ------------------------------------------
// Filtered with each type by the definitions of the format (modulo 256; the
// average is floor((left + up) / 2) taken over 9 bits, so 250 + 50 does not
// wrap; Paeth picks left, up, up-left in that order of ties).

const uint32_t FIXTURE_PIXELS[9] = {
    0x0A141E, 0x28323C, 0xC86400,  //
    0x0B1921, 0x322D46, 0xBE7805,  //
    0xFAFAFA, 0x080301, 0xFF0080,
};

const uint8_t FIXTURE_FILTERED[5][3][9] = {
    {{10, 20, 30, 40, 50, 60, 200, 100, 0},
     {11, 25, 33, 50, 45, 70, 190, 120, 5},
     {250, 250, 250, 8, 3, 1, 255, 0, 128}},
    {{10, 20, 30, 30, 30, 30, 160, 50, 196},
     {11, 25, 33, 39, 20, 37, 140, 75, 191},
     {250, 250, 250, 14, 9, 7, 247, 253, 127}},
    {{10, 20, 30, 40, 50, 60, 200, 100, 0},
     {1, 5, 3, 10, 251, 10, 246, 20, 5},
     {239, 225, 217, 214, 214, 187, 65, 136, 123}},
    {{10, 20, 30, 35, 40, 45, 180, 75, 226},
     {6, 15, 18, 25, 8, 24, 65, 48, 226},
     {245, 238, 234, 114, 112, 97, 156, 195, 125}},
    {{10, 20, 30, 30, 30, 30, 160, 50, 196},
     {1, 5, 3, 10, 251, 10, 246, 20, 5},
     {239, 225, 217, 14, 9, 7, 65, 211, 127}},
};

// The fixture's rows as stored: rowFilters[y] is the filter type of row y.
Bytes fixtureRows(const uint8_t rowFilters[3]) {
    Bytes raw;
    for (int y = 0; y < 3; ++y) {
        raw.push_back(rowFilters[y]);
        const uint8_t* row = FIXTURE_FILTERED[rowFilters[y]][y];
        raw.insert(raw.end(), row, row + 9);
    }
    return raw;
}

Bytes fixtureFile(const Bytes& compressed) {
    return fileOf({{"IHDR", header(3, 3)}, {"IDAT", compressed}, {"IEND", {}}});
}

std::vector<uint32_t> fixturePixels() { return {FIXTURE_PIXELS, FIXTURE_PIXELS + 9}; }

TEST(PngFile, DecodesEveryFilterType) {
    // Each type on every row, then all five mixed within one picture (each
    // row's filter reads the row above as it was before filtering).
    const uint8_t plans[][3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3},
                                {4, 4, 4}, {4, 3, 1}, {2, 0, 3}};
    for (const auto& plan : plans) {
        SCOPED_TRACE(testing::Message() << "row filters " << int{plan[0]} << int{plan[1]}
                                        << int{plan[2]});
        const Bytes file = fixtureFile(deflated(fixtureRows(plan)));
        PngPicture picture;
        ASSERT_EQ(decodePng(file.data(), file.size(), picture), PngResult::ok);
        EXPECT_EQ(picture.width, 3u);
        EXPECT_EQ(picture.height, 3u);
        EXPECT_EQ(picture.pixels, fixturePixels());
    }
}

// ---- Round trips -----------------------------------------------------------------

// A picture with flat areas, gradients, noise and thin columns, like the
// views' pictures.
std::vector<uint32_t> testPicture(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint32_t> pixels(size_t{width} * height);
    uint32_t state = seed;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            uint32_t p = 0;
            if (x % 5 == 2) p = 0xFF0000u | ((y * 3) & 0xFF);       // a lit column
            else if (y % 7 == 0) p = (x * 0x010101u) & 0xFFFFFFu;  // a grey ramp
            else if ((x + y) % 3 == 0) p = state >> 8;             // noise
            pixels[size_t{y} * width + x] = p;
        }
    return pixels;
}

// The compressed bytes of a file: its IDAT chunks joined, and how many there were.
Bytes idatOf(const Bytes& file, int& chunks) {
    Bytes joined;
    chunks = 0;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = (uint32_t{file[at]} << 24) | (uint32_t{file[at + 1]} << 16) |
                                (uint32_t{file[at + 2]} << 8) | file[at + 3];
        if (std::string(file.begin() + at + 4, file.begin() + at + 8) == "IDAT") {
            joined.insert(joined.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
            ++chunks;
        }
        at += 12 + length;
    }
    return joined;
}

TEST(PngFile, RoundTripsWithEveryFilter) {
    struct Size {
        uint32_t width, height;
    };
    // One pixel, a single row and column, odd sizes, and a larger picture
    // whose stream spans several IDAT chunks.
    const Size sizes[] = {{1, 1}, {1, 9}, {17, 1}, {7, 5}, {320, 200}};
    for (const Size size : sizes) {
        const std::vector<uint32_t> pixels = testPicture(size.width, size.height, size.width);
        for (int f = -1; f <= 4; ++f) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " filter "
                                            << (f < 0 ? "chosen per row" : std::to_string(f)));
            Bytes file;
            const PngResult encoded =
                f < 0 ? encodePng(pixels.data(), size.width, size.height, file)
                      : encodePngFiltered(pixels.data(), size.width, size.height,
                                          static_cast<PngFilter>(f), file);
            ASSERT_EQ(encoded, PngResult::ok);
            int chunks = 0;
            const Bytes compressed = idatOf(file, chunks);
            Bytes raw(size_t{size.height} * (1 + 3 * size.width));
            uLongf rawSize = static_cast<uLongf>(raw.size());
            ASSERT_EQ(uncompress(raw.data(), &rawSize, compressed.data(),
                                 static_cast<uLong>(compressed.size())),
                      Z_OK);
            ASSERT_EQ(rawSize, raw.size());
            if (f >= 0) {  // the rows carry the filter asked for
                for (uint32_t y = 0; y < size.height; ++y) {
                    ASSERT_EQ(raw[size_t{y} * (1 + 3 * size.width)], f) << "row " << y;
                }
            }
            if (size.width == 320) {
                EXPECT_GT(chunks, 1);
            }

            PngPicture picture;
            ASSERT_EQ(decodePng(file.data(), file.size(), picture), PngResult::ok);
            EXPECT_EQ(picture.width, size.width);
            EXPECT_EQ(picture.height, size.height);
            EXPECT_TRUE(picture.pixels == pixels);
        }
    }
}

TEST(PngFile, ChoosesFiltersThatCompress) {
    // A picture of steady gradients compresses far better filtered than
    // not: the heuristic must pick filters other than "none".
    std::vector<uint32_t> pixels(640 * 480);
    for (uint32_t y = 0; y < 480; ++y)
        for (uint32_t x = 0; x < 640; ++x)
            pixels[y * 640 + x] = ((x * 7 + y) & 0xFF) << 16 | ((x + y * 3) & 0xFF) << 8 | (x ^ y);
    Bytes chosen, unfiltered;
    ASSERT_EQ(encodePng(pixels.data(), 640, 480, chosen), PngResult::ok);
    ASSERT_EQ(encodePngFiltered(pixels.data(), 640, 480, PngFilter::none, unfiltered),
              PngResult::ok);
    EXPECT_LT(chosen.size() * 2, unfiltered.size());
}

TEST(PngFile, WritesAndReadsFiles) {
    const TempDir dir;
    const std::string path = dir.file("picture.png");
    const std::vector<uint32_t> pixels = testPicture(33, 20, 5);
    ASSERT_EQ(writePngFile(path.c_str(), pixels.data(), 33, 20), PngResult::ok);
    PngPicture picture;
    ASSERT_EQ(readPngFile(path.c_str(), picture), PngResult::ok);
    EXPECT_TRUE(picture.pixels == pixels);

    EXPECT_EQ(writePngFile(dir.file("missing/picture.png").c_str(), pixels.data(), 33, 20),
              PngResult::cannotCreate);
    EXPECT_EQ(readPngFile(dir.file("missing.png").c_str(), picture), PngResult::cannotOpen);
    EXPECT_TRUE(picture.pixels.empty());
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(writePngFile("/dev/full", pixels.data(), 33, 20), PngResult::writeFailed);
    }
}

// ---- Refusals ----------------------------------------------------------------------

TEST(PngFile, RefusesDamagedAndForeignFiles) {
    const uint8_t plain[3] = {0, 0, 0};
    const Bytes rows = fixtureRows(plain);
    const Bytes data = deflated(rows);
    const Bytes good = fixtureFile(data);
    const Bytes tail(data.begin() + 2, data.end());  // split across two chunks below
    const Bytes head(data.begin(), data.begin() + 2);
    Bytes badFilter = rows;
    badFilter[10] = 5;  // row 1 with filter type 5
    Bytes flipped = data;
    flipped[data.size() / 2] ^= 0x10;  // the CRC is right, the stream is not
    const Bytes shortRows(rows.begin(), rows.end() - 1);
    Bytes longRows = rows;
    longRows.push_back(0);
    Bytes trailing = data;
    trailing.push_back(0);
    const Bytes fullHeader = header(3, 3);
    const Bytes shortHeader(fullHeader.begin(), fullHeader.end() - 1);
    Bytes lengthTooLarge = good;
    lengthTooLarge[8] = 0x80;  // the IHDR length field above 2^31 - 1

    struct Case {
        const char* name;
        Bytes file;
        PngResult expected;
    };
    const Case cases[] = {
        {"the fixture itself", good, PngResult::ok},
        {"split IDAT", fileOf({{"IHDR", header(3, 3)}, {"IDAT", head}, {"IDAT", tail}, {"IEND", {}}}),
         PngResult::ok},
        {"ancillary chunks and a palette",
         fileOf({{"IHDR", header(3, 3)}, {"gAMA", {0, 0, 0xB1, 0x8F}}, {"PLTE", {1, 2, 3}},
                 {"IDAT", data}, {"tEXt", {'a', 0, 'b'}}, {"IEND", {}}}),
         PngResult::ok},
        {"empty", {}, PngResult::notPng},
        {"a JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0}, PngResult::notPng},
        {"signature only", Bytes(good.begin(), good.begin() + 8), PngResult::damaged},
        {"no IEND", Bytes(good.begin(), good.end() - 12), PngResult::damaged},
        {"IHDR CRC", fileOf({{"IHDR", header(3, 3), true}, {"IDAT", data}, {"IEND", {}}}),
         PngResult::damaged},
        {"IDAT CRC", fileOf({{"IHDR", header(3, 3)}, {"IDAT", data, true}, {"IEND", {}}}),
         PngResult::damaged},
        {"chunk length above 2^31", lengthTooLarge, PngResult::damaged},
        {"broken deflate stream", fixtureFile(flipped), PngResult::damaged},
        {"one byte too few", fixtureFile(deflated(shortRows)), PngResult::damaged},
        {"one byte too many", fixtureFile(deflated(longRows)), PngResult::damaged},
        {"bytes after the stream", fixtureFile(trailing), PngResult::damaged},
        {"no IDAT", fileOf({{"IHDR", header(3, 3)}, {"IEND", {}}}), PngResult::damaged},
        {"unknown filter type", fixtureFile(deflated(badFilter)), PngResult::damaged},
        {"IDAT before IHDR", fileOf({{"IDAT", data}, {"IHDR", header(3, 3)}, {"IEND", {}}}),
         PngResult::damaged},
        {"IHDR of 12 bytes",
         fileOf({{"IHDR", shortHeader}, {"IDAT", data}, {"IEND", {}}}),
         PngResult::damaged},
        {"two IHDR", fileOf({{"IHDR", header(3, 3)}, {"IHDR", header(3, 3)}, {"IDAT", data},
                             {"IEND", {}}}),
         PngResult::damaged},
        {"IDAT chunks apart",
         fileOf({{"IHDR", header(3, 3)}, {"IDAT", head}, {"tEXt", {'a', 0}}, {"IDAT", tail},
                 {"IEND", {}}}),
         PngResult::damaged},
        {"width 0", fileOf({{"IHDR", header(0, 3)}, {"IDAT", data}, {"IEND", {}}}),
         PngResult::damaged},
        {"chunk type not letters",
         fileOf({{"IHDR", header(3, 3)}, {"ID4T", data}, {"IEND", {}}}), PngResult::damaged},
        {"RGBA", fileOf({{"IHDR", header(3, 3, 8, 6)}, {"IDAT", data}, {"IEND", {}}}),
         PngResult::unsupported},
        {"16-bit", fileOf({{"IHDR", header(3, 3, 16, 2)}, {"IDAT", data}, {"IEND", {}}}),
         PngResult::unsupported},
        {"palette", fileOf({{"IHDR", header(3, 3, 8, 3)}, {"PLTE", {1, 2, 3}}, {"IDAT", data},
                            {"IEND", {}}}),
         PngResult::unsupported},
        {"grey", fileOf({{"IHDR", header(3, 3, 8, 0)}, {"IDAT", data}, {"IEND", {}}}),
         PngResult::unsupported},
        {"interlaced", fileOf({{"IHDR", header(3, 3, 8, 2, 1)}, {"IDAT", data}, {"IEND", {}}}),
         PngResult::unsupported},
        {"unknown critical chunk",
         fileOf({{"IHDR", header(3, 3)}, {"QUIL", {1}}, {"IDAT", data}, {"IEND", {}}}),
         PngResult::unsupported},
        {"2^31 - 1 squared pixels",
         fileOf({{"IHDR", header(0x7FFFFFFF, 0x7FFFFFFF)}, {"IDAT", data}, {"IEND", {}}}),
         PngResult::tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngPicture picture;
        EXPECT_EQ(decodePng(c.file.data(), c.file.size(), picture), c.expected)
            << pngResultText(decodePng(c.file.data(), c.file.size(), picture));
        if (c.expected == PngResult::ok) {
            EXPECT_EQ(picture.pixels, fixturePixels());
        } else {
            EXPECT_TRUE(picture.pixels.empty());
        }
    }
}

TEST(PngFile, RefusesEveryCutAndFlip) {
    const std::vector<uint32_t> pixels = testPicture(40, 12, 3);
    Bytes file;
    ASSERT_EQ(encodePng(pixels.data(), 40, 12, file), PngResult::ok);
    PngPicture picture;
    // Every shorter prefix fails; none is mistaken for a picture.
    for (size_t n = 0; n < file.size(); ++n) {
        const PngResult result = decodePng(file.data(), n, picture);
        ASSERT_TRUE(result == PngResult::notPng || result == PngResult::damaged)
            << "prefix of " << n << " bytes: " << pngResultText(result);
    }
    // Any single flipped bit is caught by a CRC, the signature or the
    // chunk framing.
    for (size_t at = 0; at < file.size(); ++at) {
        Bytes damaged = file;
        damaged[at] ^= static_cast<uint8_t>(1u << (at % 8));
        ASSERT_NE(decodePng(damaged.data(), damaged.size(), picture), PngResult::ok)
            << "bit " << at % 8 << " of byte " << at;
    }
}

TEST(PngFile, RefusesPicturesItCannotHold) {
    const uint32_t pixel = 0;
    Bytes out;
    EXPECT_EQ(encodePng(&pixel, 0, 1, out), PngResult::tooLarge);
    EXPECT_EQ(encodePng(&pixel, 1, 0, out), PngResult::tooLarge);
    EXPECT_EQ(encodePng(&pixel, 1u << 15, 1u << 14, out), PngResult::tooLarge);
    EXPECT_TRUE(out.empty());
}

}  // namespace
