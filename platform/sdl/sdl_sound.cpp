// The sound device over SDL2's audio device: a queue of caller-owned blocks
// played in order straight from the caller's memory, and a running count of
// the bytes played.
//
// SDL's own audio thread runs `pullSound`, which copies from the head of the
// queue into SDL's buffer; the program's audio device thread queues blocks,
// says how far it has written them, asks whether a block is still queued and
// reads the position; the main thread opens, pauses and restarts. The queue
// is guarded by SDL's device lock (held by SDL around every pullSound call);
// the position, the written mark and each block's `queued` flag are atomics.
// The written mark (a release store after every chunk, an acquire load here)
// orders the ring thread's writes of a chunk before the device's reads of
// it, and the device never reads past it: when the ring thread falls behind,
// the device plays silence and its position stands still until the chunk is
// there, so it never reads a chunk while it is being written. The position
// orders the other way: the device has finished reading a chunk before the
// ring thread, which writes only a lead ahead of the position, overwrites it.
// With no block queued the device plays silence and the position stands
// still, as a real device would.
//
// A slow device: SDL's pulseaudio driver asks for sound only when the
// server asks it for some, so the position moves at the server's pace. A
// PulseAudio null sink that no client holds at a low latency runs in blocks
// of two seconds, its longest latency, and a stream that connects meanwhile
// is first asked for sound when the block ends: up to two seconds after the
// open its position stands still at the first buffer SDL took. The device is
// alive all the while (its stream is there and SDL's status says playing),
// so standing still is never taken for a loss here; the audio device thread
// waits for it.
//
// A lost device: SDL goes on calling pullSound at the device's rate after
// the device or its sound server has gone (so that a program paced by it
// keeps going), and says so only through the device's status, which
// platformSoundLost reads (SDL's drivers notice an ended stream or server
// at once, so there is nothing more to ask: platformSoundCheck reads the
// same). The audio device thread then closes it (after
// SDL_CloseAudioDevice no pullSound call is running or will run) and opens
// the default device again now and then; since a sound server that ended
// can leave the audio driver itself unusable, a close also shuts the driver
// down, and every open starts it again (SDL_AudioInit / SDL_AudioQuit,
// which leave SDL's subsystem counts, shared with the main thread's video,
// alone). The first open, on the main thread, starts it the ordinary way.
//
// Opening again starts only the driver that opened the device before: with
// the sound server gone, SDL would otherwise go on down its list to ALSA,
// whose library prints some eight lines to stderr at every try ("ALSA lib
// ... Unknown PCM default"), or worse, open the sound card itself and keep
// it from the server when that comes back. And ALSA's error handler is
// silenced through the library itself (snd_lib_error_set_handler, on the
// libasound that SDL loads), for the tries before any driver has worked:
// the player says in one line of its own that the sound is gone and in one
// that it is back, and nothing from the library comes between.
#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

constexpr int32_t QUEUE_CAPACITY = 4;
constexpr Uint16 SDL_BUFFER_FRAMES = 512;  // about 11 ms at 48000 Hz

// Result codes of platformSoundOpen (0 is success).
constexpr int32_t SOUND_NO_AUDIO_SYSTEM = 1;
constexpr int32_t SOUND_NO_DEVICE = 2;
constexpr int32_t SOUND_UNSUPPORTED_FORMAT = 3;

struct SdlSound {
    SDL_AudioDeviceID device = 0;
    Uint8 silence = 0;
    SoundBlock* queue[QUEUE_CAPACITY] = {};  // under the device lock
    int32_t head = 0;
    int32_t count = 0;
    uint32_t headOffset = 0;          // bytes of the head block already played
    std::atomic<uint32_t> played{0};  // bytes played since the open, wrapping
    std::atomic<uint32_t> written{0};  // stream bytes the ring holds, wrapping
};

SdlSound sound;
// SDL_InitSubSystem(SDL_INIT_AUDIO) has been tried (once: later starts go to
// the driver alone).
bool audioSubsystemTried = false;
// The SDL driver that opened the device last ("" before any has); only it is
// started again. Audio device thread, apart from the first open.
std::string workingDriver;

// ALSA's error handler: says nothing. Its type is the library's
// snd_lib_error_handler_t.
void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Installs silentAlsaError in the ALSA library SDL's alsa driver would load
// (the same libasound.so.2, which then stays loaded); nothing when it is not
// installed.
void silenceAlsa() {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return;
    using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(ErrorHandler);
    auto setHandler = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (setHandler != nullptr) setHandler(silentAlsaError);
}

// Forgets the queue and the counts: before an open (no pullSound runs then)
// and after a close (none runs any more).
void resetQueue() {
    for (int32_t k = 0; k < sound.count; ++k)
        sound.queue[(sound.head + k) % QUEUE_CAPACITY]->queued.store(false, std::memory_order_release);
    for (SoundBlock*& block : sound.queue) block = nullptr;
    sound.head = 0;
    sound.count = 0;
    sound.headOffset = 0;
    sound.played.store(0, std::memory_order_relaxed);
    sound.written.store(0, std::memory_order_relaxed);
}

