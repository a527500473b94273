// Headless platform: no window, no sound card, no dialogs. Used by the
// offline renderer, where nothing sets a tick and every default below holds,
// and by the tests, which script key states, focus, quit requests, dropped
// files, dialog answers and the counter through `scriptedPlatform` and read
// back what was pumped, polled, presented and started afresh.
//
// Main thread only, apart from platformPresentPixels (counted atomically;
// pictures are only kept when a test asks, on the thread it runs) and the
// sleep, counter and thread operations.

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/headless/scripted_platform.h"

ScriptedPlatform scriptedPlatform;

void resetScriptedPlatform() {
    // Rebuilt in place (the present count is an atomic, which cannot be
    // assigned): every field takes its initialiser, also one added later.
    std::destroy_at(&scriptedPlatform);
    std::construct_at(&scriptedPlatform);
}

KeyboardState focusedKeys(std::initializer_list<Key> keys) {
    KeyboardState state;
    state.foreground = true;
    for (Key key : keys) state.down[static_cast<size_t>(key)] = true;
    return state;
}

// ---- Window, events, pictures, keyboard ------------------------------------

bool platformCreateWindow(const char*, uint32_t width, uint32_t height) {
    scriptedPlatform.windowWidth = width;
    scriptedPlatform.windowHeight = height;
    return true;
}

WindowEvent platformPumpOneEvent() {
    scriptedPlatform.pumpCount += 1;
    if (scriptedPlatform.atPump != nullptr) scriptedPlatform.atPump(scriptedPlatform.atPumpContext);
    WindowEvent event;
    if (scriptedPlatform.quitAtNextPump) {
        scriptedPlatform.quitAtNextPump = false;
        event.kind = WindowEventKind::quit;
    } else if (!scriptedPlatform.dropAtNextPump.empty()) {
        // A drop of several files gives its first, as the real platforms do.
        event.kind = WindowEventKind::fileDropped;
        event.file = scriptedPlatform.dropAtNextPump.front();
        scriptedPlatform.dropAtNextPump.clear();
    }
    return event;
}

void platformPresentPixels(const uint32_t* pixels) {
    scriptedPlatform.presentCount.fetch_add(1, std::memory_order_relaxed);
    // A picture is of the window's size, as platformCreateWindow was given
    // it (none before a window is made).
    if (scriptedPlatform.keepPictures)
        scriptedPlatform.lastPicture.assign(
            pixels, pixels + size_t{scriptedPlatform.windowWidth} * scriptedPlatform.windowHeight);
}

void tapKey(Key key) { scriptedPlatform.tapped[static_cast<size_t>(key)] = true; }

KeyboardState platformPollKeyboard() {
    ScriptedPlatform& s = scriptedPlatform;
    s.pollCount += 1;
    KeyboardState state = s.keyboard;
    for (size_t k = 0; k < KEY_COUNT; ++k) {
        if (s.tapped[k]) state.down[k] = true;
        s.tapped[k] = false;
    }
    if (!state.foreground) state = KeyboardState{};
    return state;
}

void platformForgetKeyPresses() {
    scriptedPlatform.forgetCount += 1;
    for (bool& t : scriptedPlatform.tapped) t = false;
}

// ---- A new start ---------------------------------------------------------------
// Noted, and never made: the call returns, as a real platform's does when
// it could not start the program again, and the run goes on.

void platformStartAfresh(const std::string& songPath) {
    scriptedPlatform.startAfreshCount += 1;
    scriptedPlatform.startAfreshSong = songPath;
}

// ---- Counter and sleep -----------------------------------------------------

uint64_t platformCounterFrequency() {
    return scriptedPlatform.scriptedCounter ? scriptedPlatform.counterFrequency : 1000000000ull;
}

uint64_t platformCounter() {
    ScriptedPlatform& s = scriptedPlatform;
    if (s.scriptedCounter) {
        const uint64_t now = s.counterValue;
        s.counterValue += s.counterStep;
        return now;
    }
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void platformSleepMilliseconds(uint32_t milliseconds) {
    ScriptedPlatform& s = scriptedPlatform;
    if (s.scriptedCounter) {
        // counter ticks of the slept time, rounded down
        s.counterValue += s.counterFrequency / 1000 * milliseconds;
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---- Threads: platform/posix/posix_thread.cpp -----------------------------

// ---- Sound device: none ------------------------------------------------------
// Opening always fails with code 1, so the device thread runs its timed
// stand-in loop (and tries to open again once a second, in vain); the other
// operations are never reached with a device.

int32_t platformSoundOpen(const SoundFormat&, SoundHandle* handle) {
    *handle = 0;
    return 1;
}
void platformSoundPrepare(SoundHandle, SoundBlock* block) { block->prepared = true; }
void platformSoundQueue(SoundHandle, SoundBlock*) {}
bool platformSoundIsQueued(SoundHandle, const SoundBlock*) { return false; }
uint32_t platformSoundPosition(SoundHandle) { return 0; }
void platformSoundWritten(SoundHandle, uint32_t) {}
bool platformSoundLost(SoundHandle) { return false; }
bool platformSoundCheck(SoundHandle) { return false; }
void platformSoundClose(SoundHandle) {}
void platformSoundPause(SoundHandle) {}
void platformSoundRestart(SoundHandle) {}

// ---- File dialogs ------------------------------------------------------------

DialogOutcome platformFileDialog(const FileDialogRequest& request, std::string& chosenPath) {
    scriptedPlatform.dialogCount += 1;
    scriptedPlatform.lastDialog = request;
    for (Key key : scriptedPlatform.dialogTaps) tapKey(key);
    if (scriptedPlatform.keysChangeInDialog) scriptedPlatform.keyboard = scriptedPlatform.keyboardAfterDialog;
    if (scriptedPlatform.dialogOutcome == DialogOutcome::chosen)
        chosenPath = scriptedPlatform.dialogAnswer;
    return scriptedPlatform.dialogOutcome;
}

// ---- Failure messages --------------------------------------------------------
// Kept for the tests; the renderer, which has its stderr, never shows one.

void platformShowFailure(const char* caption, const char* text) {
    scriptedPlatform.failureCaptions.emplace_back(caption);
    scriptedPlatform.failureTexts.emplace_back(text);
}
