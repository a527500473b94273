// The player's entry and the order of a run: window and frame buffer,
// timing, tables, the rate chooser, the audio device, the MIDI file, the two
// loading phases and the playback loop, which never returns.
//
// Main thread. Once the audio device thread runs, the process only ever ends
// through endProcess, which leaves every program-wide record in place for the
// thread that may still be calling the playback callback.
//
// Exit statuses: 0 window closed or quit, no file chosen, or the file cannot
// be opened; -1 (255) no window; 1 the audio device thread cannot be
// started; the status byte (241..254) after a one-second wait when the song
// has an unsupported MIDI status byte; 2 when it has a data byte before any
// status byte, kept changing while it was read, or is no MIDI file at all.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char* WINDOW_TITLE = "Quilvane 1.10.0 Beta Preview";

// Exit status of a load abandoned on a data byte that came before any status
// byte: a failure must not look like success.
inline constexpr int EXIT_DATA_BEFORE_STATUS = 2;
// The status when the song file kept changing or failing while it was read.
inline constexpr int EXIT_UNREADABLE_SONG = 2;
// The status for a file with neither a header chunk nor a track chunk.
inline constexpr int EXIT_NOT_MIDI = 2;
inline constexpr int ABANDONED_LOAD_WAIT_MS = 1000;

// The song's file name: the single command-line argument as given (never cut
// short), or the open dialog's answer. Returns false when the dialog is
// cancelled, fails or cannot be shown (then one line on stderr says that the
// song can be given as an argument); a window closed meanwhile ends the
// process with status 0.
bool obtainSongPath(int argc, char** argv, std::string& path);

// Waits `milliseconds` of the platform counter while the window goes on
// being served, one event per audio tick, so that the pictures the audio
// thread hands over (the last loading screen of a refused song) still reach
// the window.
void waitServingWindow(uint32_t milliseconds);

// The whole run; returns only on start-up failures, with the exit status.
int runPlayer(int argc, char** argv);
