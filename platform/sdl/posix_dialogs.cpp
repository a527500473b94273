// File dialogs through a dialog program: zenity, or kdialog when zenity is
// not installed. The program is started with posix_spawnp and an argument
// vector (never through a shell, so no file name or filter is ever parsed
// as a command); its answer is read from a pipe on its standard output.
//
// Main thread only. While the dialog is up the window keeps being served, so
// the pictures the audio thread hands over (the loading screen) keep showing
// and closing the window ends the dialog.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/sdl_internal.h"

extern char** environ;

namespace {

constexpr uint32_t DIALOG_POLL_MS = 5;

enum class SpawnResult { started, notFound, failed };

struct RunningDialog {
    pid_t pid = -1;
    int output = -1;  // read end of the child's standard output
};

// A GTK pattern for a "*.ext" pattern that matches the extension in any
// case, as the dialogs of other systems do; "*.*" means every file.
std::string zenityPattern(const std::string& pattern) {
    if (pattern == "*.*") return "*";
    std::string result;
    for (char c : pattern) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            result += '[';
            result += static_cast<char>(std::tolower(u));
            result += static_cast<char>(std::toupper(u));
            result += ']';
        } else {
            result += c;
        }
    }
    return result;
}

std::vector<std::string> zenityArguments(const FileDialogRequest& request, bool hasParent,
                                         unsigned long parent) {
    std::vector<std::string> args = {"zenity", "--file-selection", "--modal"};
    args.push_back(request.save ? "--title=Save As" : "--title=Open");
    if (request.save) args.push_back("--save");  // no --confirm-overwrite: replace silently
    if (hasParent) args.push_back("--attach=" + std::to_string(parent));
    for (uint32_t k = 0; k < request.filterCount; ++k)
        args.push_back(std::string("--file-filter=") + request.filters[k].name + " | " +
                       zenityPattern(request.filters[k].pattern));
    return args;
}

std::vector<std::string> kdialogArguments(const FileDialogRequest& request, bool hasParent,
                                          unsigned long parent) {
    std::vector<std::string> args = {"kdialog"};
    if (hasParent) {
        args.push_back("--attach");
        args.push_back(std::to_string(parent));
    }
    args.push_back(request.save ? "--getsavefilename" : "--getopenfilename");
    args.push_back(".");
    std::string filters;
    for (uint32_t k = 0; k < request.filterCount; ++k) {
        if (k > 0) filters += '|';
        const std::string pattern = request.filters[k].pattern;
        filters += std::string(request.filters[k].name) + " (" + (pattern == "*.*" ? "*" : pattern) + ")";
    }
    args.push_back(filters);
    return args;
}

SpawnResult spawnDialog(const std::vector<std::string>& args, RunningDialog& dialog) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return SpawnResult::failed;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    // The dialog's complaints (toolkit warnings) are not the program's output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (result != 0) {
        close(pipeEnds[0]);
        return result == ENOENT ? SpawnResult::notFound : SpawnResult::failed;
    }
    fcntl(pipeEnds[0], F_SETFL, fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
    dialog.pid = pid;
    dialog.output = pipeEnds[0];
    return SpawnResult::started;
}

// Moves whatever the dialog has written so far into `answer`.
void readAvailable(int fd, std::string& answer) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            answer.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return;  // end of output, or nothing more for now
    }
}

// Waits for the dialog to end while serving the window. Returns false when
// the window was closed meanwhile (the dialog is then ended too).
bool waitForDialog(RunningDialog& dialog, std::string& answer, int& status) {
    for (;;) {
        readAvailable(dialog.output, answer);
        const pid_t done = waitpid(dialog.pid, &status, WNOHANG);
        if (done == dialog.pid || (done < 0 && errno != EINTR)) {
            readAvailable(dialog.output, answer);
            close(dialog.output);
            if (done < 0) status = -1;
            return true;
        }
        if (sdlServeWindow()) {
            kill(dialog.pid, SIGTERM);
            while (waitpid(dialog.pid, &status, 0) < 0 && errno == EINTR) {
            }
            close(dialog.output);
            return false;
        }
        platformSleepMilliseconds(DIALOG_POLL_MS);
    }
}

// Adds ".ext" to a name whose last component has no extension.
void addDefaultExtension(std::string& path, const char* extension) {
    if (extension == nullptr || extension[0] == '\0') return;
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.find('.') != std::string::npos) return;
    path += '.';
    path += extension;
}

}  // namespace

DialogOutcome platformFileDialog(const FileDialogRequest& request, std::string& chosenPath) {
    unsigned long parent = 0;
    const bool hasParent = sdlNativeWindowId(&parent);
    RunningDialog dialog;
    SpawnResult spawned = spawnDialog(zenityArguments(request, hasParent, parent), dialog);
    if (spawned == SpawnResult::notFound)
        spawned = spawnDialog(kdialogArguments(request, hasParent, parent), dialog);
    if (spawned == SpawnResult::notFound) return DialogOutcome::unavailable;
    if (spawned == SpawnResult::failed) return DialogOutcome::cancelled;

    std::string answer;
    int status = 0;
    if (!waitForDialog(dialog, answer, status)) return DialogOutcome::quit;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return DialogOutcome::cancelled;
    // The answer is the name followed by one line end; the name itself is
    // kept whole, whatever its length.
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    if (answer.empty()) return DialogOutcome::cancelled;
    if (request.save) addDefaultExtension(answer, request.defaultExtension);
    chosenPath = answer;
    return DialogOutcome::chosen;
}
