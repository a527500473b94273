// The Windows window: creation, the window procedure and the event pump,
// pictures, and the polled keyboard.
//
// Every window call runs on the main thread (the one that created the
// window). The audio thread's pictures (the loading screens) come in
// through platformPresentPixels, which on that thread copies the picture
// into a buffer of its own and then, under `handOverMutex`, only swaps that
// buffer with the waiting one; the main thread swaps the waiting picture out
// under the same lock and shows it outside the lock at its next pump (or on
// a timer while a modal loop it does not run, such as a file dialog, has
// the thread). No lock is ever held while a picture is shown.
//
// Once the window is destroyed nothing is drawn any more: its device
// context went with it.
//
// Keys: "down now" comes from GetAsyncKeyState, only while the window is the
// foreground window; presses come from WM_KEYDOWN / WM_SYSKEYDOWN messages
// that are not auto-repeats, so that a tap between two polls still counts.
// Keyboard messages are taken from the queue at every pump and poll, so they
// never wait behind each other one pass at a time. A lone Alt or F10 would
// open the system menu's modal loop, in which the program's loop stands
// still: the window refuses it (the menu is still there for the mouse, and
// Alt+F4 still closes).
//
// Sections: state, pictures, keys, window procedure, window, events,
// keyboard, for the dialogs.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

// ---- State ------------------------------------------------------------------

namespace {

constexpr const char* WINDOW_CLASS = "test2";
constexpr UINT_PTR HAND_OVER_TIMER = 1;
constexpr UINT HAND_OVER_TIMER_MS = 10;

struct Win32WindowState {
    HWND window = nullptr;
    HDC windowDc = nullptr;  // the window's own device context (CS_OWNDC)
    HDC memoryDc = nullptr;  // holds `bitmap`, the picture last shown
    HBITMAP bitmap = nullptr;
    BITMAPINFO pictureFormat = {};
    uint32_t width = 0;
    uint32_t height = 0;
    DWORD mainThread = 0;

    // Pictures handed over by another thread: that thread fills `filling`
    // on its own, then swaps it with `waiting` under the lock; the main
    // thread swaps `waiting` with `showing` under the lock and shows it.
    std::mutex handOverMutex;
    std::vector<uint32_t> pictures[3];
    uint32_t* filling = nullptr;   // the other thread's
    uint32_t* waiting = nullptr;   // under handOverMutex
    uint32_t* showing = nullptr;   // the main thread's
    bool waitingIsNew = false;     // under handOverMutex
    // Set once the pictures exist (release, by the main thread at the end of
    // platformCreateWindow); another thread hands nothing over before.
    std::atomic<bool> picturesReady{false};

