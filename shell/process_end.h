// What ends the process: the main thread's window step, which ends it when
// the window is closed, and the end itself. The shell's own stages call them
// directly; the folders below the shell never include this header and reach
// the window step only through shell.hooks.pumpOneEvent (pumpOnTick), which
// the program driver installs.
//
// Main thread for pumpOneEvent; endProcess from any thread.
#pragma once

// Takes one window event and dispatches it; a quit ends the process with
// status 0. Returns at once when no event is queued.
void pumpOneEvent();

// Ends the process with `status` after flushing the standard streams, without
// running destructors of program-wide state (the audio thread may still be
// using it).
[[noreturn]] void endProcess(int status);
