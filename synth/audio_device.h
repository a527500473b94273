// The audio device thread: a ring of sound kept a tenth of a second ahead of
// the device's play position, filled one chunk at a time by the playback
// callback, for the whole life of the program.
//
// The callback is the program's clock, and the device's play position is
// the callback's: a device that plays slowly, or starts late (a sound
// server's sink that takes seconds to ask for its first block, a headset
// with a long buffer), is waited for, so that every chunk plays once, in
// order, at the song's pace. Only a device that says it is lost is given
// up: one that fails (a position it cannot tell, a block it will not take)
// or whose stream or server ended, which the platform reports at once, or
// which says so when asked (SoundDeviceOps::check) once its position has
// stood still for DEVICE_CHECK_MS with sound to play, and again every
// DEVICE_CHECK_MS while it stands still. A device given up on is closed,
// the callback is called at the stream's nominal rate from the counter
// meanwhile, and the device is opened again about once a second
// (DEVICE_REOPEN_MS) until it opens; the ring then starts afresh, a lead
// ahead, at the callback's current position. The same retries follow a
// device that could not be opened at the start.
//
// The main thread calls startAudioDevice once (before any callback) and
// setAudioPaused; from then on the device thread is the only caller of the
// callback and the only user of the ring. The AudioDevice record is complete
// before the thread starts; afterwards only the device thread writes it, and
// only its handle (when it opens the device again), which the main thread's
// setAudioPaused reads.
//
// The device is reached through a record of sound-device operations, the
// platform's by default and a fake one in the tests; the ring logic is a pair
// of step functions so that a test can run it turn by turn.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

// Fills one chunk of `length` bytes at `destination`.
using AudioCallback = void (*)(void* userData, uint8_t* destination, int32_t length);

// Bits of AudioSpec::format.
inline constexpr uint16_t AUDIO_FORMAT_BITS_MASK = 0x00FF;   // bits per sample
inline constexpr uint16_t AUDIO_FORMAT_FLOAT = 0x0100;       // floating-point samples
inline constexpr uint16_t AUDIO_FORMAT_SIGNED = 0x8000;      // signed samples
inline constexpr uint16_t AUDIO_FORMAT_S16 = 0x8010;         // the program's format

// The description of a stream, filled by the caller and completed by
// startAudioDevice.
struct AudioSpec {
    int32_t sampleRate = 0;   // sample frames per second
    uint16_t format = 0;      // see the AUDIO_FORMAT_ bits
    uint8_t channels = 0;
    uint8_t silence = 0;      // set by startAudioDevice: byte value of silence
    uint16_t samples = 0;     // sample frames per chunk, that is per callback call
    uint32_t size = 0;        // set by startAudioDevice: bytes per chunk
    AudioCallback callback = nullptr;
    void* userData = nullptr;  // passed unchanged to every call
};

// The operations the device thread uses: the platform's sound device, its
// thread start, sleep and counter. Tests supply fakes.
struct SoundDeviceOps {
    int32_t (*open)(const SoundFormat& format, SoundHandle* handle);
    void (*prepare)(SoundHandle handle, SoundBlock* block);
    void (*queue)(SoundHandle handle, SoundBlock* block);
    bool (*isQueued)(SoundHandle handle, const SoundBlock* block);
    uint32_t (*position)(SoundHandle handle);
    void (*pause)(SoundHandle handle);
    void (*restart)(SoundHandle handle);
    bool (*startThread)(void (*entry)(void*), void* argument, size_t stackBytes);
    void (*sleepMilliseconds)(uint32_t milliseconds);
    uint64_t (*counter)();
    uint64_t (*counterFrequency)();
    // How far the ring holds the stream (see platformSoundWritten); may be
    // null for a device that needs no such word.
    void (*written)(SoundHandle handle, uint32_t streamBytes) = nullptr;
    // Whether the device has failed or gone since it was opened (see
    // platformSoundLost); null for a device that never fails.
    bool (*lost)(SoundHandle handle) = nullptr;
    // Closes a device the thread has given up on; may be null.
    void (*close)(SoundHandle handle) = nullptr;
    // Asks a device whose position has stood still whether it is lost (see
    // platformSoundCheck); null for a device that reports every failure
    // through `lost` at once.
    bool (*check)(SoundHandle handle) = nullptr;
};

extern const SoundDeviceOps platformSoundOps;

// The program's single device: the completed stream description, the handle
// and result of the open, and the number of chunks in the ring.
//
// `handle` is the device open now (0: none). The device thread stores a new
// one when it opens the device again; setAudioPaused stores `pauseWanted`
// and then loads the handle, and the device thread stores the handle and
// then loads `pauseWanted`, all sequentially consistent: of the two, at
// least one sees the other's store, so a device opened again is never left
// in another state than the one last asked for.
struct AudioDevice {
    AudioSpec stream;
    std::atomic<SoundHandle> handle{0};
    int32_t openResult = 0;  // the first open's: 0 a usable device, else its error code
    int32_t chunkCount = 0;
    const SoundDeviceOps* ops = &platformSoundOps;
    std::atomic<bool> pauseWanted{false};  // the last setAudioPaused asked to pause
};

