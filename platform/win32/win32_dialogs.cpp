// Dialogs of the Windows player: the system's open and save dialogs
// (GetOpenFileNameA, GetSaveFileNameA) and the failure message box
// (MessageBoxA) over the program's window.
//
// Main thread only. Each dialog runs its own modal loop; meanwhile the window
// keeps showing the pictures the audio thread hands over (on a timer, see
// win32_window.cpp), and closing the window ends the dialog with `quit`.
#include <windows.h>
#include <commdlg.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace {

// Room for any name the dialog can give (the longest path of the ANSI
// calls is far shorter); the name is kept whole.
constexpr DWORD NAME_CHARACTERS = 32768;

// The filter list as the dialogs take it: name, NUL, pattern, NUL, ...,
// and one more NUL at the end.
std::string filterList(const FileDialogRequest& request) {
    std::string list;
    for (uint32_t k = 0; k < request.filterCount; ++k) {
        list += request.filters[k].name;
        list += '\0';
        list += request.filters[k].pattern;
        list += '\0';
    }
    list += '\0';
    return list;
}

}  // namespace

DialogOutcome platformFileDialog(const FileDialogRequest& request, std::string& chosenPath) {
    const std::string filters = filterList(request);
    std::vector<char> name(NAME_CHARACTERS, '\0');  // empty at the start

    OPENFILENAMEA dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = win32Window();
    dialog.lpstrFilter = filters.c_str();
    dialog.nFilterIndex = 1;  // the first filter preselected
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = NAME_CHARACTERS;
    // Added to a name typed without an extension.
    dialog.lpstrDefExt =
        request.defaultExtension != nullptr && request.defaultExtension[0] != '\0'
            ? request.defaultExtension
            : nullptr;
    // Both keep the working directory as it was and refuse a name in a
    // folder that does not exist with the dialog's own message (a save there
    // would write nothing without a word). Opening asks for an existing file
    // and hides the read-only box, whose choice the program could not
    // honour; saving never asks before replacing a file (its dialog has no
    // read-only box).
    dialog.Flags = OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST |
                   (request.save ? 0 : OFN_FILEMUSTEXIST | OFN_HIDEREADONLY);

    win32BeginModal();
    const BOOL chosen = request.save ? GetSaveFileNameA(&dialog) : GetOpenFileNameA(&dialog);
    const bool windowClosed = win32EndModal();
    if (windowClosed) return DialogOutcome::quit;
    if (chosen == 0 || name[0] == '\0') return DialogOutcome::cancelled;
    chosenPath = name.data();
    return DialogOutcome::chosen;
}

// A message box over the window, which the box disables until OK is chosen;
// meanwhile the hand-over timer goes on showing the audio thread's pictures
// (the last loading screen of a refused song).
void platformShowFailure(const char* caption, const char* text) {
    win32BeginModal();
    MessageBoxA(win32Window(), text, caption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    win32EndModal();
}
