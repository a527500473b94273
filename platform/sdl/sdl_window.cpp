// The SDL2 window: creation, the event pump, pictures and the polled
// keyboard.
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
// Sections: state, window, events, pictures, keyboard, for the dialogs.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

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
    SDL_CONTROLLERDEVICEREMOVED, SDL_DROPFILE,  SDL_DROPTEXT,       SDL_DROPBEGIN,
    SDL_DROPCOMPLETE,    SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED, SDL_SENSORUPDATE,
    SDL_CLIPBOARDUPDATE,
};

// Notes every key press and keeps keyboard events out of the queue: the
// program polls key states and needs no key events. The repeats of a held
// key are not presses.
int SDLCALL filterEvent(void*, SDL_Event* event) {
    if (event->type == SDL_KEYDOWN) {
        if (event->key.repeat != 0) return 0;
        const SDL_Scancode code = event->key.keysym.scancode;
        if (code > SDL_SCANCODE_UNKNOWN && code < SDL_NUM_SCANCODES) sdl.pressedSincePoll[code] = true;
        return 0;
    }
    if (event->type == SDL_KEYUP) return 0;
    return 1;
}

bool onMainThread() { return std::this_thread::get_id() == sdl.mainThread; }

// Shows the texture as it is.
void showTexture() {
    SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr);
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

// Handles one dequeued event. Returns true for a quit.
bool handleEvent(const SDL_Event& event) {
    if (event.type == SDL_QUIT) return true;
    if (event.type == SDL_WINDOWEVENT) {
        switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                return true;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_RESTORED:
                showTexture();
                break;
            default:
                break;
        }
    }
    if (event.type == SDL_RENDER_TARGETS_RESET || event.type == SDL_RENDER_DEVICE_RESET) showTexture();
    return false;
}

}  // namespace

// ---- Window -------------------------------------------------------------------

bool platformCreateWindow(const char* title, uint32_t width, uint32_t height) {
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

bool platformPumpOneEvent() {
    showHandOver();
    SDL_Event event;
    if (SDL_PollEvent(&event) == 0) return false;
    return handleEvent(event);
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
    return code != SDL_SCANCODE_UNKNOWN && (held[code] != 0 || sdl.pressedSincePoll[code]);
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
    return state;
}

void platformForgetKeyPresses() {
    // Presses that are still in the window system's queue are noted by the
    // filter when SDL pumps them: bring them in first, then forget them.
    if (sdl.window != nullptr) SDL_PumpEvents();
    std::memset(sdl.pressedSincePoll, 0, sizeof sdl.pressedSincePoll);
}

// ---- For the dialogs -------------------------------------------------------------

bool sdlServeWindow() {
    showHandOver();
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0)
        if (handleEvent(event)) return true;
    // Presses made in the dialog are not meant for the program.
    std::memset(sdl.pressedSincePoll, 0, sizeof sdl.pressedSincePoll);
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
