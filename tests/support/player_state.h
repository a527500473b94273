// Helpers shared by the shell and audio tests: a known state of everything
// the chooser, the playback loop and the callback touch, and keyboard
// records built from a list of keys.
//
// Test thread only; the headless platform's script stands in for the window,
// the keyboard, the dialogs and the counter.
#pragma once

#include <initializer_list>

#include "display/frame_buffer.h"
#include "display/string_sets.h"
#include "platform/headless/scripted_platform.h"
#include "shell/key_controls.h"
#include "shell/pacing.h"
#include "shell/shell_state.h"
#include "tests/support/program_state.h"

// The one reset, the player's hooks installed as the driver installs them
// (the callback measures the audio rate and draws the loading screens), then
// a counter that steps on every reading so that the chooser's busy-waiting
// pacing ends quickly, and timing started on it.
inline void resetPlayerState() {
    resetTestState();
    installPlayerHooks();
    scriptedPlatform.scriptedCounter = true;
    scriptedPlatform.counterFrequency = 6000;  // pacePeriod 100 ticks
    scriptedPlatform.counterValue = 1000000;
    scriptedPlatform.counterStep = 10;
    initTiming();
}

// The window in the foreground with exactly `keys` down.
inline void holdKeys(std::initializer_list<Key> keys) { scriptedPlatform.keyboard = focusedKeys(keys); }

// The window in the background, with `keys` down all the same.
inline void holdKeysUnfocused(std::initializer_list<Key> keys) {
    scriptedPlatform.keyboard = focusedKeys(keys);
    scriptedPlatform.keyboard.foreground = false;
}
