// Child processes over POSIX: posix_spawnp with an argument vector, one
// pipe made with pipe2, waitpid. The broken-pipe signal is ignored while an
// input pipe to a child is open (a counted, process-wide setting under a
// lock), so that a child that stops reading shows as a failed write.
//
// Bulk input (the video's pictures, gigabytes of them) is best lent: on
// Linux vmsplice puts the pages of this program's buffer into the pipe
// instead of copying them, so the only copy is the child's own read (a
// copying write into a pipe allocates, fills and frees every page on its
// way through). What the child has read is the bytes handed over less those
// still in the pipe (FIONREAD).
//
// Each child is used by one thread at a time (the players' main thread for
// the dialogs, the renderer's main thread for ffmpeg).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/child_process.h"
#include "platform/stop_requests.h"

extern char** environ;

namespace {

// A picture of the video is 2 to 3 MB. With a 1 MiB pipe (the usual limit
// for an unprivileged process) it passes in a few large pieces instead of
// dozens of 64 KiB ones.
constexpr int INPUT_PIPE_BYTES = 1 << 20;

// How long platformChildHasRead sleeps between two looks at the pipe.
constexpr long READ_WAIT_NANOSECONDS = 100 * 1000;

std::mutex brokenPipeLock;
int inputPipesOpen = 0;
struct sigaction brokenPipeBefore;

void ignoreBrokenPipe() {
    std::lock_guard<std::mutex> hold(brokenPipeLock);
    if (inputPipesOpen++ > 0) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &brokenPipeBefore);
}

void restoreBrokenPipe() {
    std::lock_guard<std::mutex> hold(brokenPipeLock);
    if (inputPipesOpen == 0 || --inputPipesOpen > 0) return;
    sigaction(SIGPIPE, &brokenPipeBefore, nullptr);
}

ChildEnd endOf(int status) {
    ChildEnd end;
    if (WIFSIGNALED(status)) {
        end.state = ChildState::signalled;
        end.code = WTERMSIG(status);
    } else {
        end.state = ChildState::exited;
        end.code = WEXITSTATUS(status);
    }
    return end;
}

}  // namespace

ChildStart platformStartChild(const std::vector<std::string>& arguments, ChildPipe pipe,
                              ChildProcess& child, int& error) {
    child = ChildProcess{};
    if (arguments.empty()) {
        error = EINVAL;
        return ChildStart::failed;
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // Both ends close on exec: the child gets its end only as the standard
    // stream (dup2 clears the flag there) and never holds ours, so it sees
    // the end of its input when this program closes its end.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        error = errno;
        return ChildStart::failed;
    }
    const bool toInput = pipe == ChildPipe::toInput;
    const int childEnd = toInput ? ends[0] : ends[1];
    const int ourEnd = toInput ? ends[1] : ends[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, toInput ? STDIN_FILENO : STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, toInput ? STDOUT_FILENO : STDERR_FILENO,
                                     "/dev/null", O_WRONLY, 0);

    // Whatever this program ignores or catches (the broken pipe, the stop
    // requests it holds), the child starts with the default actions and no
    // signal blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const int result = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(childEnd);
    if (result != 0) {
        close(ourEnd);
        error = result;
        return result == ENOENT ? ChildStart::notFound : ChildStart::failed;
    }
    if (toInput) {
        ignoreBrokenPipe();
#ifdef F_SETPIPE_SZ
        fcntl(ourEnd, F_SETPIPE_SZ, INPUT_PIPE_BYTES);  // a refusal only costs speed
#endif
    } else {
        fcntl(ourEnd, F_SETFL, fcntl(ourEnd, F_GETFL) | O_NONBLOCK);
    }
    child.process = pid;
    child.pipe = ourEnd;
    child.direction = pipe;
    return ChildStart::started;
}

