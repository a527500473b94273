// What ends the process or this run of it: the main thread's window step,
// which ends the process when the window is closed and starts the program
// afresh when a file is dropped onto it, the new start itself, and the end.
// The shell's own stages call them directly; the folders below the shell
// never include this header and reach the window step only through
// shell.hooks.pumpOneEvent (pumpOnTick), which the program driver installs.
//
// A dropped file is played as if the player had been started with it: a new
// start of the program (platformStartAfresh), whatever stage this run is in
// (the chooser, the loading, playback). The stages of a run never repeat
// within one process, and the audio device thread runs until the process
// ends, so the new start is a fresh process image rather than this one
// going back to its chooser: nothing is torn down while the sound thread can
// still use it.
//
// Main thread for pumpOneEvent and startAfreshWith; endProcess from any
// thread.
#pragma once

#include <string>

// Takes one window event and dispatches it; a quit ends the process with
// status 0, a dropped file starts the program afresh with it. Returns at
// once when no event is queued.
void pumpOneEvent();

// Starts the program afresh with `songPath` as its only argument, after
// flushing the standard streams; traces "dropped". A name that is not a
// regular file is ignored (traced "drop ignored"). Returns only when the
// name was ignored or the new start could not be made (then with one line
// on stderr); this run then goes on as it was.
void startAfreshWith(const std::string& songPath);

// Ends the process with `status` after flushing the standard streams, without
// running destructors of program-wide state (the audio thread may still be
// using it).
[[noreturn]] void endProcess(int status);
