// The playback loop and its keyboard controls. Main thread only; shares
// tickPending, paused and playFrame with the audio callback (atomics) and
// the frame buffer with the last loading screen (shell.drawLock).
#include "shell/playback_loop.h"

#include <mutex>

#include "display/main_view.h"
#include "shell/key_controls.h"
#include "shell/pacing.h"
#include "shell/process_end.h"
#include "shell/shell_state.h"
#include "shell/sound_notice.h"
#include "shell/trace.h"
#include "shell/wav_export.h"
#include "synth/build_constants.h"

namespace {
inline constexpr int32_t VERTICAL_SCALE_MIN = 1;
inline constexpr int32_t VERTICAL_SCALE_MAX = 10;

void setPaused(bool paused) {
    shell.paused.store(paused, std::memory_order_release);
    traceState(paused ? "paused" : "playing");
}
}  // namespace

void waitForTick() {
    if (shell.tickPending.load(std::memory_order_acquire)) return;
    const uint64_t frequency = platformCounterFrequency();
    const uint64_t framesPerSecond = static_cast<uint64_t>(shell.framesPerSecond > 0 ? shell.framesPerSecond : 1);
    // A frame and TICK_OVERDUE_MS in counter ticks, each rounded down.
    const uint64_t overdue = frequency / framesPerSecond + frequency / 1000 * TICK_OVERDUE_MS;
    const uint64_t start = platformCounter();
    while (!shell.tickPending.load(std::memory_order_acquire)) {
        platformSleepMilliseconds(1);
        if (platformCounter() - start > overdue) pumpOneEvent();
    }
}

void playbackKeys(const KeyboardState& polled) {
    if (!polled.foreground) return;
    // Each key is read at its own step: the keys after S are read again
    // once the export dialog has returned.
    KeyboardState keys = polled;

    // Space and Enter share one latch: a press toggles once, however long it
    // is held and whichever of the two keys joins in.
    if (isDown(keys, Key::space) || enterDown(keys)) {
        if (!shell.keyHold.pauseLatch) setPaused(!shell.paused.load(std::memory_order_relaxed));
        shell.keyHold.pauseLatch = true;
    } else {
        shell.keyHold.pauseLatch = false;
    }

    const bool ctrl = ctrlDown(keys);
    const bool shift = shiftDown(keys);

    if (isDown(keys, Key::s) || isDown(keys, Key::insert)) {
        exportWav();
        keys = platformPollKeyboard();
    }

    // Seeks wrap as 32-bit two's complement, without bounds: positions
    // outside the song play silence.
    const int32_t step = seekStep(ctrl, shift);
    if (repeatFires(shell.keyHold.left, isDown(keys, Key::left)))
        shell.playFrame.fetch_sub(step, std::memory_order_relaxed);
    if (repeatFires(shell.keyHold.right, isDown(keys, Key::right)))
        shell.playFrame.fetch_add(step, std::memory_order_relaxed);

    if (isDown(keys, Key::q) || isDown(keys, Key::home)) {
        const bool wasPlaying = !shell.paused.load(std::memory_order_relaxed);
        shell.paused.store(true, std::memory_order_release);
        shell.playFrame.store(-shell.framesPerSecond, std::memory_order_relaxed);
        if (wasPlaying) traceState("paused");
    }

    if (repeatFires(shell.keyHold.scaleDown, isDown(keys, Key::o) || isDown(keys, Key::pageDown)) &&
        shell.verticalScale > VERTICAL_SCALE_MIN)
        shell.verticalScale -= 1;
    if (repeatFires(shell.keyHold.scaleUp, isDown(keys, Key::p) || isDown(keys, Key::pageUp)) &&
        shell.verticalScale < VERTICAL_SCALE_MAX)
        shell.verticalScale += 1;

    applyLanguageKeys(keys);
}

void playbackPass() {
    waitForTick();
    pumpOneEvent();
    noteSoundDevice();
    measureImageRate();
    traceRates(shell.imageRate.load(std::memory_order_relaxed),
               shell.audioRate.load(std::memory_order_relaxed));
    {
        // The picture shows the state from before this pass's keys.
        std::lock_guard<std::mutex> drawing(shell.drawLock);
        drawMainView(shell.playFrame.load(std::memory_order_relaxed), STEPS_PER_OCTAVE, shellFrameRate());
        presentFrame();
    }
    playbackKeys(platformPollKeyboard());
    // A tick that came during the pass is absorbed here: no backlog.
    shell.tickPending.store(false, std::memory_order_release);
}

void beginPlayback() {
    platformForgetKeyPresses();
}

void runPlaybackLoop() {
    beginPlayback();
    for (;;) playbackPass();
}
