// quilvane-win32-probe: looks at the Windows player's window from the
// Windows side, for tests/scripts/windows_player.sh (run under Wine, in the
// same Wine prefix as the player).
//
//   quilvane-win32-probe window
//       finds the top-level window of class "test2" and prints, one per line:
//         class NAME
//         title TEXT
//         client WIDTH HEIGHT
//         outer LEFT TOP RIGHT BOTTOM
//         screen WIDTH HEIGHT
//
//   quilvane-win32-probe message
//       finds the player's failure message box (a dialog titled "Quilvane"),
//       prints its text as one line
//         text TEXT
//       and answers it with OK.
//
// Exit status 0 on success, 1 when there is no such window, 2 for a wrong
// command line. Single-threaded.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The text of a dialog's static controls that have one (a message box has
// its icon and its text as static controls).
BOOL CALLBACK collectText(HWND child, LPARAM found) {
    char className[64] = {};
    GetClassNameA(child, className, sizeof className);
    char text[4096] = {};
    GetWindowTextA(child, text, sizeof text);
    if (_stricmp(className, "Static") == 0 && text[0] != '\0') {
        std::string& all = *reinterpret_cast<std::string*>(found);
        if (!all.empty()) all += ' ';
        all += text;
    }
    return TRUE;
}

int answerMessage() {
    const HWND box = FindWindowA("#32770", "Quilvane");
    if (box == nullptr) {
        std::fprintf(stderr, "quilvane-win32-probe: no message box titled Quilvane\n");
        return 1;
    }
    std::string text;
    EnumChildWindows(box, collectText, reinterpret_cast<LPARAM>(&text));
    std::printf("text %s\n", text.c_str());
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "message") == 0) return answerMessage();
    if (argc != 2 || std::strcmp(argv[1], "window") != 0) {
        std::fprintf(stderr, "usage: quilvane-win32-probe window | message\n");
        return 2;
    }
    const HWND window = FindWindowA("test2", nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "quilvane-win32-probe: no window of class test2\n");
        return 1;
    }
    char className[256] = {};
    GetClassNameA(window, className, sizeof className);
    char title[256] = {};
    GetWindowTextA(window, title, sizeof title);
    RECT client = {};
    GetClientRect(window, &client);
    RECT outer = {};
    GetWindowRect(window, &outer);
    std::printf("class %s\n", className);
    std::printf("title %s\n", title);
    std::printf("client %ld %ld\n", client.right - client.left, client.bottom - client.top);
    std::printf("outer %ld %ld %ld %ld\n", outer.left, outer.top, outer.right, outer.bottom);
    std::printf("screen %d %d\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    return 0;
}
