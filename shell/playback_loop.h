// The playback loop: after loading, the main thread answers every tick of
// the audio callback with one pass that takes one window event, measures the
// image rate, draws and shows the main view for the current playFrame, and
// polls the keyboard.
//
// Main thread only. It changes what the callback plays next (playFrame, by
// atomic read-modify-writes and stores) and whether it plays (paused); the
// picture is drawn under shell.drawLock, which the last loading screen may
// still hold when the loop starts.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Applies one pass's keys, in order: Space/Enter (one latch), Ctrl and
// Shift, S/Insert (export), Left, Right, Q/Home, O/Page Down, P/Page Up and
// the language keys. Does nothing when the window is not in the foreground.
// After an export the keyboard is polled again for the keys that follow S
// (the dialog took time and keys); Ctrl and Shift stay as read before it.
void playbackKeys(const KeyboardState& keys);

// A tick later than a frame and this is overdue: the wait serves the window.
inline constexpr uint64_t TICK_OVERDUE_MS = 50;

// Waits for the callback's next tick, polling with 1 ms sleeps. While a tick
// is overdue (the sound device stands still: it starts late, or it stalls
// and has not yet said it is lost) the wait takes a window event at every
// poll, so that the window can always be closed; ticks that come on time
// leave the window to the pass's one event.
void waitForTick();

// One pass: waits for a tick (waitForTick), pumps one event, says what
// changed of the sound device (noteSoundDevice), measures the image rate,
// draws and presents the main view, applies the keys and clears the tick.
void playbackPass();

// The start of playback: forgets the key presses made before it (a tap of
// Space or S while the song loaded must not act once it has loaded); a key
// still held at the first pass counts as down there.
void beginPlayback();

// beginPlayback, then passes until the process ends.
[[noreturn]] void runPlaybackLoop();
