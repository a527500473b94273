// The player's lines about its sound device; see sound_notice.h. Main
// thread only.
#include "shell/sound_notice.h"

#include <atomic>
#include <cstdio>

#include "shell/trace.h"
#include "synth/audio_device.h"
#include "synth/build_constants.h"

namespace {

enum class Told : uint8_t { nothing, open, gone };

// What the last line said (nothing: the device has not started, or the
// state was reset).
Told told = Told::nothing;

void say(const char* text) {
    std::fprintf(stderr, "quilvane-%u: %s\n", static_cast<unsigned>(STEPS_PER_OCTAVE), text);
    std::fflush(stderr);
}

bool deviceOpen() {
    // Relaxed: only which device is open is read, nothing published with it.
    return audioDevice.handle.load(std::memory_order_relaxed) != 0;
}

}  // namespace

void beginSoundNotices() {
    told = deviceOpen() ? Told::open : Told::gone;
    if (told == Told::gone) say(SOUND_NONE_AT_START_TEXT);
}

void noteSoundDevice() {
    if (told == Told::nothing) return;
    const Told now = deviceOpen() ? Told::open : Told::gone;
    if (now == told) return;
    told = now;
    say(now == Told::open ? SOUND_BACK_TEXT : SOUND_GONE_TEXT);
    traceState(now == Told::open ? "sound device open" : "sound device lost");
}

void resetSoundNotices() { told = Told::nothing; }
