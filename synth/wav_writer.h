// The WAV writer: the synthesized song as a canonical RIFF/WAVE file, 48000 Hz
// mono 16-bit PCM, a 44-byte header and then every sample converted with
// floatToPcm16, written through a buffer of 4096 samples.
//
// Runs on the main thread (the player's export, the renderer); it only reads
// the samples it is given, which nothing writes any more by then, so it needs
// no lock against the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

enum class WavWriteResult : uint8_t {
    ok,
    cannotCreate,  // the file could not be created; nothing was written
    writeFailed,   // a write or the close failed; the partial file was removed
    tooLong,       // the data does not fit the header's 32-bit sizes; no file was created
};

inline constexpr uint32_t WAV_HEADER_BYTES = 44;
inline constexpr uint32_t WAV_BUFFER_SAMPLES = 4096;  // samples per data write (8192 bytes)
// The RIFF chunk size field holds 36 + the data size in 32 bits, so the data
// may take at most 2^32 - 1 - 36 bytes: 2147483629 samples (rounded down to
// whole samples), about 12.4 hours.
inline constexpr uint64_t WAV_MAX_DATA_BYTES = 0xFFFFFFFFull - 36;
inline constexpr uint64_t WAV_MAX_SAMPLES = WAV_MAX_DATA_BYTES / 2;

// True when `sampleCount` samples fit one WAV file.
inline bool wavHoldsSamples(uint64_t sampleCount) { return sampleCount <= WAV_MAX_SAMPLES; }

// Writes `samples` to the file at `path`, replacing an existing file without
// asking. On failure the result says why; errno describes a system failure
// (cannotCreate, writeFailed). A partial file is removed when it is a regular
// file (a device such as /dev/full is left alone).
WavWriteResult writeWavFile(const char* path, const std::vector<float>& samples);

// ---- Seams: the same writer over other byte outputs ------------------------

// A destination for the file's bytes: `write` takes one block and returns
// true when all of it was stored.
struct WavSink {
    void* context;
    bool (*write)(void* context, const uint8_t* bytes, size_t byteCount);
};

// The file's bytes in the writer's order of writes: the header in one write,
// then 8192 bytes per 4096 samples and the samples still waiting (1 to 4096 of
// them; none for an empty song) in a last write. Stops at the first failed
// write.
WavWriteResult writeWavToSink(const float* samples, uint64_t sampleCount, WavSink sink);

// writeWavFile with the file's blocks written by `writeBlock` (fwrite's
// signature; writeWavFile writes with std::fwrite), so that a test can make a
// chosen write fail on a real file.
using FileBlockWrite = size_t (*)(const void* bytes, size_t size, size_t count, std::FILE* file);
WavWriteResult writeWavFileUsing(const char* path, const float* samples, uint64_t sampleCount,
                                 FileBlockWrite writeBlock);
