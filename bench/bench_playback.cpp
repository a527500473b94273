// Benchmarks of the playback callback, which the audio device thread calls
// once per audio frame and which must return well within the device's lead
// of a tenth of a second: playing one frame (800 samples at 60 frames per
// second, 48000 at 1, 1 at 48000) and, while loading, drawing and presenting
// the first loading screen (through the headless platform, which does not
// copy the picture).
//
// Single-threaded: the benchmark thread stands in for the audio thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "display/frame_buffer.h"
#include "shell/pacing.h"
#include "shell/program_state.h"
#include "shell/shell_state.h"
#include "synth/audio_callback.h"
#include "synth/synthesizer.h"

namespace {

// A song of 120 frames of a full-scale sawtooth, at `framesPerSecond`.
void buildSong(int32_t framesPerSecond) {
    resetProgramState();
    installPlayerHooks();  // the rate meter and the loading screens, as the player has them
    applyFrameRate(framesPerSecond);
    initTiming();
    const size_t count = static_cast<size_t>(shell.samplesPerFrame) * 121;
    songSamples.resize(count);
    for (size_t i = 0; i < count; ++i)
        songSamples[i] = static_cast<float>(static_cast<double>(i % 97) / 48.0 - 1.0);
    shell.loadingPhase.store(0);
    shell.paused.store(false);
}

void BM_AudioCallbackPlaying(benchmark::State& state) {
    buildSong(static_cast<int32_t>(state.range(0)));
    FrameRate rate = shellFrameRate();
    std::vector<uint8_t> chunk(2 * static_cast<size_t>(rate.samplesPerFrame));
    for (auto _ : state) {
        if (shell.playFrame.load() >= 120) shell.playFrame.store(0);
        audioCallback(&rate, chunk.data(), static_cast<int32_t>(chunk.size()));
        benchmark::DoNotOptimize(chunk.data());
    }
    state.SetItemsProcessed(state.iterations() * shell.samplesPerFrame);
}
BENCHMARK(BM_AudioCallbackPlaying)->Arg(60)->Arg(1)->Arg(48000);

void BM_AudioCallbackLoadingScreen(benchmark::State& state) {
    buildSong(60);
    initFrameBuffer();
    shell.loadingPhase.store(1);
    shell.fileSize.store(40960);
    shell.progressCount.store(12288);
    shell.notesProcessed.store(1234);
    FrameRate rate = shellFrameRate();
    std::vector<uint8_t> chunk(2 * static_cast<size_t>(rate.samplesPerFrame));
    for (auto _ : state) {
        audioCallback(&rate, chunk.data(), static_cast<int32_t>(chunk.size()));
        benchmark::DoNotOptimize(frameBuffer.pixels.data());
    }
}
BENCHMARK(BM_AudioCallbackLoadingScreen);

}  // namespace

BENCHMARK_MAIN();
