// Tests of the sample conversion and the WAV writer: conversion rounding, the
// header, the order and sizes of the writes, real files, and every failure
// (full disk, a failing write, no directory, a song too long for the header).
//
// Main thread only; files go to a fresh temporary directory per test.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "synth/sample_convert.h"
#include "synth/wav_writer.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

// ---- floatToPcm16 ---------------------------------------------------------------

struct ConversionCase {
    const char* name;
    float x;
    int16_t expected;
};

const ConversionCase CONVERSION_CASES[] = {
    {"plus one clamps", 1.0f, 32767},
    {"minus one", -1.0f, -32768},
    {"one half", 0.5f, 16384},
    {"minus one half", -0.5f, -16384},
    {"0.9999 floors", 0.9999f, 32764},
    {"-0.00125 floors away from zero", -0.00125f, -41},
    {"-0.00001 is -1, not 0", -0.00001f, -1},
    {"-0.000001 is -1", -0.000001f, -1},
    {"smallest negative float", -std::numeric_limits<float>::denorm_min(), -1},
    {"small positive is 0", 0.00001f, 0},
    {"zero", 0.0f, 0},
    {"negative zero", -0.0f, 0},
    {"one step", 1.0f / 32768.0f, 1},
    {"minus one step", -1.0f / 32768.0f, -1},
    {"above one clamps", 2.5f, 32767},
    {"below minus one clamps", -7.0f, -32768},
    {"infinity clamps", std::numeric_limits<float>::infinity(), 32767},
    {"minus infinity clamps", -std::numeric_limits<float>::infinity(), -32768},
    {"NaN is silence", std::numeric_limits<float>::quiet_NaN(), 0},
};

TEST(WavConvert, FloorThenClamp) {
    for (const ConversionCase& c : CONVERSION_CASES) EXPECT_EQ(floatToPcm16(c.x), c.expected) << c.name;
}

// ---- The byte stream ------------------------------------------------------------

// Records every write the writer makes; optionally fails the write numbered
// `failAt` (1-based).
struct RecordingSink {
    std::vector<uint8_t> bytes;
    std::vector<size_t> writeSizes;
    size_t failAt = 0;
};

bool recordWrite(void* context, const uint8_t* bytes, size_t byteCount) {
    RecordingSink& sink = *static_cast<RecordingSink*>(context);
    sink.writeSizes.push_back(byteCount);
    if (sink.writeSizes.size() == sink.failAt) return false;
    sink.bytes.insert(sink.bytes.end(), bytes, bytes + byteCount);
    return true;
}

RecordingSink writeToRecorder(const std::vector<float>& samples, WavWriteResult* result = nullptr,
                              size_t failAt = 0) {
    RecordingSink sink;
    sink.failAt = failAt;
    const WavWriteResult r = writeWavToSink(samples.data(), samples.size(), WavSink{&sink, recordWrite});
    if (result != nullptr) *result = r;
    return sink;
}

uint32_t little32(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}
uint32_t little16(const std::vector<uint8_t>& bytes, size_t at) { return bytes[at] | bytes[at + 1] << 8; }
std::string tag(const std::vector<uint8_t>& bytes, size_t at) {
    return std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4);
}

TEST(WavWriter, HeaderFields) {
    const RecordingSink sink = writeToRecorder(std::vector<float>(5, 0.25f));
    ASSERT_EQ(sink.bytes.size(), 44u + 10u);
    const std::vector<uint8_t>& b = sink.bytes;
    EXPECT_EQ(tag(b, 0), "RIFF");
    EXPECT_EQ(little32(b, 4), 36u + 10u) << "RIFF chunk size";
    EXPECT_EQ(tag(b, 8), "WAVE");
    EXPECT_EQ(tag(b, 12), "fmt ");
    EXPECT_EQ(little32(b, 16), 16u) << "format chunk size";
    EXPECT_EQ(little16(b, 20), 1u) << "PCM";
    EXPECT_EQ(little16(b, 22), 1u) << "channels";
    EXPECT_EQ(little32(b, 24), 48000u) << "sample rate";
    EXPECT_EQ(little32(b, 28), 96000u) << "byte rate";
    EXPECT_EQ(little16(b, 32), 2u) << "block align";
    EXPECT_EQ(little16(b, 34), 16u) << "bits per sample";
    EXPECT_EQ(tag(b, 36), "data");
    EXPECT_EQ(little32(b, 40), 10u) << "data size";
}

