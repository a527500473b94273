// WAV output of the renderer, written by the same writer the player's export
// uses, so both files are the same byte for byte. Main thread; reads
// songSamples.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "synth/build_constants.h"
#include "synth/synthesizer.h"
#include "synth/wav_writer.h"
#include "tools/render/render_outputs.h"

int renderWriteWav(const RenderOptions& options) {
    const char* path = options.wavPath.c_str();
    switch (writeWavFile(path, songSamples)) {
        case WavWriteResult::ok:
            return 0;
        case WavWriteResult::cannotCreate:
            std::fprintf(stderr, "%s: cannot create: %s\n", path, std::strerror(errno));
            return 1;
        case WavWriteResult::writeFailed:
            std::fprintf(stderr, "%s: write failed: %s\n", path, std::strerror(errno));
            return 1;
        case WavWriteResult::tooLong:
            std::fprintf(stderr,
                         "%s: the song is too long for a WAV file: %llu samples (%.1f hours), "
                         "at most %llu fit\n",
                         path, static_cast<unsigned long long>(songSamples.size()),
                         static_cast<double>(songSamples.size()) / SAMPLE_RATE / 3600.0,
                         static_cast<unsigned long long>(WAV_MAX_SAMPLES));
            return 2;
    }
    return 1;
}