    bool quitRequested = false;     // the window was destroyed or WM_QUIT seen
    int32_t modalDepth = 0;         // modal loops running (dialogs, moving)
    bool pressedSincePoll[KEY_COUNT] = {};
};

Win32WindowState win;

bool onMainThread() { return GetCurrentThreadId() == win.mainThread; }

// ---- Pictures ---------------------------------------------------------------

// Copies a picture into the off-screen bitmap and from there to the window,
// while there is one.
void showPicture(const uint32_t* pixels) {
    if (win.window == nullptr || win.windowDc == nullptr) return;
    SetDIBits(win.memoryDc, win.bitmap, 0, win.height, pixels, &win.pictureFormat,
              DIB_RGB_COLORS);
    BitBlt(win.windowDc, 0, 0, static_cast<int>(win.width), static_cast<int>(win.height),
           win.memoryDc, 0, 0, SRCCOPY);
}

// Main thread: shows a picture handed over by the other thread, if any.
void showHandOver() {
    {
        std::lock_guard<std::mutex> lock(win.handOverMutex);
        if (!win.waitingIsNew) return;
        std::swap(win.waiting, win.showing);
        win.waitingIsNew = false;
    }
    showPicture(win.showing);
}

// ---- Keys -------------------------------------------------------------------

// The virtual key polled for each Key. Letters are the keys that type them in
// the current layout (Windows gives letter keys their letter's code in every
// Latin layout). Both Enter keys are VK_RETURN to GetAsyncKeyState, so the
// keypad's is polled as the main one; a press tells them apart.
int virtualKeyOf(Key key) {
    switch (key) {
        case Key::up: return VK_UP;
        case Key::down: return VK_DOWN;
        case Key::left: return VK_LEFT;
        case Key::right: return VK_RIGHT;
        case Key::space: return VK_SPACE;
        case Key::enter: return VK_RETURN;
        case Key::keypadEnter: return 0;
        case Key::leftCtrl: return VK_LCONTROL;
        case Key::rightCtrl: return VK_RCONTROL;
        case Key::leftShift: return VK_LSHIFT;
        case Key::rightShift: return VK_RSHIFT;
        case Key::pageUp: return VK_PRIOR;
        case Key::pageDown: return VK_NEXT;
        case Key::insert: return VK_INSERT;
        case Key::home: return VK_HOME;
        case Key::d: return 'D';
        case Key::e: return 'E';
        case Key::f: return 'F';
        case Key::g: return 'G';
        case Key::o: return 'O';
        case Key::p: return 'P';
        case Key::q: return 'Q';
        case Key::r: return 'R';
        case Key::s: return 'S';
        case Key::count: break;
    }
    return 0;
}

// The Key of a key-down message, from its virtual key and, for the keys
// that come in pairs, the extended-key bit (24) or the scan code (16-23) of
// lParam. False for a key the program does not use.
bool keyOfMessage(WPARAM virtualKey, LPARAM lParam, Key* key) {
    const bool extended = (lParam & (LPARAM{1} << 24)) != 0;
    switch (virtualKey) {
        case VK_RETURN:
            *key = extended ? Key::keypadEnter : Key::enter;
            return true;
        case VK_CONTROL:
            *key = extended ? Key::rightCtrl : Key::leftCtrl;
            return true;
        case VK_SHIFT: {
            const UINT scanCode = static_cast<UINT>((lParam >> 16) & 0xFF);
            *key = MapVirtualKeyA(scanCode, MAPVK_VSC_TO_VK_EX) == VK_RSHIFT ? Key::rightShift
                                                                             : Key::leftShift;
            return true;
        }
        default:
            break;
    }
    for (size_t k = 0; k < KEY_COUNT; ++k) {
        const int code = virtualKeyOf(static_cast<Key>(k));
        if (code != 0 && static_cast<WPARAM>(code) == virtualKey) {
            *key = static_cast<Key>(k);
            return true;
        }
    }
    return false;
}

// Notes a key press; bit 30 of lParam is set on the window system's
// auto-repeat of a held key, which is not a press.
void notePress(WPARAM virtualKey, LPARAM lParam) {
    if ((lParam & (LPARAM{1} << 30)) != 0) return;
    Key key;
    if (keyOfMessage(virtualKey, lParam, &key)) win.pressedSincePoll[static_cast<size_t>(key)] = true;
}

// Takes every keyboard message out of the queue and handles it, so that the
// presses are noted now (the character messages that TranslateMessage adds
// are keyboard messages too and are taken in the same loop).
void takeKeyboardMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE) != 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// ---- Window procedure -------------------------------------------------------

void beginModal() {
    if (win.modalDepth++ == 0) SetTimer(win.window, HAND_OVER_TIMER, HAND_OVER_TIMER_MS, nullptr);
}

