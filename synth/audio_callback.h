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
// playFrame by one atomic increment. It keeps no state of its own: the frame
// rate it plays at comes with every call, as the stream's user data.
#pragma once

#include <cstdint>

#include "synth/frame_rate.h"

// The AudioSpec callback. `userData` points to the FrameRate the song was
// synthesized at (its samplesPerFrame places playFrame in songSamples); the
// caller sets it up before the device starts and neither moves nor writes it
// while the device runs. `length` is the chunk's size in bytes: two per mono
// 16-bit sample, normally 2 x samplesPerFrame.
void audioCallback(void* userData, uint8_t* destination, int32_t length);