extern AudioDevice audioDevice;

inline constexpr uint32_t RING_SAMPLE_FRAMES = 61440;  // chunkCount = this / samples, at least 2

// A device whose play position stands still this long while the ring holds
// sound ahead of it (and no pause was asked for) is asked whether it is
// lost, and asked again as often while it stands still. Standing still is
// no loss by itself: a sink may start seconds late.
inline constexpr uint32_t DEVICE_CHECK_MS = 250;
// Without a device, opening it is tried again this often.
inline constexpr uint32_t DEVICE_REOPEN_MS = 1000;

// Derived quantities of a completed stream description (integer divisions throughout).
SoundFormat soundFormatFor(const AudioSpec& stream);
uint32_t audioBytesPerSecond(const AudioSpec& stream);  // (rate x channels x bits + 4) / 8
int32_t ringChunkCount(uint16_t samples);             // 61440 / samples, raised to 2
uint32_t ringLeadBytes(const AudioDevice& device);    // min(bytes per second / 10, ring)

// Completes `stream`, opens the device with `ops` and starts the device thread.
// Returns -2 when stream.samples is 0 (nothing opened or started), -1 when the
// thread cannot be created, otherwise the open's result: 0 on success or the
// platform's positive error code, in which case the thread still runs, calls
// the callback at the stream's nominal rate from the counter and tries the
// device again about once a second.
int32_t startAudioDeviceWith(const SoundDeviceOps& ops, const AudioSpec& stream,
                             AudioSpec* obtained);
int32_t startAudioDevice(const AudioSpec& stream, AudioSpec* obtained);

// Nonzero pauses the device, zero resumes it. The program only resumes.
void setAudioPaused(int32_t pause);

// ---- The ring, turn by turn (device thread) -------------------------------

struct DeviceRing {
    const AudioDevice* device = nullptr;
    SoundHandle handle = 0;     // the device's handle when the ring began
    std::vector<uint8_t> ring;  // size x chunkCount bytes
    SoundBlock blocks[2];       // A and B, each over the whole ring
    SoundBlock* current = nullptr;
    SoundBlock* next = nullptr;
    uint32_t ringBytes = 0;
    uint32_t lead = 0;       // bytes to stay ahead of the play position
    uint32_t written = 0;    // write offset in the current pass (w)
    uint32_t base = 0;       // bytes of all completed passes, wrapping
    bool waitingForCurrent = false;  // a pass ended; `current` is still playing

    // The device's health: the last position read, the counter when it last
    // moved (or was last asked while it stood still), and whether the device
    // is lost (it failed, went away, or said so when asked).
    uint32_t lastPosition = 0;
    uint64_t lastMoveTicks = 0;
    uint64_t checksAsked = 0;  // questions to a device that stood still
    bool lost = false;
};

// Fills the ring with silence, prepares both blocks, pre-fills the lead and
// queues the first block, on the device open now (device.handle).
void ringBegin(DeviceRing& ring, const AudioDevice& device);

// One turn of the polling loop: reads the play position and either sleeps
// 1 ms (far enough ahead) or fills chunks until the write position is a lead
// ahead again; at the end of a pass swaps the blocks and, once the block to
// reuse has left the device's queue, queues it again. A position that stands
// still only holds the callback back (and, every DEVICE_CHECK_MS, asks the
// device). A turn that finds the device lost sets ring.lost and does nothing
// more; so do the turns after it.
void ringStep(DeviceRing& ring);

// ---- Without a device: callbacks at the nominal rate (device thread) ------

struct TimedCallbacks {
    const AudioDevice* device = nullptr;
    std::vector<uint8_t> ring;  // the same size as the real ring
    uint64_t startTicks = 0;    // counter reading at the start
    uint64_t chunksDone = 0;    // callback calls so far
};

void timedBegin(TimedCallbacks& timed, const AudioDevice& device);

// Calls the callback for every chunk whose start time has come (never more
// than a lead's worth behind; a longer stall is dropped, not made up), or
// sleeps 1 ms when none is due.
void timedStep(TimedCallbacks& timed);

// ---- The thread: the ring while there is a device, the timed stand-in while
// there is none -----------------------------------------------------------------

struct DeviceThread {
    AudioDevice* device = nullptr;
    DeviceRing ring;
    TimedCallbacks timed;
    bool withDevice = false;    // the ring runs (else the timed stand-in)
    uint64_t nextOpenTicks = 0;  // counter reading of the next try to open
    uint64_t opensTried = 0;     // tries after the first open
    uint64_t devicesLost = 0;    // devices given up on
};

// Begins with the ring when the first open succeeded, else with the timed
// stand-in and a try to open again a DEVICE_REOPEN_MS later.
void deviceThreadBegin(DeviceThread& thread, AudioDevice& device);

// One turn: a ring turn, or a timed turn (and a try to open the device when
// it is time). A ring turn that finds the device lost closes it and goes
// over to the timed stand-in at once; a successful open begins the ring.
void deviceThreadStep(DeviceThread& thread);

// The device thread's entry: deviceThreadBegin, then turns until the process
// ends. The argument is the AudioDevice.
void audioDeviceThread(void* device);
