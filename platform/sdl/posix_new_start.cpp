// A new start of the player over POSIX (Linux): the process image is
// replaced by the program's own file, /proc/self/exe, with the song as its
// one argument. exec takes no shell and no search: the song's name reaches
// the new program whole as its argv[1], whatever characters it holds, and
// the players take no options, so a name that starts with '-' is a name.
//
// Why exec rather than running the stages again: the stages of a run never
// repeat within one process, and the audio device thread, which has no stop
// operation, keeps calling the playback callback on the program's state
// until the process ends. Replacing the image ends every thread of this run
// at once and gives the new start a process as fresh as the first one; its
// id stays the same, so whoever waits for the player waits for the new run.
//
// The standard streams are kept (a trace on stderr goes on in the same
// place); every other descriptor is marked close-on-exec first, so that the
// window system's connection, the sound device and any file this run had
// open end with it rather than leak into the new run. (The marks are
// harmless when exec fails: this run then goes on.)
//
// Main thread.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace {

void closeOtherDescriptorsOnExec() {
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) return;
    const int own = dirfd(listing);
    while (const dirent* entry = readdir(listing)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == own) continue;
        const int flags = fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(listing);
}

}  // namespace

void platformStartAfresh(const std::string& songPath) {
    closeOtherDescriptorsOnExec();
    // argv[0] as this run was started with it (glibc keeps it), so that
    // what the new run says about itself reads as before.
    char* const arguments[] = {program_invocation_name, const_cast<char*>(songPath.c_str()), nullptr};
    execv("/proc/self/exe", arguments);
}
