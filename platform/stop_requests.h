// Stop requests from outside the program, held while it writes files, so
// that an interrupted run can remove what it had only partly written.
//
// While held, a request to stop (SIGINT from Ctrl+C, SIGTERM, SIGHUP when the
// terminal goes away; on Windows the console's Ctrl+C, Ctrl+Break and close
// events) no longer ends the process: it is recorded, a blocking write or
// wait that it interrupts returns early, and the program reads it with
// platformStopRequest at its next check, cleans up and ends by itself. A
// second request while the first is pending ends the process at once, as
// without the hold (a program stuck in a write that never returns can still
// be stopped). A signal that was ignored when the hold began (nohup) stays
// ignored. Released, the actions that were in place before come back.
//
// Implemented in platform/posix/ with sigaction (no SA_RESTART, so an
// interrupted write returns); a Windows build does the same with
// SetConsoleCtrlHandler. Hold and release on the main thread; the request is
// an atomic that any thread may read.
#pragma once

// Starts holding stop requests and forgets any request recorded before.
// Holds nest: only the outermost hold forgets, and only the matching
// outermost release lets requests end the process again.
void platformHoldStopRequests();

// Ends one hold. A request recorded while held stays readable.
void platformReleaseStopRequests();

// The request recorded since the outermost hold began: the number of the
// stop signal (SIGINT 2, SIGTERM 15, SIGHUP 1; a platform without signals
// reports its events by the nearest of these), or 0 when none came.
int platformStopRequest();
