// Child processes: another program started with an argument vector (never
// through a shell, so no argument is ever parsed as a command) and one pipe
// to it, then waited for. Used by the players' file dialogs (zenity, kdialog:
// their answer comes through the pipe) and by the renderer's video export
// (ffmpeg: the pictures go through the pipe).
//
// Implemented in platform/posix/ with posix_spawnp, pipe and waitpid; a
// Windows build does the same with CreateProcess, CreatePipe and
// WaitForSingleObject. Any one thread at a time per child; the program's own
// threads are not involved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the pipe is connected to in the child.
enum class ChildPipe : uint8_t {
    // The child's standard input; the child's standard output goes to the
    // null device and its error output is this program's. While the pipe is
    // open, a write after the child has stopped reading fails (readerGone)
    // instead of ending this program.
    toInput,
    // The child's standard output, read without waiting; its error output
    // goes to the null device (a dialog program's toolkit warnings are not
    // this program's output).
    fromOutput,
};

// One started child. The fields are the platform's own handles; only the
// functions below read them.
struct ChildProcess {
    intptr_t process = -1;  // the running child; -1 once waited for
    intptr_t pipe = -1;     // this program's end of the pipe; -1 once closed
    ChildPipe direction = ChildPipe::toInput;
    uint64_t handedOver = 0;  // bytes written and lent to a toInput child so far
};

enum class ChildStart : uint8_t {
    started,
    notFound,  // arguments[0] is not an executable program on PATH
    failed,    // the pipe or the process could not be made (`error` says why)
};

// Starts the program arguments[0], searched on PATH, with `arguments` as its
// argument vector and the pipe `pipe`. The child starts with every stop
// signal and the broken-pipe signal at their default actions and none
// blocked, whatever this program has done with them (see stop_requests.h).
// On failure `child` is left empty and `error` holds the system's error
// number (errno values: ENOENT for notFound).
ChildStart platformStartChild(const std::vector<std::string>& arguments, ChildPipe pipe,
                              ChildProcess& child, int& error);

// True when `name` is an executable regular file in one of the directories
// of PATH, searched the way platformStartChild searches (an empty entry is
// the current directory; no PATH means the system's default path).
bool platformFindProgram(const char* name);

// ---- The pipe -----------------------------------------------------------------

enum class PipeWrite : uint8_t {
    wrote,        // `written` bytes (at least one) went into the pipe
    interrupted,  // a signal came before any byte was written; nothing was
    readerGone,   // the child has closed its end or ended
    failed,       // another failure (errno says why)
};

// Writes up to `byteCount` bytes to a toInput pipe, waiting while it is full.
// The bytes are copied: the caller may change them as soon as it returns.
PipeWrite platformWriteToChild(ChildProcess& child, const uint8_t* bytes, size_t byteCount,
                               size_t& written);

// Hands up to `byteCount` bytes to a toInput pipe as platformWriteToChild
// does, but without copying them where the system can: on Linux their pages
// are spliced into the pipe, and the child copies them out of this
// program's memory only when it reads them. So the bytes must stay as they
// are until platformChildHasRead counts them. Where the system has no such
// thing (Windows), the same as platformWriteToChild.
PipeWrite platformLendToChild(ChildProcess& child, const uint8_t* bytes, size_t byteCount,
                              size_t& lent);

// How many of the bytes written and lent to a toInput child (handedOver) it
// no longer needs from this program: those it has read, or all of them once
// it can read no more (it has closed its input or ended). When that is less
// than `atLeast` (and the child has bytes still to read), waits in short
// sleeps until it is not, or until a stop request comes (stop_requests.h),
// and returns the count then. Once the pipe is closed nothing more can be
// known, and everything counts as read.
uint64_t platformChildHasRead(ChildProcess& child, uint64_t atLeast);

// Appends to `output` whatever a fromOutput child has written so far,
// without waiting.
void platformReadFromChild(ChildProcess& child, std::string& output);

// Closes this program's end of the pipe (a toInput child then sees the end
// of its input). Does nothing when it is closed already.
void platformClosePipe(ChildProcess& child);

// ---- Ending -------------------------------------------------------------------

enum class ChildState : uint8_t {
    running,
    exited,    // `code` is its exit status
    signalled, // ended by the signal `code` (a platform without signals
               // reports every ending as exited)
    lost,      // it cannot be waited for (no such child any more)
};

struct ChildEnd {
    ChildState state = ChildState::running;
    int code = 0;
};

// Looks whether the child has ended, without waiting; an ended child is
// waited for (its `process` becomes -1) and its end returned.
ChildEnd platformPollChild(ChildProcess& child);

// Waits until the child ends.
ChildEnd platformWaitChild(ChildProcess& child);

// Asks the child to end at once (SIGTERM; TerminateProcess on Windows). It
// must still be waited for.
void platformStopChild(const ChildProcess& child);