bool platformFindProgram(const char* name) {
    std::string path;
    if (const char* value = std::getenv("PATH")) {
        path = value;
    } else {
        const size_t length = confstr(_CS_PATH, nullptr, 0);
        path.resize(length);
        if (length > 0) confstr(_CS_PATH, path.data(), length);
        path.resize(std::strlen(path.c_str()));
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string directory = end == start ? "." : path.substr(start, end - start);
        const std::string candidate = directory + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

namespace {

// What write or vmsplice returned, as a PipeWrite; counts what went in.
PipeWrite pipeWriteOf(ChildProcess& child, ssize_t result, size_t& written) {
    if (result > 0) {
        written = static_cast<size_t>(result);
        child.handedOver += written;
        return PipeWrite::wrote;
    }
    if (result < 0 && errno == EINTR) return PipeWrite::interrupted;
    if (result < 0 && errno == EPIPE) return PipeWrite::readerGone;
    return PipeWrite::failed;
}

}  // namespace

PipeWrite platformWriteToChild(ChildProcess& child, const uint8_t* bytes, size_t byteCount,
                               size_t& written) {
    written = 0;
    if (byteCount == 0) return PipeWrite::wrote;
    return pipeWriteOf(child, write(static_cast<int>(child.pipe), bytes, byteCount), written);
}

PipeWrite platformLendToChild(ChildProcess& child, const uint8_t* bytes, size_t byteCount,
                              size_t& lent) {
    lent = 0;
    if (byteCount == 0) return PipeWrite::wrote;
#ifdef __linux__
    // vmsplice only reads the pages; the cast drops a const it never uses.
    iovec piece{const_cast<uint8_t*>(bytes), byteCount};
    const ssize_t result = vmsplice(static_cast<int>(child.pipe), &piece, 1, 0);
#else
    const ssize_t result = write(static_cast<int>(child.pipe), bytes, byteCount);
#endif
    return pipeWriteOf(child, result, lent);
}

uint64_t platformChildHasRead(ChildProcess& child, uint64_t atLeast) {
    const int end = static_cast<int>(child.pipe);
    for (;;) {
        // A pipe whose reader has closed it reports an error on its write
        // end, and whatever it still holds is never read.
        pollfd look{end, POLLOUT, 0};
        if (end < 0 || (poll(&look, 1, 0) == 1 && (look.revents & POLLERR) != 0))
            return child.handedOver;
        int unread = 0;
        if (ioctl(end, FIONREAD, &unread) != 0) unread = 0;  // cannot fail on an open pipe
        const uint64_t done = child.handedOver - static_cast<uint64_t>(unread);
        if (done >= atLeast || unread == 0 || platformStopRequest() != 0) return done;
        const timespec pause{0, READ_WAIT_NANOSECONDS};
        nanosleep(&pause, nullptr);
    }
}

void platformReadFromChild(ChildProcess& child, std::string& output) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(static_cast<int>(child.pipe), buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return;  // end of output, or nothing more for now
    }
}

void platformClosePipe(ChildProcess& child) {
    if (child.pipe < 0) return;
    close(static_cast<int>(child.pipe));
    child.pipe = -1;
    if (child.direction == ChildPipe::toInput) restoreBrokenPipe();
}

ChildEnd platformPollChild(ChildProcess& child) {
    if (child.process < 0) return {ChildState::lost, 0};
    int status = 0;
    const pid_t done = waitpid(static_cast<pid_t>(child.process), &status, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR)) return {ChildState::running, 0};
    child.process = -1;
    if (done < 0) return {ChildState::lost, 0};
    return endOf(status);
}

ChildEnd platformWaitChild(ChildProcess& child) {
    if (child.process < 0) return {ChildState::lost, 0};
    int status = 0;
    pid_t done;
    do {
        done = waitpid(static_cast<pid_t>(child.process), &status, 0);
    } while (done < 0 && errno == EINTR);
    child.process = -1;
    if (done < 0) return {ChildState::lost, 0};
    return endOf(status);
}

void platformStopChild(const ChildProcess& child) {
    if (child.process > 0) kill(static_cast<pid_t>(child.process), SIGTERM);
}