TEST(WavWriter, SamplesAreConvertedLittleEndianInOrder) {
    const RecordingSink sink = writeToRecorder({1.0f, -1.0f, 0.5f, -0.000001f, 0.9999f});
    const std::vector<uint8_t> data(sink.bytes.begin() + 44, sink.bytes.end());
    const std::vector<uint8_t> expected = {0xFF, 0x7F, 0x00, 0x80, 0x00, 0x40,
                                           0xFF, 0xFF, 0xFC, 0x7F};
    EXPECT_EQ(data, expected);
}

struct ChunkCase {
    uint64_t samples;
    std::vector<size_t> writes;
};

TEST(WavWriter, HeaderInOneWriteThenBlocksOf4096Samples) {
    const ChunkCase cases[] = {
        {0, {44}},
        {1, {44, 2}},
        {4095, {44, 8190}},
        {4096, {44, 8192}},
        {4097, {44, 8192, 2}},
        {8192, {44, 8192, 8192}},
        {8193, {44, 8192, 8192, 2}},
        {12288, {44, 8192, 8192, 8192}},
    };
    for (const ChunkCase& c : cases) {
        std::vector<float> samples(c.samples);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 50) / 64.0f;
        const RecordingSink sink = writeToRecorder(samples);
        EXPECT_EQ(sink.writeSizes, c.writes) << c.samples << " samples";
        ASSERT_EQ(sink.bytes.size(), 44 + 2 * c.samples);
        // The sample that starts each write is the right one.
        for (size_t i = 0; i < c.samples; i += 4096)
            EXPECT_EQ(static_cast<int16_t>(little16(sink.bytes, 44 + 2 * i)), floatToPcm16(samples[i]))
                << c.samples << " samples, sample " << i;
    }
}

TEST(WavWriter, StopsAtTheFirstFailedWrite) {
    const std::vector<float> samples(10000, -0.5f);  // header + 2 full blocks + 1808 samples
    for (size_t failAt : {1u, 2u, 4u}) {
        WavWriteResult result = WavWriteResult::ok;
        const RecordingSink sink = writeToRecorder(samples, &result, failAt);
        EXPECT_EQ(result, WavWriteResult::writeFailed) << "write " << failAt;
        EXPECT_EQ(sink.writeSizes.size(), failAt) << "write " << failAt;
    }
}

TEST(WavWriter, LongestSongThatFits) {
    EXPECT_TRUE(wavHoldsSamples(0));
    EXPECT_TRUE(wavHoldsSamples(2147483629ull));   // data 4294967258 bytes, RIFF size 0xFFFFFFFE
    EXPECT_FALSE(wavHoldsSamples(2147483630ull));  // RIFF size would be 2^32
    EXPECT_FALSE(wavHoldsSamples(1ull << 40));
}

// ---- Files ------------------------------------------------------------------------

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(WavFile, ReplacesAnExistingFileWithHeaderAndSamples) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string path = dir.file("song.wav");
    writeText(path, std::string(100000, 'x'));  // longer than the new file
    std::vector<float> samples(4097);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.01 * static_cast<double>(i));

    ASSERT_EQ(writeWavFile(path.c_str(), samples), WavWriteResult::ok);
    const std::vector<uint8_t> bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 44u + 2 * 4097u);
    EXPECT_EQ(little32(bytes, 4), bytes.size() - 8) << "RIFF size is the file size minus 8";
    EXPECT_EQ(bytes, writeToRecorder(samples).bytes) << "the file holds the writer's bytes";
}

TEST(WavFile, EmptySongIsJustTheHeader) {
    TempDir dir;
    const std::string path = dir.file("empty.wav");
    ASSERT_EQ(writeWavFile(path.c_str(), {}), WavWriteResult::ok);
    const std::vector<uint8_t> bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(little32(bytes, 40), 0u);
}

