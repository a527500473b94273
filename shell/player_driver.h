// The player's entry and the order of a run: window and frame buffer,
// timing, tables, the rate chooser, the audio device, the MIDI file, the two
// loading phases and the playback loop, which never returns.
//
// Main thread. Once the audio device thread runs, the process only ever ends
// through endProcess, which leaves every program-wide record in place for the
// thread that may still be calling the playback callback.
//
// Exit statuses: 0 window closed or quit, or no file chosen (the open dialog
// cancelled); -1 (255) no window; 1 the audio device thread cannot be
// started; 2 at once when the file cannot be opened (a missing name, no
// permission, a directory or a device); after a one-second wait, the status
// byte (241..254) when the song has an unsupported MIDI status byte, and 2
// when it has a data byte before any status byte, kept changing while it was
// read, or is no MIDI file at all. A song that cannot be played (2,
// 241..254) says why on stderr and, on Windows, in a message box
// (song_messages.h words it); a song loaded leniently says what was forgiven
// on stderr, one line a kind.
#pragma once

#include <cstdint>
#include <string>

#include "midi/song_loader.h"
#include "platform/song_file.h"

inline constexpr const char* WINDOW_TITLE = "Quilvane 1.10.0 Beta Preview";

// Exit status of a load abandoned on a data byte that came before any status
// byte: a failure must not look like success.
inline constexpr int EXIT_DATA_BEFORE_STATUS = 2;
// The status when the song file kept changing or failing while it was read.
inline constexpr int EXIT_UNREADABLE_SONG = 2;
// The status for a file with neither a header chunk nor a track chunk.
inline constexpr int EXIT_NOT_MIDI = 2;
// The status when the song cannot be opened: a failure, said at once.
inline constexpr int EXIT_CANNOT_OPEN = 2;
inline constexpr int ABANDONED_LOAD_WAIT_MS = 1000;
// The title of the failure message box on Windows (not the window's title,
// so that the box is never taken for the window).
inline constexpr const char* FAILURE_CAPTION = "Quilvane";

// The song's file name: the single command-line argument as given (never cut
// short), or the open dialog's answer. Returns false when the dialog is
// cancelled, fails or cannot be shown (then one line on stderr says that the
// song can be given as an argument); a window closed meanwhile ends the
// process with status 0.
bool obtainSongPath(int argc, char** argv, std::string& path);

// Opens the song at `path`. Returns 0 when it is open; otherwise says
// "cannot open SONG: REASON" on stderr and in the platform's failure message
// and returns EXIT_CANNOT_OPEN.
int openSongToPlay(const std::string& path, SongFile& file);

// What the player makes of a load. Completed: the damage it forgave on
// stderr, one warning a kind, and 0. Refused: the reason on stderr, the
// one-second wait (waitServingWindow), the same reason in the platform's
// failure message, and the exit status (the status byte, or 2).
int answerLoad(const std::string& path, const LoadResult& loaded);

// Waits `milliseconds` of the platform counter while the window goes on
// being served, one event per audio tick, so that the pictures the audio
// thread hands over (the last loading screen of a refused song) still reach
// the window.
void waitServingWindow(uint32_t milliseconds);

// The whole run; returns only on start-up failures, with the exit status.
int runPlayer(int argc, char** argv);