void endModal() {
    if (win.modalDepth > 0 && --win.modalDepth == 0 && win.window != nullptr)
        KillTimer(win.window, HAND_OVER_TIMER);
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            // The close box, Alt+F4 or the window manager's close: the end
            // of the program, reported by the pump (and ending a dialog's or
            // a move's modal loop, which stop at the quit message). The
            // window is not destroyed first: hiding a window with a caption
            // makes Wine's X11 driver wait for the window manager to withdraw
            // it, two seconds when there is none (as under Xvfb), and the
            // window goes with the process anyway.
            win.quitRequested = true;
            PostQuitMessage(0);
            return 0;
        case WM_DESTROY:
            // Closing the window ends the program; the pump reports it. The
            // window's own device context goes with it.
            win.quitRequested = true;
            win.window = nullptr;
            win.windowDc = nullptr;
            PostQuitMessage(0);
            return 0;
        case WM_SYSCOMMAND:
            // The keyboard's way into the system menu (a lone Alt or F10,
            // Alt+Space): refused, so playback never stands in its loop.
            if ((wParam & 0xFFF0) == SC_KEYMENU) return 0;
            break;
        case WM_PAINT: {
            // The last picture again, from the off-screen bitmap.
            PAINTSTRUCT paint;
            BeginPaint(window, &paint);
            BitBlt(win.windowDc, 0, 0, static_cast<int>(win.width),
                   static_cast<int>(win.height), win.memoryDc, 0, 0, SRCCOPY);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;  // every pixel is painted, nothing to erase
        case WM_TIMER:
            if (wParam == HAND_OVER_TIMER) {
                showHandOver();
                return 0;
            }
            break;
        case WM_ENTERSIZEMOVE:
        case WM_ENTERMENULOOP:
            // Moving the window or a menu runs a modal loop of the system's.
            beginModal();
            break;
        case WM_EXITSIZEMOVE:
        case WM_EXITMENULOOP:
            endModal();
            break;
        case WM_KEYDOWN:
            notePress(wParam, lParam);
            return 0;
        case WM_SYSKEYDOWN:
            // Noted, and still handled as the system does (Alt+F4).
            notePress(wParam, lParam);
            break;
        default:
            break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// ---- Window -------------------------------------------------------------------

bool platformCreateWindow(const char* title, uint32_t width, uint32_t height) {
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    windowClass.style = CS_OWNDC;  // one device context for the window's life
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.lpszClassName = WINDOW_CLASS;
    if (RegisterClassA(&windowClass) == 0) return false;

    win.width = width;
    win.height = height;
    win.mainThread = GetCurrentThreadId();
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    // A caption with the system menu and the minimise box; no sizing border
    // and no maximise box. Created at (0, 0) with an outer size of w x h and
    // fixed up below.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    win.window = CreateWindowExA(0, WINDOW_CLASS, title, style, 0, 0, w, h, nullptr, nullptr,
                                 instance, nullptr);
    if (win.window == nullptr) return false;
    ShowWindow(win.window, SW_SHOWNORMAL);

    // Centred by its outer size as created (quotients truncated toward zero),
    // then the outer size grown by the frame so that the client area is
    // exactly w x h.
    RECT outer;
    GetWindowRect(win.window, &outer);
    const int x = (GetSystemMetrics(SM_CXSCREEN) - outer.right) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - outer.bottom) / 2;
    RECT client;
    GetClientRect(win.window, &client);
    SetWindowPos(win.window, nullptr, 0, 0, 2 * w - client.right, 2 * h - client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER);
    SetWindowPos(win.window, HWND_TOP, x, y, 0, 0, SWP_NOSIZE);

    // The surface: an off-screen bitmap for the window, filled from
    // top-down 32-bit pictures (0x00RRGGBB words are blue, green, red, 0 in
    // memory, the DIB's own order).
    win.windowDc = GetDC(win.window);
    win.memoryDc = CreateCompatibleDC(win.windowDc);
    win.bitmap = CreateCompatibleBitmap(win.windowDc, w, h);
    if (win.windowDc == nullptr || win.memoryDc == nullptr || win.bitmap == nullptr) return false;
    SelectObject(win.memoryDc, win.bitmap);
    BITMAPINFOHEADER& header = win.pictureFormat.bmiHeader;
    header.biSize = sizeof header;
    header.biWidth = w;
    header.biHeight = -h;  // negative: rows top-down
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;

    for (std::vector<uint32_t>& picture : win.pictures) picture.assign(size_t{width} * height, 0u);
    win.filling = win.pictures[0].data();
    win.waiting = win.pictures[1].data();
    win.showing = win.pictures[2].data();
    // A black picture until the first one is presented.
    showPicture(win.showing);
    win.picturesReady.store(true, std::memory_order_release);
    return true;
}

// ---- Events -------------------------------------------------------------------

bool platformPumpOneEvent() {
    showHandOver();
    takeKeyboardMessages();
    MSG message;
    if (!win.quitRequested && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
        if (message.message == WM_QUIT) {
            win.quitRequested = true;
        } else {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return win.quitRequested;
}

// ---- Pictures -----------------------------------------------------------------

void platformPresentPixels(const uint32_t* pixels) {
    if (!win.picturesReady.load(std::memory_order_acquire)) return;
    const size_t bytes = size_t{win.width} * win.height * sizeof(uint32_t);
    if (onMainThread()) {
        {
            // This picture is newer than any hand-over still waiting.
            std::lock_guard<std::mutex> lock(win.handOverMutex);
            win.waitingIsNew = false;
        }
        showPicture(pixels);
        return;
    }
    std::memcpy(win.filling, pixels, bytes);
    std::lock_guard<std::mutex> lock(win.handOverMutex);
    std::swap(win.filling, win.waiting);
    win.waitingIsNew = true;
}

// ---- Keyboard -----------------------------------------------------------------

KeyboardState platformPollKeyboard() {
    takeKeyboardMessages();
    KeyboardState state;
    state.foreground = win.window != nullptr && GetForegroundWindow() == win.window;
    if (state.foreground) {
        for (size_t k = 0; k < KEY_COUNT; ++k) {
            const int code = virtualKeyOf(static_cast<Key>(k));
            const bool held = code != 0 && (GetAsyncKeyState(code) & 0x8000) != 0;
            state.down[k] = held || win.pressedSincePoll[k];
        }
    }
    std::memset(win.pressedSincePoll, 0, sizeof win.pressedSincePoll);
    return state;
}

void platformForgetKeyPresses() {
    takeKeyboardMessages();
    std::memset(win.pressedSincePoll, 0, sizeof win.pressedSincePoll);
}

// ---- For the dialogs -------------------------------------------------------------

HWND win32Window() { return win.window; }

void win32BeginModal() {
    if (win.window != nullptr) beginModal();
}

bool win32EndModal() {
    endModal();
    // Presses made in the dialog are not meant for the program.
    platformForgetKeyPresses();
    return win.quitRequested;
}
