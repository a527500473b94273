// The two loading screens, drawn while a song loads.
//
// While loadingPhase is 1 (reading the file, scheduling notes) or 2
// (synthesis) the main thread draws nothing; the audio callback, on the audio
// device thread, draws one of these screens at every call and presents it.
// They are the frame buffer's only drawer during loading.
//
// They read currentStringSet, the shell counters progressCount, fileSize and
// notesProcessed (whole 64-bit atomic loads) and, for the second screen, the
// frame grid's row count, which does not change during synthesis. They write
// only the frame buffer.
#pragma once

#include <cstdint>

// Black screen with the first phase's title, bytes consumed of the file size,
// and the notes deposited so far.
void drawFirstPhaseScreen();

// Black screen with the second phase's title and frames synthesized of the
// grid's rows.
void drawSecondPhaseScreen();

// The screen of loading phase `phase` (1 or 2): the hook the program driver
// installs for the audio callback.
void drawLoadingScreen(uint8_t phase);
