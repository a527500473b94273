// The Windows window: creation, the window procedure and the event pump,
// pictures, the polled keyboard, full screen and dropped files.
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
// Full screen (the keys of platform/full_screen.h, taken in the window
// procedure): the window becomes a borderless popup over its monitor, and
// the off-screen bitmap is copied to it stretched by a whole factor
// (StretchBlt in COLORONCOLOR mode, which repeats pixels and never blends),
// centred, the bands around it painted black; the cursor is hidden over it.
// Back in the window, its style and outer rectangle are put back as they
// were. The Enter of Alt+Enter is full screen's: the system never sees it
// (no beep for a missing menu key), and the poll reports Enter up until it
// is let go of.
//
// Drops: the window accepts files dropped from the shell (WM_DROPFILES);
// the first file of a drop is reported by the next pump, a drop while a
// dialog is up is let go.
//
// Sections: state, pictures, keys, full screen, window procedure, window,
// events, keyboard, for the dialogs.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/full_screen.h"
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
    bool enterHeldForFullScreen = false;  // the Enter of Alt+Enter, until let go of

    // Full screen, and the window as it was before it.
    bool fullScreen = false;
    LONG windowedStyle = 0;
    RECT windowedRect = {};

    // The first file of a drop, until the pump reports it.
    bool dropPending = false;
    std::string droppedFile;
};

Win32WindowState win;

bool onMainThread() { return GetCurrentThreadId() == win.mainThread; }

// ---- Pictures ---------------------------------------------------------------

// Copies the off-screen bitmap to the window: one to one, or in full screen
// scaled by a whole factor and centred, with black around it.
void showBitmap() {
    if (win.window == nullptr || win.windowDc == nullptr) return;
    const int w = static_cast<int>(win.width);
    const int h = static_cast<int>(win.height);
    if (!win.fullScreen) {
        BitBlt(win.windowDc, 0, 0, w, h, win.memoryDc, 0, 0, SRCCOPY);
        return;
    }
    RECT client;
    GetClientRect(win.window, &client);
    const PictureLayout layout =
        fullScreenLayout(static_cast<uint32_t>(client.right), static_cast<uint32_t>(client.bottom),
                         win.width, win.height);
    // Within the client area's size, so every value fits an int.
    const int x = static_cast<int>(layout.x);
    const int y = static_cast<int>(layout.y);
    const int right = x + static_cast<int>(layout.width);
    const int bottom = y + static_cast<int>(layout.height);
    if (y > 0) PatBlt(win.windowDc, 0, 0, client.right, y, BLACKNESS);
    if (bottom < client.bottom) PatBlt(win.windowDc, 0, bottom, client.right, client.bottom - bottom, BLACKNESS);
    if (x > 0) PatBlt(win.windowDc, 0, y, x, bottom - y, BLACKNESS);
    if (right < client.right) PatBlt(win.windowDc, right, y, client.right - right, bottom - y, BLACKNESS);
    SetStretchBltMode(win.windowDc, COLORONCOLOR);
    StretchBlt(win.windowDc, x, y, right - x, bottom - y, win.memoryDc, 0, 0, w, h, SRCCOPY);
}

// Copies a picture into the off-screen bitmap and from there to the window,
// while there is one.
void showPicture(const uint32_t* pixels) {
    if (win.window == nullptr || win.windowDc == nullptr) return;
    SetDIBits(win.memoryDc, win.bitmap, 0, win.height, pixels, &win.pictureFormat,
              DIB_RGB_COLORS);
    showBitmap();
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

// ---- Full screen --------------------------------------------------------------

FullScreenKey fullScreenKeyOf(WPARAM virtualKey) {
    switch (virtualKey) {
        case VK_F11: return FullScreenKey::f11;
        case VK_RETURN: return FullScreenKey::enter;
        case VK_ESCAPE: return FullScreenKey::escape;
        default: return FullScreenKey::other;
    }
}

// The cursor over the client area: none in full screen, the arrow in the
// window.
void setCursorForMode() {
    POINT at;
    RECT client;
    if (GetCursorPos(&at) == 0 || ScreenToClient(win.window, &at) == 0 ||
        GetClientRect(win.window, &client) == 0 || PtInRect(&client, at) == 0)
        return;
    SetCursor(win.fullScreen ? nullptr : LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW)));
}

