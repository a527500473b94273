// The headless platform's script: what the tests (and the offline renderer,
// which leaves everything at its defaults) tell the stand-in platform to
// report, and what it has recorded.
//
// There is no window and no sound card. Key states, window focus, quit
// requests, dialog answers and, when asked, the counter come from this
// record; pumps, presents, polls and dialogs are counted in it, and the
// failure messages shown are kept. Everything is main-thread only except
// `presentCount`, which the audio thread may bump.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct ScriptedPlatform {
    // ---- what the platform reports ----
    KeyboardState keyboard;      // returned by every poll (down keys ignored
                                 // unless keyboard.foreground is set)
    // Keys pressed and released again since the previous poll: the next poll
    // reports them as down once (as a real platform notes a short tap),
    // unless platformForgetKeyPresses comes first.
    bool tapped[KEY_COUNT] = {};
    bool quitAtNextPump = false;  // the next pump reports a quit
    // Called at every pump, on the pumping thread (a test's way to act at
    // a known moment of a load, which pumps while it reads).
    void (*atPump)(void* context) = nullptr;
    void* atPumpContext = nullptr;

    // Counter: the steady clock in nanoseconds unless `scriptedCounter` is
    // set; then every reading returns `counterValue` and adds `counterStep`
    // to it, and every sleep adds the slept time in counter ticks.
    bool scriptedCounter = false;
    uint64_t counterValue = 0;
    uint64_t counterStep = 0;
    uint64_t counterFrequency = 1000000000ull;

    // Dialogs: every request is answered with `dialogOutcome` and, when
    // that is `chosen`, with `dialogAnswer`.
    DialogOutcome dialogOutcome = DialogOutcome::cancelled;
    std::string dialogAnswer;
    // Keys tapped while a dialog is up (noted as presses, as a real platform
    // notes what is typed while its window is behind the dialog).
    std::vector<Key> dialogTaps;
    // When set, the keys held change to `keyboardAfterDialog` while a dialog
    // is up (the user let go of some and pressed others before it returned).
    bool keysChangeInDialog = false;
    KeyboardState keyboardAfterDialog;

    // Pictures: when set, every present copies the picture here (of the
    // window's size: nothing before platformCreateWindow).
    bool keepPictures = false;
    std::vector<uint32_t> lastPicture;

    // ---- what the platform recorded ----
    uint32_t windowWidth = 0;   // as platformCreateWindow was given them
    uint32_t windowHeight = 0;
    uint64_t pumpCount = 0;
    uint64_t pollCount = 0;
    uint64_t forgetCount = 0;  // calls of platformForgetKeyPresses
    std::atomic<uint64_t> presentCount{0};
    uint64_t dialogCount = 0;
    FileDialogRequest lastDialog;
    // Every failure message shown (platformShowFailure), in order.
    std::vector<std::string> failureCaptions;
    std::vector<std::string> failureTexts;
};

extern ScriptedPlatform scriptedPlatform;

// Puts the script back to its defaults and clears the records: the record
// built afresh, every field at its initialiser.
void resetScriptedPlatform();

// Convenience for tests: the keyboard with the window focused and exactly
// the listed keys down.
KeyboardState focusedKeys(std::initializer_list<Key> keys);

// A short tap of `key` between two polls (see `tapped`).
void tapKey(Key key);