// A full disk: the large songs fail in a data write, the small one only when
// the close flushes the stream. The file is reached through a link to
// /dev/full, so that a writer which wrongly removed what it could not fill
// would take the link, never the device; the link must survive too.
TEST(WavFile, FullDiskIsReported) {
    struct stat device;
    if (stat("/dev/full", &device) != 0 || !S_ISCHR(device.st_mode)) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    const std::string link = dir.file("full.wav");
    ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
    for (size_t count : {size_t{1}, size_t{5000}, size_t{100000}}) {
        errno = 0;
        EXPECT_EQ(writeWavFile(link.c_str(), std::vector<float>(count, 0.5f)), WavWriteResult::writeFailed)
            << count << " samples";
        EXPECT_EQ(errno, ENOSPC) << count << " samples";
        struct stat target;
        ASSERT_EQ(stat(link.c_str(), &target), 0) << "a device is not a partial file to remove";
        EXPECT_TRUE(S_ISCHR(target.st_mode));
    }
}

// A failing write on a real file (the disk filling up at the second, third or
// last write) leaves no file behind.
size_t failingWriteNumber = 0;
size_t writesSoFar = 0;
size_t writeUntilTheChosenOne(const void* bytes, size_t size, size_t count, std::FILE* file) {
    if (++writesSoFar == failingWriteNumber) {
        errno = ENOSPC;
        return 0;
    }
    return std::fwrite(bytes, size, count, file);
}

TEST(WavFile, FailedWriteRemovesThePartialFile) {
    TempDir dir;
    const std::string path = dir.file("partial.wav");
    const std::vector<float> samples(10000, 0.25f);  // writes: header, 8192, 8192, 3616
    for (size_t failAt : {1u, 2u, 3u, 4u}) {
        failingWriteNumber = failAt;
        writesSoFar = 0;
        errno = 0;
        EXPECT_EQ(writeWavFileUsing(path.c_str(), samples.data(), samples.size(), writeUntilTheChosenOne),
                  WavWriteResult::writeFailed)
            << "write " << failAt;
        EXPECT_EQ(errno, ENOSPC) << "write " << failAt;
        EXPECT_FALSE(std::filesystem::exists(path)) << "write " << failAt;
    }
    failingWriteNumber = 0;
}

TEST(WavFile, MissingDirectoryCannotBeCreated) {
    TempDir dir;
    const std::string path = dir.file("no-such-directory/song.wav");
    errno = 0;
    EXPECT_EQ(writeWavFile(path.c_str(), std::vector<float>(10, 0.0f)), WavWriteResult::cannotCreate);
    EXPECT_EQ(errno, ENOENT);
}

// A song one sample longer than the header can describe is refused before the
// file is opened: an existing file at the path keeps its contents. The samples
// are a reserved, never-touched mapping, so nothing is read or committed.
TEST(WavFile, TooLongSongIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    const std::string path = dir.file("long.wav");
    writeText(path, "keep me");
    const uint64_t count = WAV_MAX_SAMPLES + 1;
    const size_t bytes = static_cast<size_t>(count * sizeof(float));
    void* samples = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (samples == MAP_FAILED) GTEST_SKIP() << "cannot reserve the address space";
    const FileBlockWrite plainWrite = [](const void* b, size_t size, size_t n, std::FILE* file) {
        return std::fwrite(b, size, n, file);
    };
    EXPECT_EQ(writeWavFileUsing(path.c_str(), static_cast<const float*>(samples), count, plainWrite),
              WavWriteResult::tooLong);
    munmap(samples, bytes);
    const std::vector<uint8_t> kept = readBytes(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");

    RecordingSink sink;
    EXPECT_EQ(writeWavToSink(static_cast<const float*>(nullptr), count, WavSink{&sink, recordWrite}),
              WavWriteResult::tooLong);
    EXPECT_TRUE(sink.writeSizes.empty());
}

}  // namespace
