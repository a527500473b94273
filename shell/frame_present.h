// Showing the frame buffer in the window, and the lock that keeps its two
// possible drawers apart.
//
// While a song loads, the audio thread draws the loading screens and
// presents them; before (chooser) and after (playback) only the main thread
// draws. Whoever draws holds frameDrawMutex around drawing and presenting, so
// the last loading screen and the first playback picture never overlap.
#pragma once

#include <mutex>

extern std::mutex frameDrawMutex;

// Copies the whole frame buffer to the window's client area. Call with
// frameDrawMutex held; any thread.
void presentFrame();
