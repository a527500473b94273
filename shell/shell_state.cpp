// The program-wide ShellState and the present step built on the platform.
// Either thread for presentFrame (with the drawing lock held); the rest on
// the main thread.
#include "shell/shell_state.h"

#include <memory>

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
    // The atomics and the lock cannot be assigned, so the record is rebuilt
    // in place: every field takes its initialiser, also one added later. No
    // other thread may use it meanwhile, and the lock must not be held.
    std::destroy_at(&shell);
    std::construct_at(&shell);
}

void presentFrame() { platformPresentPixels(frameBuffer.pixels.data()); }
