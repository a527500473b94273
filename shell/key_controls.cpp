// The repeat rule, the seek steps and the language keys shared by the rate
// chooser and the playback loop. Main thread only.
#include "shell/key_controls.h"

#include "display/string_sets.h"

bool repeatFires(int32_t& holdCount, bool down) {
    if (!down) {
        holdCount = 0;
        return false;
    }
    const bool fires = holdCount == 0 || holdCount == REPEAT_HOLD_PASSES;
    if (holdCount < REPEAT_HOLD_PASSES) holdCount += 1;
    return fires;
}

int32_t seekStep(bool ctrl, bool shift) {
    if (ctrl && shift) return SEEK_STEP_CTRL_SHIFT;
    if (ctrl) return SEEK_STEP_CTRL;
    if (shift) return SEEK_STEP_SHIFT;
    return SEEK_STEP_PLAIN;
}

void applyLanguageKeys(const KeyboardState& keys) {
    if (isDown(keys, Key::d)) currentStringSet = &drummerTexts;
    if (isDown(keys, Key::e)) currentStringSet = &englishTexts;
    if (isDown(keys, Key::f)) currentStringSet = &filipinoTexts;
    if (isDown(keys, Key::g)) currentStringSet = &spanishTexts;
    if (isDown(keys, Key::r)) currentStringSet = &russianTexts;
}
