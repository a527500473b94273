// The program's state records as a whole: the one reset that puts every
// program-wide record back to its start-up state, and the hooks through which
// the lower folders reach the shell.
//
// The records: `shell` (ShellState: rates, pacing, key-hold counts, the
// drawing lock, the hooks), `song` (what loading leaves besides the grid),
// `frameGrid`, `songSamples`, `frameBuffer` and `currentStringSet`, and what
// the sound device's lines have told (shell/sound_notice.h). The
// tables (`phaseIncrement`, `intensityTable`) and the sound device record are
// filled once at start-up and need no reset.
//
// Main thread only, and never while the audio thread runs (tests and tools).
#pragma once

// Every program-wide record back to its start-up state: shell fields and
// hooks, song info, an empty grid with the default growth limit, no samples,
// a black frame buffer of the window's size with the text top at 16, the
// English texts, and no sound device followed.
void resetProgramState();

// Installs the player's hooks into shell.hooks: the audio rate meter and the
// loading screens, which the audio callback calls from the audio thread, and
// the window's event pump, which the loaders' pumpOnTick calls on the main
// thread (with the sound device's lines, noteSoundDevice, before the event).
// Called by the driver before the audio device starts.
void installPlayerHooks();
