// The one reset of every program-wide record, and the player's hooks.
// Main thread only.
#include "shell/program_state.h"

#include "display/frame_buffer.h"
#include "display/string_sets.h"
#include "midi/song_info.h"
#include "shell/loading_screens.h"
#include "shell/pacing.h"
#include "shell/process_end.h"
#include "shell/shell_state.h"
#include "shell/sound_notice.h"
#include "synth/frame_grid.h"
#include "synth/synthesizer.h"

namespace {
// The loaders' window step: the sound device's lines first, then one event.
void pumpLoadingEvent() {
    noteSoundDevice();
    pumpOneEvent();
}
}  // namespace

void resetProgramState() {
    resetShellState();
    resetSoundNotices();
    song = SongInfo{};
    resetFrameGrid();
    songSamples.clear();
    frameBuffer = FrameBuffer{};  // a fresh record: the text top back at 16
    initFrameBuffer();
    currentStringSet = &englishTexts;
}

void installPlayerHooks() {
    shell.hooks.measureAudioRate = measureAudioRate;
    shell.hooks.drawLoadingScreen = drawLoadingScreen;
    shell.hooks.pumpOneEvent = pumpLoadingEvent;
}
