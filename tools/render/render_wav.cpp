// WAV output of the renderer, written by the same writer the player's export
// uses, so both files are the same byte for byte. Main thread; reads
// songSamples. A song too long for the format is refused before synthesis;
// a stop request ends the writing before the next block (render_shared.h).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/stop_requests.h"
#include "synth/build_constants.h"
#include "synth/synthesizer.h"
#include "synth/wav_writer.h"
#include "tools/render/render_outputs.h"
#include "tools/render/render_shared.h"

namespace {

// fwrite, but no further block once a stop request has come: the writer then
// fails and removes its partial file.
size_t writeUnlessStopped(const void* bytes, size_t size, size_t count, std::FILE* file) {
    if (platformStopRequest() != 0) {
        errno = EINTR;
        return 0;
    }
    return std::fwrite(bytes, size, count, file);
}

void printTooLong(const char* path, uint64_t samples) {
    std::fprintf(stderr,
                 "%s: the song is too long for a WAV file: %llu samples (%.1f hours), "
                 "at most %llu fit\n",
                 path, static_cast<unsigned long long>(samples),
                 static_cast<double>(samples) / SAMPLE_RATE / 3600.0,
                 static_cast<unsigned long long>(WAV_MAX_SAMPLES));
}

}  // namespace

int renderCheckWavFits(const RenderOptions& options, FrameRate rate) {
    const uint64_t samples = songSampleCount(rate);
    if (wavHoldsSamples(samples)) return 0;
    printTooLong(options.wavPath.c_str(), samples);
    return 2;
}

int renderWriteWav(const RenderOptions& options) {
    const char* path = options.wavPath.c_str();
    if (stopRequested(options.wavPath)) return 1;
    const WavWriteResult result =
        writeWavFileUsing(path, songSamples.data(), songSamples.size(), writeUnlessStopped);
    // A stop request ends the run, also one that came after the last block.
    if (stopRequested(options.wavPath)) {
        if (result == WavWriteResult::ok) removePartialFile(options.wavPath);
        return 1;
    }
    switch (result) {
        case WavWriteResult::ok:
            return 0;
        case WavWriteResult::cannotCreate:
            std::fprintf(stderr, "%s: cannot create: %s\n", path, std::strerror(errno));
            return 1;
        case WavWriteResult::writeFailed:
            std::fprintf(stderr, "%s: write failed: %s\n", path, std::strerror(errno));
            return 1;
        case WavWriteResult::tooLong:  // refused before synthesis by renderCheckWavFits
            printTooLong(path, songSamples.size());
            return 2;
    }
    return 1;
}
