// The playback callback. Audio device thread only; shares with the main
// thread the shell state's tickPending, loadingPhase, paused and playFrame
// (atomics, acquire loads of the flags the main thread publishes with
// release stores), the frame buffer during loading (under shell.drawLock)
// and songSamples, which it reads only once loading is over and playback is
// not paused, when nothing writes it any more. The rate meter and the loading
// screens live above this folder; it reaches them through the hooks that the
// program driver installs in the shell state.
#include "synth/audio_callback.h"

#include <cstring>
#include <mutex>

#include "shell/shell_state.h"
#include "synth/sample_convert.h"
#include "synth/synthesizer.h"

void audioCallback(void* userData, uint8_t* destination, int32_t length) {
    if (shell.hooks.measureAudioRate != nullptr) shell.hooks.measureAudioRate();
    shell.tickPending.store(true, std::memory_order_release);
    const size_t bytes = length > 0 ? static_cast<size_t>(length) : 0;

    if (shell.loadingPhase.load(std::memory_order_acquire) != 0) {
        std::memset(destination, 0, bytes);
        // The main thread holds the drawing lock only while it draws the
        // playback picture, so a lock taken means loading is over: the sound
        // thread skips the screen instead of waiting for the picture.
        std::unique_lock<std::mutex> drawing(shell.drawLock, std::try_to_lock);
        if (!drawing.owns_lock()) return;
        // Loading may have ended since the test above; the playback loop
        // owns the picture from then on.
        const uint8_t phase = shell.loadingPhase.load(std::memory_order_acquire);
        if (phase == 0 || shell.hooks.drawLoadingScreen == nullptr) return;
        shell.hooks.drawLoadingScreen(phase);
        presentFrame();
        return;
    }

    if (shell.paused.load(std::memory_order_acquire)) {
        std::memset(destination, 0, bytes);
        return;
    }

    const FrameRate& rate = *static_cast<const FrameRate*>(userData);
    const int64_t sampleCount = static_cast<int64_t>(bytes / 2);
    const int64_t start = int64_t{shell.playFrame.load(std::memory_order_relaxed)} *
                          int64_t{rate.samplesPerFrame};
    const int64_t available = static_cast<int64_t>(songSamples.size());
    if (start < 0 || start >= available) {
        std::memset(destination, 0, bytes);
    } else {
        // Every call asks for one whole frame and the song holds whole
        // frames, so the chunk ends inside the song; the bound is a guard.
        const int64_t end = start + sampleCount < available ? start + sampleCount : available;
        for (int64_t i = start; i < end; ++i) {
            const int16_t sample = floatToPcm16(songSamples[static_cast<size_t>(i)]);
            std::memcpy(destination + 2 * (i - start), &sample, 2);
        }
        std::memset(destination + 2 * (end - start), 0, static_cast<size_t>(2 * (start + sampleCount - end)));
    }
    // Also when the position lay outside the song: silence keeps counting.
    shell.playFrame.fetch_add(1, std::memory_order_relaxed);
}
