// The platform fence: every operation the program needs from the operating
// system, the window system and the sound device, as free functions.
//
// Two implementations exist. platform/sdl/ runs the real player over SDL2 and
// POSIX; platform/headless/ is a scripted stand-in used by the offline
// renderer and by the tests (no window, no sound card, keys and clock driven
// by the test). Nothing outside platform/ includes SDL.
#pragma once

#include <cstdint>

// ---- Events ---------------------------------------------------------------
// Takes at most one event from the window's queue and handles it; returns at
// once when none is queued. Returns true when the platform reports that the
// program is to quit (window closed, quit request).
bool platformPumpOneEvent();

// ---- Counter and sleep ----------------------------------------------------
uint64_t platformCounterFrequency();  // counter ticks per second
uint64_t platformCounter();           // monotonic counter reading
void platformSleepMilliseconds(uint32_t milliseconds);
