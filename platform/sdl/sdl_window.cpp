// The SDL2 window: creation, the event pump, pictures, the polled keyboard,
// full screen and dropped files.
//
// SDL's video and event calls all stay on the main thread (the thread that
// created the window). The audio thread's pictures (the loading screens)
// come in through platformPresentPixels, which on that thread copies the
// picture into a buffer of its own and swaps it with the hand-over buffer;
// the main thread swaps the hand-over buffer with the one it shows, then
// uploads and presents outside the lock. `handOverMutex` is held only for
// those swaps, so the audio thread never waits on an upload or a present,
// however slow the window system is. Key presses are noted by an event
// filter that runs inside SDL's pump on the main thread.
//
// Full screen: the filter notes the keys that switch it (platform/
// full_screen.h) and the switch is made once SDL's pump has returned, never
// inside it. Where a window manager offers full screen (X11's
// _NET_WM_STATE_FULLSCREEN, or any video driver but X11) SDL asks it for the
// desktop's size; on an X server without one the window itself is made
// borderless and moved and sized over its display, and put back afterwards.
// The texture keeps the picture at its own size and is drawn scaled by a
// whole factor with nearest-neighbour sampling, centred on black.
//
// Drops: SDL speaks the window system's drop protocol (XDND on X11) and
// reports each file of a drop between a begin and a complete event; the
// first file of a drop is reported, the others are let go.
//
// Sections: state, window manager, full screen, window, events, pictures,
// keyboard, for the dialogs.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11) && defined(QUILVANE_HAVE_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/full_screen.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_internal.h"

// ---- State ------------------------------------------------------------------

namespace {

struct SdlWindowState {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    std::thread::id mainThread;

    // Pictures from another thread: it fills `incoming` (its own), then
    // swaps it with `handOver` under the lock; the main thread swaps
    // `handOver` with `shown` under the lock and presents `shown`. All three
    // are width x height, allocated once.
    std::mutex handOverMutex;
    std::vector<uint32_t> incoming;  // the other thread's only
    std::vector<uint32_t> handOver;  // under handOverMutex
    std::vector<uint32_t> shown;     // the main thread's only
    bool handOverPending = false;    // under handOverMutex

    // Keys pressed since the previous poll (main thread: the event filter
    // runs inside SDL's event pump).
    bool pressedSincePoll[SDL_NUM_SCANCODES] = {};
    // Enter keys pressed with Alt: full screen's, reported up until they
    // are let go of (main thread, as above).
    bool heldForFullScreen[SDL_NUM_SCANCODES] = {};

    // Full screen (main thread). `wanted` is what the keys noted so far ask
    // for; the switch to it is made after the pump.
    bool fullScreen = false;
    bool wanted = false;
    bool byWindowManager = false;  // how the full screen in force was made
    SDL_Rect windowed = {};        // the window's place and size before it,
                                   // when the platform made it itself