// Starts SDL's audio: through the subsystem the first time (main thread);
// afterwards (the audio device thread, after a close shut the driver down)
// the driver alone.
bool startAudioSystem() {
    if (!audioSubsystemTried) {
        audioSubsystemTried = true;
        silenceAlsa();
        return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    if (SDL_GetCurrentAudioDriver() != nullptr) return true;
    // The driver that worked; before any has, the one SDL_AUDIODRIVER names
    // or the first that starts.
    return SDL_AudioInit(workingDriver.empty() ? nullptr : workingDriver.c_str()) == 0;
}

void SDLCALL pullSound(void*, Uint8* stream, int length) {
    // Bytes written and not yet played; the acquire pairs with the release in
    // platformSoundWritten, so they are all visible here.
    uint32_t ready = sound.written.load(std::memory_order_acquire) -
                     sound.played.load(std::memory_order_relaxed);
    uint32_t wanted = static_cast<uint32_t>(length);
    while (wanted > 0 && sound.count > 0 && ready > 0) {
        SoundBlock* block = sound.queue[sound.head];
        const uint32_t take = std::min({wanted, block->length - sound.headOffset, ready});
        ready -= take;
        std::memcpy(stream, block->data + sound.headOffset, take);
        stream += take;
        wanted -= take;
        sound.headOffset += take;
        sound.played.fetch_add(take, std::memory_order_release);
        if (sound.headOffset == block->length) {
            block->queued.store(false, std::memory_order_release);
            sound.head = (sound.head + 1) % QUEUE_CAPACITY;
            sound.count -= 1;
            sound.headOffset = 0;
        }
    }
    if (wanted > 0) std::memset(stream, sound.silence, wanted);
}

bool sdlFormatFor(const SoundFormat& format, SDL_AudioFormat* sdlFormat) {
    if (format.formatTag == SOUND_FORMAT_FLOAT && format.bitsPerSample == 32) {
        *sdlFormat = AUDIO_F32SYS;
        return true;
    }
    if (format.formatTag != SOUND_FORMAT_PCM) return false;
    switch (format.bitsPerSample) {
        case 8: *sdlFormat = AUDIO_U8; return true;
        case 16: *sdlFormat = AUDIO_S16SYS; return true;
        case 32: *sdlFormat = AUDIO_S32SYS; return true;
        default: return false;
    }
}

}  // namespace

int32_t platformSoundOpen(const SoundFormat& format, SoundHandle* handle) {
    *handle = 0;
    SDL_AudioSpec wanted;
    SDL_zero(wanted);
    if (!sdlFormatFor(format, &wanted.format) || format.channels == 0) return SOUND_UNSUPPORTED_FORMAT;
    if (!startAudioSystem()) return SOUND_NO_AUDIO_SYSTEM;
    resetQueue();
    wanted.freq = static_cast<int>(format.sampleRate);
    wanted.channels = static_cast<Uint8>(format.channels);
    wanted.samples = SDL_BUFFER_FRAMES;
    wanted.callback = pullSound;
    // No changes allowed: SDL converts to whatever the hardware wants.
    SDL_AudioSpec obtained;
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        // The next try starts the driver afresh.
        SDL_AudioQuit();
        return SOUND_NO_DEVICE;
    }
    sound.device = device;
    sound.silence = obtained.silence;
    if (const char* driver = SDL_GetCurrentAudioDriver()) workingDriver = driver;
    *handle = device;
    // A freshly opened device plays whatever is queued from then on.
    SDL_PauseAudioDevice(device, 0);
    return 0;
}

void platformSoundPrepare(SoundHandle, SoundBlock* block) { block->prepared = true; }

void platformSoundQueue(SoundHandle handle, SoundBlock* block) {
    if (handle == 0) return;
    SDL_LockAudioDevice(handle);
    if (sound.count < QUEUE_CAPACITY) {
        block->queued.store(true, std::memory_order_release);
        sound.queue[(sound.head + sound.count) % QUEUE_CAPACITY] = block;
        sound.count += 1;
    }
    SDL_UnlockAudioDevice(handle);
}

bool platformSoundIsQueued(SoundHandle, const SoundBlock* block) {
    return block->queued.load(std::memory_order_acquire);
}

// The acquire pairs with pullSound's release after each copy: what the
// device has finished reading is visible as read before the ring thread,
// which writes a lead ahead of this position, overwrites it.
uint32_t platformSoundPosition(SoundHandle) { return sound.played.load(std::memory_order_acquire); }

void platformSoundWritten(SoundHandle, uint32_t streamBytes) {
    sound.written.store(streamBytes, std::memory_order_release);
}

bool platformSoundLost(SoundHandle handle) {
    return handle == 0 || SDL_GetAudioDeviceStatus(handle) == SDL_AUDIO_STOPPED;
}

// SDL has already said all it knows: a device it still calls playing is
// slow, not lost.
bool platformSoundCheck(SoundHandle handle) { return platformSoundLost(handle); }

void platformSoundClose(SoundHandle handle) {
    if (handle == 0) return;
    SDL_CloseAudioDevice(handle);
    sound.device = 0;
    resetQueue();
    SDL_AudioQuit();
}

void platformSoundPause(SoundHandle handle) {
    if (handle != 0) SDL_PauseAudioDevice(handle, 1);
}

void platformSoundRestart(SoundHandle handle) {
    if (handle != 0) SDL_PauseAudioDevice(handle, 0);
}
