// The program-wide ShellState and the present step built on the platform.
// Either thread for presentFrame (with the drawing lock held); the rest on
// the main thread.
#include "shell/shell_state.h"

#include "display/frame_buffer.h"
#include "platform/platform.h"

ShellState shell;

void applyFrameRate(int32_t framesPerSecond) {
    const FrameRate rate = frameRateFor(framesPerSecond);
    shell.framesPerSecond = rate.framesPerSecond;
    shell.samplesPerFrame = rate.samplesPerFrame;
    shell.decayPerFrame = rate.decayPerFrame;
}

void resetShellState() {
    shell.framesPerSecond = 60;
    shell.samplesPerFrame = 800;
    shell.decayPerFrame = 0.9375f;
    shell.tickPending.store(false);
    shell.paused.store(true);
    shell.loadingPhase.store(1);
    shell.playFrame.store(0);
    shell.progressCount.store(0);
    shell.fileSize.store(0);
    shell.notesProcessed.store(0);
    shell.verticalScale = 5;
    shell.audioRate.store(0);
    shell.imageRate.store(0);
    shell.pacing = PacingState{};
    shell.keyHold = KeyHoldState{};
    shell.hooks = ShellHooks{};
}

void presentFrame() { platformPresentPixels(frameBuffer.pixels.data()); }
