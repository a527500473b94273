// The keyboard rules shared by the rate chooser and the playback loop: the
// repeat rule of held keys, the hold counts and the pause latch, the
// either-of-two modifier keys and the seek steps.
//
// Main thread only. The hold counts (shell.keyHold) live for the whole run:
// the chooser's Down and Up keys use the same counts that the playback loop
// later uses for Left and Right.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "shell/shell_state.h"

inline constexpr int32_t REPEAT_HOLD_PASSES = 8;  // a held key fires again from pass 9 on

// Seek steps in audio frames.
inline constexpr int32_t SEEK_STEP_PLAIN = 1;
inline constexpr int32_t SEEK_STEP_CTRL = 6;
inline constexpr int32_t SEEK_STEP_SHIFT = 60;
inline constexpr int32_t SEEK_STEP_CTRL_SHIFT = 600;

// The repeat rule, applied once per pass to one control: a key that is down
// fires when its hold count is 0 or REPEAT_HOLD_PASSES and then counts up to
// REPEAT_HOLD_PASSES; a key that is up resets the count. A held key thus
// fires at pass 1, not at passes 2 to 8, and at every pass from the 9th on.
bool repeatFires(int32_t& holdCount, bool down);

inline bool ctrlDown(const KeyboardState& keys) {
    return isDown(keys, Key::leftCtrl) || isDown(keys, Key::rightCtrl);
}
inline bool shiftDown(const KeyboardState& keys) {
    return isDown(keys, Key::leftShift) || isDown(keys, Key::rightShift);
}
inline bool enterDown(const KeyboardState& keys) {
    return isDown(keys, Key::enter) || isDown(keys, Key::keypadEnter);
}

// Seek step for the modifier keys held.
int32_t seekStep(bool ctrl, bool shift);

// The language keys, tested in the order D, E, F, G, R; each one that is down
// selects its string set, so the last one tested wins.
void applyLanguageKeys(const KeyboardState& keys);
