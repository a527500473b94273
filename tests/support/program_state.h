// The one reset every test starts from: all program-wide records back to
// their start-up state (the same reset the tools use), the headless
// platform's script back to its defaults with the window made as the player
// makes it, the frame rate applied, and the start-up tables filled (they
// never change once filled). Test thread only.
#pragma once

#include <cstdint>

#include "display/intensity_table.h"
#include "platform/headless/scripted_platform.h"
#include "shell/player_driver.h"
#include "shell/program_state.h"
#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "synth/oscillator_table.h"

inline void resetTestState(int32_t framesPerSecond = 60) {
    resetProgramState();
    resetScriptedPlatform();
    platformCreateWindow(WINDOW_TITLE, FRAME_WIDTH, FRAME_HEIGHT);
    applyFrameRate(framesPerSecond);
    static const bool tablesFilled = [] {
        fillPhaseIncrementTable();
        buildIntensityTable();
        return true;
    }();
    (void)tablesFilled;
}
