// What the player says about its sound device, on stderr: one line when the
// sound goes (the audio device thread gave its device up, or none could be
// opened at the start) and one when it is back (a device opened again),
// whatever the stage; nothing while it stays gone, however often the thread
// tries to open it. The lines are in SOUND_GONE_TEXT and the others below,
// after the program's name and ": ". With QUILVANE_TRACE=1 a change after
// the start is also traced, as "sound device lost" and "sound device open".
//
// Main thread only. The device thread publishes the device it has open
// (audioDevice.handle, 0 for none); the main thread reads it at every tick
// while the song loads and at every playback pass, so a line comes within a
// frame of the change (a device that stands still holds the ticks back, but
// such a device is not lost).
#pragma once

#include <cstdint>

inline constexpr const char* SOUND_NONE_AT_START_TEXT =
    "no sound device could be opened; playing silently until one can";
inline constexpr const char* SOUND_GONE_TEXT =
    "the sound device is gone; playing on silently until it is back";
inline constexpr const char* SOUND_BACK_TEXT = "the sound device is open; playing with sound";

// Right after the audio device has started: says so when no device could be
// opened, and from then on follows the device.
void beginSoundNotices();

// Compares the device open now with the one last told of, and prints and
// traces a change. Does nothing before beginSoundNotices.
void noteSoundDevice();

// Forgets what was told and stops following the device (the one reset).
void resetSoundNotices();