    // A drop is under way whose first file has been taken (main thread).
    bool dropTaken = false;
};

SdlWindowState sdl;

// Events the program never looks at are not queued at all, so that one
// event per pass can never fall behind a flood of mouse motion.
constexpr Uint32 IGNORED_EVENTS[] = {
    SDL_MOUSEMOTION,     SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP,  SDL_MOUSEWHEEL,
    SDL_TEXTINPUT,       SDL_TEXTEDITING,     SDL_KEYMAPCHANGED,  SDL_FINGERDOWN,
    SDL_FINGERUP,        SDL_FINGERMOTION,    SDL_MULTIGESTURE,   SDL_DOLLARGESTURE,
    SDL_JOYAXISMOTION,   SDL_JOYBALLMOTION,   SDL_JOYHATMOTION,   SDL_JOYBUTTONDOWN,
    SDL_JOYBUTTONUP,     SDL_JOYDEVICEADDED,  SDL_JOYDEVICEREMOVED, SDL_CONTROLLERAXISMOTION,
    SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONUP, SDL_CONTROLLERDEVICEADDED,
    SDL_CONTROLLERDEVICEREMOVED, SDL_DROPTEXT, SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED,
    SDL_SENSORUPDATE,    SDL_CLIPBOARDUPDATE,
};
// (The drop events stay: SDL posts a dropped file only after its begin
// event, which must therefore be queued too.)

FullScreenKey fullScreenKeyOf(SDL_Scancode code) {
    switch (code) {
        case SDL_SCANCODE_F11: return FullScreenKey::f11;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER: return FullScreenKey::enter;
        case SDL_SCANCODE_ESCAPE: return FullScreenKey::escape;
        default: return FullScreenKey::other;
    }
}

bool validScancode(SDL_Scancode code) { return code > SDL_SCANCODE_UNKNOWN && code < SDL_NUM_SCANCODES; }

// Notes every key press and keeps keyboard events out of the queue: the
// program polls key states and needs no key events. The repeats of a held
// key are not presses. The keys of full screen are noted as a wish, which
// the pump carries out once SDL has returned; the Enter of Alt+Enter is
// held for full screen until it is let go of.
int SDLCALL filterEvent(void*, SDL_Event* event) {
    if (event->type == SDL_KEYDOWN) {
        const SDL_Scancode code = event->key.keysym.scancode;
        const FullScreenKey key = fullScreenKeyOf(code);
        const bool alt = (event->key.keysym.mod & KMOD_ALT) != 0;
        switch (fullScreenActionFor(key, alt, event->key.repeat != 0, sdl.wanted)) {
            case FullScreenAction::toggle: sdl.wanted = !sdl.wanted; break;
            case FullScreenAction::leave: sdl.wanted = false; break;
            case FullScreenAction::none: break;
        }
        if (key == FullScreenKey::enter && alt && event->key.repeat == 0 && validScancode(code))
            sdl.heldForFullScreen[code] = true;
        if (event->key.repeat != 0 || !validScancode(code) || sdl.heldForFullScreen[code]) return 0;
        sdl.pressedSincePoll[code] = true;
        return 0;
    }
    if (event->type == SDL_KEYUP) {
        const SDL_Scancode code = event->key.keysym.scancode;
        if (validScancode(code)) sdl.heldForFullScreen[code] = false;
        return 0;
    }
    return 1;
}

bool onMainThread() { return std::this_thread::get_id() == sdl.mainThread; }

// Shows the texture: one to one in the window, scaled by a whole factor and
// centred on black when the window is larger (in full screen).
void showTexture() {
    int outputWidth = 0;
    int outputHeight = 0;
    SDL_Rect place = {0, 0, static_cast<int>(sdl.width), static_cast<int>(sdl.height)};
    if (SDL_GetRendererOutputSize(sdl.renderer, &outputWidth, &outputHeight) == 0 && outputWidth > 0 &&
        outputHeight > 0) {
        const PictureLayout layout = fullScreenLayout(static_cast<uint32_t>(outputWidth),
                                                      static_cast<uint32_t>(outputHeight), sdl.width,
                                                      sdl.height);
        // Every value fits an int: the output's size does, and the picture
        // is never scaled past it.
        place = {static_cast<int>(layout.x), static_cast<int>(layout.y),
                 static_cast<int>(layout.width), static_cast<int>(layout.height)};
        if (place.x > 0 || place.y > 0 || place.w < outputWidth || place.h < outputHeight)
            SDL_RenderClear(sdl.renderer);  // the black around the picture
    }
    SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, &place);
    SDL_RenderPresent(sdl.renderer);
}

void uploadAndShow(const uint32_t* pixels) {
    SDL_UpdateTexture(sdl.texture, nullptr, pixels, static_cast<int>(sdl.width * 4));
    showTexture();
}

// Main thread: shows a picture handed over by the audio thread, if any.
void showHandOver() {
    {
        std::lock_guard<std::mutex> lock(sdl.handOverMutex);
        if (!sdl.handOverPending) return;
        sdl.handOverPending = false;
        sdl.handOver.swap(sdl.shown);
    }
    uploadAndShow(sdl.shown.data());
}

// Handles one dequeued event and says what it was for the program.
WindowEvent handleEvent(SDL_Event& event) {
    WindowEvent result;
    switch (event.type) {
        case SDL_QUIT:
            result.kind = WindowEventKind::quit;
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    result.kind = WindowEventKind::quit;
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    showTexture();
                    break;
                default:
                    break;
            }
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            showTexture();
            break;
        case SDL_DROPBEGIN:
        case SDL_DROPCOMPLETE:
            sdl.dropTaken = false;
            break;
        case SDL_DROPFILE:
            // The first file of a drop; the name is SDL's to free.
            if (!sdl.dropTaken && event.drop.file != nullptr) {
                result.kind = WindowEventKind::fileDropped;
                result.file = event.drop.file;
                sdl.dropTaken = true;
            }
            SDL_free(event.drop.file);
            event.drop.file = nullptr;
            break;
        default:
            break;
    }
    return result;
}

