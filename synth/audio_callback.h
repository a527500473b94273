// The playback callback: called by the audio device thread for every chunk
// of sound, one audio frame at a time, from the moment the device starts
// until the process ends.
//
// Audio device thread only. It is the program's clock: every call measures
// the audio rate (shell.hooks.measureAudioRate) and raises shell.tickPending.
// While the song loads it outputs silence and draws and presents the loading
// screen of the phase (shell.hooks.drawLoadingScreen, holding
// shell.drawLock); during playback it converts the frame at
// shell.playFrame from songSamples to signed 16-bit samples and advances
// playFrame by one atomic increment. It keeps no state of its own.
#pragma once

#include <cstdint>

// The AudioSpec callback. `length` is the chunk's size in bytes: two per
// mono 16-bit sample, normally 2 x samplesPerFrame. `userData` is not used.
void audioCallback(void* userData, uint8_t* destination, int32_t length);
