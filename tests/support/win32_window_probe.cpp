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
// Exit status 0 on success, 1 when there is no such window, 2 for a wrong
// command line. Single-threaded.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "window") != 0) {
        std::fprintf(stderr, "usage: quilvane-win32-probe window\n");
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