void setFullScreen(bool on) {
    if (win.window == nullptr || on == win.fullScreen) return;
    if (on) {
        MONITORINFO monitor = {};
        monitor.cbSize = sizeof monitor;
        if (GetMonitorInfoA(MonitorFromWindow(win.window, MONITOR_DEFAULTTONEAREST), &monitor) == 0) return;
        win.windowedStyle = GetWindowLongA(win.window, GWL_STYLE);
        GetWindowRect(win.window, &win.windowedRect);
        // Set first: the paint and cursor messages the calls below send
        // already see full screen.
        win.fullScreen = true;
        SetWindowLongA(win.window, GWL_STYLE,
                       (win.windowedStyle & ~static_cast<LONG>(WS_CAPTION | WS_SYSMENU)) | WS_POPUP);
        const RECT& m = monitor.rcMonitor;
        SetWindowPos(win.window, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                     SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    } else {
        win.fullScreen = false;
        SetWindowLongA(win.window, GWL_STYLE, win.windowedStyle);
        const RECT& r = win.windowedRect;
        SetWindowPos(win.window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_FRAMECHANGED | SWP_NOZORDER | SWP_SHOWWINDOW);
    }
    setCursorForMode();
    showBitmap();
}

// A key press as full screen sees it. Returns true when the key was full
// screen's alone (the Enter of Alt+Enter), so that nothing else sees it.
bool fullScreenKeyDown(WPARAM virtualKey, LPARAM lParam) {
    const FullScreenKey key = fullScreenKeyOf(virtualKey);
    const bool repeat = (lParam & (LPARAM{1} << 30)) != 0;
    const bool alt = (lParam & (LPARAM{1} << 29)) != 0;  // the context code: Alt is held
    switch (fullScreenActionFor(key, alt, repeat, win.fullScreen)) {
        case FullScreenAction::toggle: setFullScreen(!win.fullScreen); break;
        case FullScreenAction::leave: setFullScreen(false); break;
        case FullScreenAction::none: break;
    }
    if (key != FullScreenKey::enter || !alt) return false;
    win.enterHeldForFullScreen = true;
    return true;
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
            showBitmap();
            EndPaint(window, &paint);
            return 0;
        }
        case WM_SETCURSOR:
            if (win.fullScreen && LOWORD(lParam) == HTCLIENT) {
                SetCursor(nullptr);
                return TRUE;
            }
            break;
        case WM_DROPFILES: {
            // The first file of the drop, unless a dialog is up.
            const HDROP drop = reinterpret_cast<HDROP>(wParam);
            if (win.modalDepth == 0 && DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0) > 0) {
                const UINT length = DragQueryFileA(drop, 0, nullptr, 0);
                std::vector<char> name(size_t{length} + 1, '\0');
                const UINT copied = DragQueryFileA(drop, 0, name.data(), length + 1);
                win.droppedFile.assign(name.data(), copied);
                win.dropPending = copied > 0;
            }
            DragFinish(drop);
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
            if (!fullScreenKeyDown(wParam, lParam)) notePress(wParam, lParam);
            return 0;
        case WM_SYSKEYDOWN:
            // Noted, and still handled as the system does (Alt+F4), unless
            // it was full screen's (Alt+Enter).
            if (fullScreenKeyDown(wParam, lParam)) return 0;
            notePress(wParam, lParam);
            break;
        case WM_SYSCHAR:
            if (wParam == '\r') return 0;  // Alt+Enter's character: no menu key to look for
            break;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            if (wParam == VK_RETURN) win.enterHeldForFullScreen = false;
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
    DragAcceptFiles(win.window, TRUE);
    return true;
}

// ---- Events -------------------------------------------------------------------

WindowEvent platformPumpOneEvent() {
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
    WindowEvent event;
    if (win.quitRequested) {
        event.kind = WindowEventKind::quit;
    } else if (win.dropPending) {
        event.kind = WindowEventKind::fileDropped;
        event.file = std::move(win.droppedFile);
        win.droppedFile.clear();
        win.dropPending = false;
    }
    return event;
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
    // The Enter of Alt+Enter is let go of once the key is up.
    if (win.enterHeldForFullScreen && (GetAsyncKeyState(VK_RETURN) & 0x8000) == 0)
        win.enterHeldForFullScreen = false;
    if (state.foreground) {
        for (size_t k = 0; k < KEY_COUNT; ++k) {
            const Key key = static_cast<Key>(k);
            if (win.enterHeldForFullScreen && (key == Key::enter || key == Key::keypadEnter)) continue;
            const int code = virtualKeyOf(key);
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
    // Presses made in the dialog are not meant for the program, nor a drop.
    platformForgetKeyPresses();
    win.dropPending = false;
    win.droppedFile.clear();
    return win.quitRequested;
}