// ---- Window manager -----------------------------------------------------------

#if defined(SDL_VIDEO_DRIVER_X11) && defined(QUILVANE_HAVE_X11)
int xErrors = 0;
int countXError(Display*, XErrorEvent*) {
    ++xErrors;
    return 0;
}

// The value of a 32-bit property of `window`: its first item, or its items
// into `atoms`. False when there is none (or the window is gone).
bool windowProperty(Display* display, Window window, Atom property, Atom type, unsigned long* first,
                    std::vector<Atom>* atoms) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType,
                                          &format, &count, &after, &data);
    const bool found = status == Success && actualType == type && format == 32 && count > 0;
    if (found) {
        // Items of format 32 come as longs.
        const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
        if (first != nullptr) *first = items[0];
        if (atoms != nullptr) atoms->assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return found;
}

// Whether a window manager runs that puts windows into full screen
// (EWMH): the window named on the root by _NET_SUPPORTING_WM_CHECK names
// itself (so it is not left over from a manager that has ended), and the
// root's _NET_SUPPORTED lists _NET_WM_STATE_FULLSCREEN. Errors on a window
// that is gone are counted, not fatal.
bool x11ManagerFullScreens(Display* display) {
    const Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    const Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    XSync(display, False);
    xErrors = 0;
    int (*before)(Display*, XErrorEvent*) = XSetErrorHandler(countXError);
    unsigned long manager = 0;
    unsigned long itself = 0;
    std::vector<Atom> atoms;
    bool found = windowProperty(display, root, check, XA_WINDOW, &manager, nullptr) &&
                 windowProperty(display, static_cast<Window>(manager), check, XA_WINDOW, &itself, nullptr) &&
                 itself == manager && windowProperty(display, root, supported, XA_ATOM, nullptr, &atoms);
    XSync(display, False);
    XSetErrorHandler(before);
    if (xErrors != 0) found = false;
    bool offered = false;
    for (const Atom atom : atoms) offered = offered || atom == fullScreen;
    return found && offered;
}
#endif

// Whether the full screen SDL makes through the window manager works here:
// on X11 only under a manager that offers it (without one SDL would take
// the desktop's size for the window's, which the X server never gives it);
// with any other video driver, SDL's own.
bool windowManagerFullScreens() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdl.window, &info) != SDL_TRUE) return true;
#if defined(SDL_VIDEO_DRIVER_X11) && defined(QUILVANE_HAVE_X11)
    if (info.subsystem == SDL_SYSWM_X11) return x11ManagerFullScreens(info.info.x11.display);
#endif
    return true;
}

// ---- Full screen --------------------------------------------------------------

void setFullScreen(bool on) {
    if (on) {
        sdl.byWindowManager = windowManagerFullScreens();
        if (sdl.byWindowManager) {
            if (SDL_SetWindowFullscreen(sdl.window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
                sdl.wanted = false;
                return;
            }
        } else {
            SDL_Rect display;
            if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(sdl.window), &display) != 0) {
                sdl.wanted = false;
                return;
            }
            SDL_GetWindowPosition(sdl.window, &sdl.windowed.x, &sdl.windowed.y);
            SDL_GetWindowSize(sdl.window, &sdl.windowed.w, &sdl.windowed.h);
            SDL_SetWindowBordered(sdl.window, SDL_FALSE);
            SDL_SetWindowPosition(sdl.window, display.x, display.y);
            SDL_SetWindowSize(sdl.window, display.w, display.h);
            SDL_RaiseWindow(sdl.window);
        }
        SDL_ShowCursor(SDL_DISABLE);
    } else {
        if (sdl.byWindowManager) {
            SDL_SetWindowFullscreen(sdl.window, 0);
        } else {
            SDL_SetWindowSize(sdl.window, sdl.windowed.w, sdl.windowed.h);
            SDL_SetWindowPosition(sdl.window, sdl.windowed.x, sdl.windowed.y);
            SDL_SetWindowBordered(sdl.window, SDL_TRUE);
        }
        SDL_ShowCursor(SDL_ENABLE);
    }
    sdl.fullScreen = on;
    showTexture();
}

// Carries out what the keys noted during the last pump asked for.
void applyFullScreenWish() {
    if (sdl.window != nullptr && sdl.wanted != sdl.fullScreen) setFullScreen(sdl.wanted);
}

}  // namespace

// ---- Window -------------------------------------------------------------------

