// File dialogs through a dialog program: zenity, or kdialog when zenity is
// not installed. The program is started as a child process with an argument
// vector (platform/child_process.h: never through a shell, so no file name
// or filter is ever parsed as a command); its answer is read from a pipe on
// its standard output.
//
// Main thread only. While the dialog is up the window keeps being served, so
// the pictures the audio thread hands over (the loading screen) keep showing
// and closing the window ends the dialog. A failure message is left to
// standard error (the last function here).
#include <cctype>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_internal.h"

namespace {

constexpr uint32_t DIALOG_POLL_MS = 5;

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

// Waits for the dialog to end while serving the window. Returns false when
// the window was closed meanwhile (the dialog is then ended too).
bool waitForDialog(ChildProcess& dialog, std::string& answer, ChildEnd& end) {
    for (;;) {
        platformReadFromChild(dialog, answer);
        end = platformPollChild(dialog);
        if (end.state != ChildState::running) {
            platformReadFromChild(dialog, answer);
            platformClosePipe(dialog);
            return true;
        }
        if (sdlServeWindow()) {
            platformStopChild(dialog);
            platformWaitChild(dialog);
            platformClosePipe(dialog);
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
    ChildProcess dialog;
    int error = 0;
    ChildStart started = platformStartChild(zenityArguments(request, hasParent, parent),
                                            ChildPipe::fromOutput, dialog, error);
    if (started == ChildStart::notFound)
        started = platformStartChild(kdialogArguments(request, hasParent, parent),
                                     ChildPipe::fromOutput, dialog, error);
    if (started == ChildStart::notFound) return DialogOutcome::unavailable;
    if (started == ChildStart::failed) return DialogOutcome::cancelled;

    std::string answer;
    ChildEnd end;
    if (!waitForDialog(dialog, answer, end)) return DialogOutcome::quit;
    if (end.state != ChildState::exited || end.code != 0) return DialogOutcome::cancelled;
    // The answer is the name followed by one line end; the name itself is
    // kept whole, whatever its length.
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    if (answer.empty()) return DialogOutcome::cancelled;
    if (request.save) addDefaultExtension(answer, request.defaultExtension);
    chosenPath = answer;
    return DialogOutcome::chosen;
}

// A failure is said on standard error, which a terminal shows and a desktop
// launcher keeps in the session's log; no box is put in the way of a
// scripted run.
void platformShowFailure(const char*, const char*) {}
