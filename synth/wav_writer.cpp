// The WAV writer (main thread only; reads the samples it is handed).
//
// Every write and the close are checked: a full disk must not leave a file
// whose header announces data it does not hold, so on any failure the partial
// file is removed. A song whose data would overflow the header's 32-bit sizes
// is refused before any file is created.
#include "synth/wav_writer.h"

#include <cerrno>

#include "platform/file_stamp.h"
#include "synth/build_constants.h"
#include "synth/sample_convert.h"

namespace {

void putLittle16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void putLittle32(uint8_t* at, uint32_t value) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(value >> (8 * k));
}

void putTag(uint8_t* at, const char tag[5]) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(tag[k]);
}

// The canonical header for `sampleCount` samples (which must fit).
void fillHeader(uint8_t header[WAV_HEADER_BYTES], uint64_t sampleCount) {
    const uint32_t dataBytes = static_cast<uint32_t>(2 * sampleCount);  // exact: it fits
    putTag(header + 0, "RIFF");
    putLittle32(header + 4, 36 + dataBytes);
    putTag(header + 8, "WAVE");
    putTag(header + 12, "fmt ");
    putLittle32(header + 16, 16);          // format chunk size
    putLittle16(header + 20, 1);           // PCM
    putLittle16(header + 22, 1);           // mono
    putLittle32(header + 24, SAMPLE_RATE);
    putLittle32(header + 28, 2 * SAMPLE_RATE);  // bytes per second
    putLittle16(header + 32, 2);           // bytes per sample frame
    putLittle16(header + 34, 16);          // bits per sample
    putTag(header + 36, "data");
    putLittle32(header + 40, dataBytes);
}

struct FileSink {
    std::FILE* file;
    FileBlockWrite writeBlock;
};

bool writeToFile(void* context, const uint8_t* bytes, size_t byteCount) {
    FileSink& sink = *static_cast<FileSink*>(context);
    return sink.writeBlock(bytes, 1, byteCount, sink.file) == byteCount;
}

}  // namespace

WavWriteResult writeWavToSink(const float* samples, uint64_t sampleCount, WavSink sink) {
    if (!wavHoldsSamples(sampleCount)) return WavWriteResult::tooLong;

    uint8_t header[WAV_HEADER_BYTES];
    fillHeader(header, sampleCount);
    if (!sink.write(sink.context, header, WAV_HEADER_BYTES)) return WavWriteResult::writeFailed;

    // Little-endian 16-bit samples, 4096 to a write.
    uint8_t buffer[2 * WAV_BUFFER_SAMPLES] = {};
    uint32_t waiting = 0;
    for (uint64_t i = 0; i < sampleCount; ++i) {
        if (waiting == WAV_BUFFER_SAMPLES) {
            if (!sink.write(sink.context, buffer, sizeof buffer)) return WavWriteResult::writeFailed;
            waiting = 0;
        }
        // The signed sample's two's-complement bits.
        putLittle16(buffer + 2 * waiting, static_cast<uint16_t>(floatToPcm16(samples[i])));
        ++waiting;
    }
    if (waiting > 0 && !sink.write(sink.context, buffer, 2 * static_cast<size_t>(waiting)))
        return WavWriteResult::writeFailed;
    return WavWriteResult::ok;
}

WavWriteResult writeWavFileUsing(const char* path, const float* samples, uint64_t sampleCount,
                                 FileBlockWrite writeBlock) {
    if (!wavHoldsSamples(sampleCount)) return WavWriteResult::tooLong;
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return WavWriteResult::cannotCreate;

    const bool regularFile = platformIsRegularFile(file);

    FileSink fileSink{file, writeBlock};
    WavWriteResult result = writeWavToSink(samples, sampleCount, WavSink{&fileSink, writeToFile});
    int failure = errno;
    // The close flushes the stream's own buffer: a full disk may show only here.
    if (std::fclose(file) != 0 && result == WavWriteResult::ok) {
        result = WavWriteResult::writeFailed;
        failure = errno;
    }
    if (result != WavWriteResult::ok) {
        if (regularFile) std::remove(path);
        errno = failure;  // the write's reason, not the removal's
    }
    return result;
}

WavWriteResult writeWavFile(const char* path, const std::vector<float>& samples) {
    const FileBlockWrite plainWrite = [](const void* bytes, size_t size, size_t count,
                                         std::FILE* file) { return std::fwrite(bytes, size, count, file); };
    return writeWavFileUsing(path, samples.data(), samples.size(), plainWrite);
}