bool platformCreateWindow(const char* title, uint32_t width, uint32_t height) {
    // Full screen stays when another window takes the focus: minimising is
    // the user's choice, as in the window. The texture is scaled with
    // nearest-neighbour sampling.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
    // Not resizable: SDL fixes the size, so no maximise either. The size
    // given is that of the client area.
    sdl.window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  static_cast<int>(width), static_cast<int>(height),
                                  SDL_WINDOW_SHOWN);
    if (sdl.window == nullptr) return false;
    sdl.renderer = SDL_CreateRenderer(sdl.window, -1, 0);
    if (sdl.renderer == nullptr) sdl.renderer = SDL_CreateRenderer(sdl.window, -1, SDL_RENDERER_SOFTWARE);
    if (sdl.renderer == nullptr) return false;
    // SDL_PIXELFORMAT_RGB888 is a 32-bit word 0x00RRGGBB, the frame buffer's
    // own layout: no conversion.
    sdl.texture = SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_RGB888,
                                    SDL_TEXTUREACCESS_STREAMING, static_cast<int>(width),
                                    static_cast<int>(height));
    if (sdl.texture == nullptr) return false;
    SDL_SetTextureScaleMode(sdl.texture, SDL_ScaleModeNearest);
    SDL_SetRenderDrawColor(sdl.renderer, 0, 0, 0, 255);  // the black around a scaled picture
    sdl.width = width;
    sdl.height = height;
    sdl.mainThread = std::this_thread::get_id();
    sdl.incoming.assign(size_t{width} * height, 0u);
    sdl.handOver.assign(size_t{width} * height, 0u);
    sdl.shown.assign(size_t{width} * height, 0u);

    for (Uint32 type : IGNORED_EVENTS) SDL_EventState(type, SDL_IGNORE);
    SDL_StopTextInput();
    SDL_SetEventFilter(filterEvent, nullptr);

    // A black picture until the first one is presented.
    std::vector<uint32_t> black(size_t{width} * height, 0u);
    uploadAndShow(black.data());
    SDL_RaiseWindow(sdl.window);
    return true;
}

// ---- Events -------------------------------------------------------------------

WindowEvent platformPumpOneEvent() {
    showHandOver();
    WindowEvent result;
    SDL_Event event;
    if (SDL_PollEvent(&event) != 0) result = handleEvent(event);
    applyFullScreenWish();
    return result;
}

// ---- Pictures ------------------------------------------------------------------

void platformPresentPixels(const uint32_t* pixels) {
    if (sdl.window == nullptr) return;
    if (onMainThread()) {
        {
            // This picture is newer than any hand-over still waiting.
            std::lock_guard<std::mutex> lock(sdl.handOverMutex);
            sdl.handOverPending = false;
        }
        uploadAndShow(pixels);
        return;
    }
    // One other thread presents (the audio thread, while a song loads), so
    // `incoming` is its own; the copy is made before the lock is taken.
    std::memcpy(sdl.incoming.data(), pixels, sdl.incoming.size() * sizeof(uint32_t));
    std::lock_guard<std::mutex> lock(sdl.handOverMutex);
    sdl.incoming.swap(sdl.handOver);
    sdl.handOverPending = true;
}

// ---- Keyboard ------------------------------------------------------------------

