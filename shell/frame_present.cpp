// presentFrame and the drawing lock. Either thread, with the lock held.
#include "shell/frame_present.h"

#include "display/frame_buffer.h"
#include "platform/platform.h"

std::mutex frameDrawMutex;

void presentFrame() { platformPresentPixels(frameBuffer.pixels.data()); }