namespace {

// The key that types `letter` in the current layout; its US position when
// the layout has no such key (a non-Latin layout).
SDL_Scancode letterScancode(SDL_Keycode letter, SDL_Scancode usPosition) {
    const SDL_Scancode code = SDL_GetScancodeFromKey(letter);
    return code == SDL_SCANCODE_UNKNOWN ? usPosition : code;
}

SDL_Scancode scancodeOf(Key key) {
    switch (key) {
        case Key::up: return SDL_SCANCODE_UP;
        case Key::down: return SDL_SCANCODE_DOWN;
        case Key::left: return SDL_SCANCODE_LEFT;
        case Key::right: return SDL_SCANCODE_RIGHT;
        case Key::space: return SDL_SCANCODE_SPACE;
        case Key::enter: return SDL_SCANCODE_RETURN;
        case Key::keypadEnter: return SDL_SCANCODE_KP_ENTER;
        case Key::leftCtrl: return SDL_SCANCODE_LCTRL;
        case Key::rightCtrl: return SDL_SCANCODE_RCTRL;
        case Key::leftShift: return SDL_SCANCODE_LSHIFT;
        case Key::rightShift: return SDL_SCANCODE_RSHIFT;
        case Key::pageUp: return SDL_SCANCODE_PAGEUP;
        case Key::pageDown: return SDL_SCANCODE_PAGEDOWN;
        case Key::insert: return SDL_SCANCODE_INSERT;
        case Key::home: return SDL_SCANCODE_HOME;
        case Key::d: return letterScancode(SDLK_d, SDL_SCANCODE_D);
        case Key::e: return letterScancode(SDLK_e, SDL_SCANCODE_E);
        case Key::f: return letterScancode(SDLK_f, SDL_SCANCODE_F);
        case Key::g: return letterScancode(SDLK_g, SDL_SCANCODE_G);
        case Key::o: return letterScancode(SDLK_o, SDL_SCANCODE_O);
        case Key::p: return letterScancode(SDLK_p, SDL_SCANCODE_P);
        case Key::q: return letterScancode(SDLK_q, SDL_SCANCODE_Q);
        case Key::r: return letterScancode(SDLK_r, SDL_SCANCODE_R);
        case Key::s: return letterScancode(SDLK_s, SDL_SCANCODE_S);
        case Key::count: break;
    }
    return SDL_SCANCODE_UNKNOWN;
}

// The keypad key that acts as `key` while NumLock is off, as the keyboard
// gives it on Windows (4 and 6 Left and Right, 8 and 2 Up and Down, 7 Home,
// 9 and 3 Page Up and Page Down, 0 Insert); SDL reports the keypad keys as
// such whatever the lock.
SDL_Scancode keypadScancodeOf(Key key) {
    switch (key) {
        case Key::left: return SDL_SCANCODE_KP_4;
        case Key::right: return SDL_SCANCODE_KP_6;
        case Key::up: return SDL_SCANCODE_KP_8;
        case Key::down: return SDL_SCANCODE_KP_2;
        case Key::home: return SDL_SCANCODE_KP_7;
        case Key::pageUp: return SDL_SCANCODE_KP_9;
        case Key::pageDown: return SDL_SCANCODE_KP_3;
        case Key::insert: return SDL_SCANCODE_KP_0;
        default: return SDL_SCANCODE_UNKNOWN;
    }
}

bool scancodeDown(const Uint8* held, SDL_Scancode code) {
    return code != SDL_SCANCODE_UNKNOWN && !sdl.heldForFullScreen[code] &&
           (held[code] != 0 || sdl.pressedSincePoll[code]);
}

}  // namespace

KeyboardState platformPollKeyboard() {
    KeyboardState state;
    // Brings SDL's key states up to date with the window system; the events
    // this queues wait for the pump.
    SDL_PumpEvents();
    state.foreground = sdl.window != nullptr && SDL_GetKeyboardFocus() == sdl.window;
    if (state.foreground) {
        const Uint8* held = SDL_GetKeyboardState(nullptr);
        const bool numLock = (SDL_GetModState() & KMOD_NUM) != 0;
        for (size_t k = 0; k < KEY_COUNT; ++k) {
            const Key key = static_cast<Key>(k);
            state.down[k] = scancodeDown(held, scancodeOf(key)) ||
                            (!numLock && scancodeDown(held, keypadScancodeOf(key)));
        }
    }
    std::memset(sdl.pressedSincePoll, 0, sizeof sdl.pressedSincePoll);
    applyFullScreenWish();
    return state;
}

void platformForgetKeyPresses() {
    // Presses that are still in the window system's queue are noted by the
    // filter when SDL pumps them: bring them in first, then forget them.
    if (sdl.window != nullptr) SDL_PumpEvents();
    std::memset(sdl.pressedSincePoll, 0, sizeof sdl.pressedSincePoll);
    applyFullScreenWish();
}

// ---- For the dialogs -------------------------------------------------------------

bool sdlServeWindow() {
    showHandOver();
    SDL_Event event;
    // A file dropped meanwhile is let go, as the presses are.
    while (SDL_PollEvent(&event) != 0)
        if (handleEvent(event).kind == WindowEventKind::quit) return true;
    // Presses made in the dialog are not meant for the program.
    std::memset(sdl.pressedSincePoll, 0, sizeof sdl.pressedSincePoll);
    applyFullScreenWish();
    return false;
}

bool sdlNativeWindowId(unsigned long* id) {
    if (sdl.window == nullptr) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdl.window, &info) != SDL_TRUE) return false;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) {
        *id = static_cast<unsigned long>(info.info.x11.window);
        return true;
    }
#endif
    return false;
}
