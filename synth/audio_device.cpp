// The audio device thread and its start.
//
// startAudioDevice and setAudioPaused run on the main thread; everything
// else here runs on the device thread, which calls the playback callback once
// per chunk until the process ends (there is no stop operation). The
// AudioDevice record is written before the thread starts; afterwards the
// device thread writes only its handle (atomic, see audio_device.h). The
// ring belongs to the device thread; the sound device reads the queued
// blocks straight from it, behind the write position.
#include "synth/audio_device.h"

#include <algorithm>
#include <utility>

const SoundDeviceOps platformSoundOps = {
    platformSoundOpen,     platformSoundPrepare,       platformSoundQueue,
    platformSoundIsQueued, platformSoundPosition,      platformSoundPause,
    platformSoundRestart,  platformStartThread,        platformSleepMilliseconds,
    platformCounter,       platformCounterFrequency,   platformSoundWritten,
    platformSoundLost,     platformSoundClose,         platformSoundCheck,
};

AudioDevice audioDevice;

namespace {

// The ring lives on the heap, so the thread needs only the stack of the
// callback and what it calls (the loading screens).
constexpr size_t AUDIO_THREAD_STACK_BYTES = size_t{1} << 20;

uint32_t bitsPerSample(const AudioSpec& stream) { return stream.format & AUDIO_FORMAT_BITS_MASK; }

void callChunk(const AudioDevice& device, uint8_t* chunk) {
    device.stream.callback(device.stream.userData, chunk, static_cast<int32_t>(device.stream.size));
}

// Tells the device the stream is written up to `streamBytes` (wrapping).
void publishWritten(const DeviceRing& ring, uint32_t streamBytes) {
    const SoundDeviceOps& ops = *ring.device->ops;
    if (ops.written != nullptr) ops.written(ring.handle, streamBytes);
}

// Counter ticks of `milliseconds`: whole seconds and the rest, each rounded
// down, so that nothing overflows.
uint64_t ticksOf(const SoundDeviceOps& ops, uint32_t milliseconds) {
    const uint64_t frequency = ops.counterFrequency();
    return milliseconds / 1000 * frequency + milliseconds % 1000 * frequency / 1000;
}

// Applies the pause last asked for to a device just opened (it opens
// playing).
void applyPauseWanted(const AudioDevice& device, SoundHandle handle) {
    if (device.pauseWanted.load(std::memory_order_seq_cst)) device.ops->pause(handle);
}

// Whether the ring's device is lost, from the position `played` just read:
// the device says so. A position that stands still is no loss by itself (a
// sink may take seconds to ask for its first block, a headset may hold a
// long buffer): while the ring holds sound ahead of it and no pause was asked
// for, the device is asked every DEVICE_CHECK_MS whether it is lost, and only
// its answer counts. Asking may pause and restart the device, so the pause
// last asked for is applied again afterwards.
bool deviceLost(DeviceRing& ring, uint32_t played) {
    const AudioDevice& device = *ring.device;
    const SoundDeviceOps& ops = *device.ops;
    if (ops.lost != nullptr && ops.lost(ring.handle)) return true;
    const uint64_t now = ops.counter();
    if (played != ring.lastPosition) {
        ring.lastPosition = played;
        ring.lastMoveTicks = now;
        return false;
    }
    // Wrapping 32-bit difference read as signed, as in ringStep.
    const bool soundAhead = static_cast<int32_t>(ring.base + ring.written - played) > 0;
    if (!soundAhead || device.pauseWanted.load(std::memory_order_relaxed)) {
        ring.lastMoveTicks = now;
        return false;
    }
    if (now - ring.lastMoveTicks < ticksOf(ops, DEVICE_CHECK_MS)) return false;
    ring.lastMoveTicks = now;  // the next question a DEVICE_CHECK_MS from now
    if (ops.check == nullptr) return false;
    ring.checksAsked += 1;
    const bool lost = ops.check(ring.handle);
    if (!lost) applyPauseWanted(device, ring.handle);
    return lost;
}

}  // namespace

SoundFormat soundFormatFor(const AudioSpec& stream) {
    SoundFormat format;
    format.formatTag = (stream.format & AUDIO_FORMAT_FLOAT) != 0 ? SOUND_FORMAT_FLOAT : SOUND_FORMAT_PCM;
    format.channels = stream.channels;
    format.sampleRate = static_cast<uint32_t>(stream.sampleRate);
    format.bytesPerSecond = audioBytesPerSecond(stream);
    format.blockAlign = static_cast<uint16_t>(stream.channels * bitsPerSample(stream) / 8);
    format.bitsPerSample = static_cast<uint16_t>(bitsPerSample(stream));
    return format;
}

uint32_t audioBytesPerSecond(const AudioSpec& stream) {
    return (static_cast<uint32_t>(stream.sampleRate) * stream.channels * bitsPerSample(stream) + 4) / 8;
}

int32_t ringChunkCount(uint16_t samples) {
    const int32_t count = static_cast<int32_t>(RING_SAMPLE_FRAMES / samples);  // truncated
    return std::max(count, 2);
}

uint32_t ringLeadBytes(const AudioDevice& device) {
    const uint32_t ringBytes = device.stream.size * static_cast<uint32_t>(device.chunkCount);
    return std::min(audioBytesPerSecond(device.stream) / 10, ringBytes);
}

int32_t startAudioDeviceWith(const SoundDeviceOps& ops, const AudioSpec& stream,
                             AudioSpec* obtained) {
    const SoundFormat format = soundFormatFor(stream);
    AudioDevice& device = audioDevice;
    device.ops = &ops;
    device.stream = stream;
    device.stream.silence = (stream.format & AUDIO_FORMAT_SIGNED) != 0 ? 0x00 : 0x80;
    device.stream.size = (static_cast<uint32_t>(stream.samples) * stream.channels * bitsPerSample(stream) + 7) / 8;
    if (stream.samples == 0) return -2;
    device.chunkCount = ringChunkCount(stream.samples);
    if (obtained != nullptr) *obtained = device.stream;
    device.pauseWanted.store(false, std::memory_order_seq_cst);
    SoundHandle handle = 0;
    device.openResult = ops.open(format, &handle);
    device.handle.store(device.openResult == 0 ? handle : 0, std::memory_order_seq_cst);
    if (!ops.startThread(audioDeviceThread, &device, AUDIO_THREAD_STACK_BYTES)) return -1;
    return device.openResult;
}

int32_t startAudioDevice(const AudioSpec& stream, AudioSpec* obtained) {
    return startAudioDeviceWith(platformSoundOps, stream, obtained);
}

void setAudioPaused(int32_t pause) {
    // The wish first, then the device open now; see AudioDevice.
    audioDevice.pauseWanted.store(pause != 0, std::memory_order_seq_cst);
    const SoundHandle handle = audioDevice.handle.load(std::memory_order_seq_cst);
    if (pause != 0)
        audioDevice.ops->pause(handle);
    else
        audioDevice.ops->restart(handle);
}

// ---- The ring ----------------------------------------------------------------

void ringBegin(DeviceRing& ring, const AudioDevice& device) {
    const SoundDeviceOps& ops = *device.ops;
    ring.device = &device;
    ring.handle = device.handle.load(std::memory_order_relaxed);  // the device thread's own store
    ring.ringBytes = device.stream.size * static_cast<uint32_t>(device.chunkCount);
    ring.ring.assign(ring.ringBytes, device.stream.silence);
    for (SoundBlock& block : ring.blocks) {
        // A device given up on no longer holds the blocks.
        block.queued.store(false, std::memory_order_relaxed);
        block.prepared = false;
        block.data = ring.ring.data();
        block.length = ring.ringBytes;
        ops.prepare(ring.handle, &block);
    }
    ring.written = 0;
    ring.base = 0;
    ring.current = &ring.blocks[0];
    ring.next = &ring.blocks[1];
    ring.waitingForCurrent = false;
    ring.lead = ringLeadBytes(device);
    ring.lost = false;
    ring.lastPosition = 0;
    ring.lastMoveTicks = ops.counter();
    ring.checksAsked = 0;
    // Pre-fill a lead's worth of chunks before the first block plays.
    if (ring.lead > 0) {
        while (ring.written < ring.lead) {
            callChunk(device, ring.ring.data() + ring.written);
            ring.written += device.stream.size;
            publishWritten(ring, ring.written);
        }
    }
    ops.queue(ring.handle, ring.current);
}

void ringStep(DeviceRing& ring) {
    const AudioDevice& device = *ring.device;
    const SoundDeviceOps& ops = *device.ops;
    const uint32_t size = device.stream.size;

    if (ring.lost) {
        ops.sleepMilliseconds(1);
        return;
    }
    const uint32_t played = ops.position(ring.handle);
    if (deviceLost(ring, played)) {
        ring.lost = true;
        return;
    }

    if (ring.waitingForCurrent) {
        if (ops.isQueued(ring.handle, ring.current)) {
            ops.sleepMilliseconds(1);
            return;
        }
        ring.waitingForCurrent = false;
        ops.queue(ring.handle, ring.current);
        return;
    }

    if (ring.written < ring.ringBytes) {
        // How far the write position lags a lead ahead of the play position:
        // wrapping 32-bit arithmetic read as signed, so the play position's
        // wrap after 2^32 bytes changes nothing.
        int32_t behind = static_cast<int32_t>(played + ring.lead - ring.base - ring.written);
        if (behind < 0) {
            ops.sleepMilliseconds(1);
            return;
        }
        do {
            // Chunks past the ring's end belong to the next pass and go to
            // its start. A device that reports a position further ahead than
            // the queued blocks allow must not make the thread write outside
            // the ring: it stops at the ring's end of the next pass.
            const uint32_t offset =
                ring.written < ring.ringBytes ? ring.written : ring.written - ring.ringBytes;
            if (offset + size > ring.ringBytes) break;
            callChunk(device, ring.ring.data() + offset);
            ring.written += size;
            publishWritten(ring, ring.base + ring.written);  // wraps as the position does
            behind -= static_cast<int32_t>(size);
        } while (behind >= 0);
        return;
    }

    // End of a pass: the chunks already written past the end stay at the
    // ring's start and count for the next pass.
    ring.base += ring.ringBytes;
    ring.written -= ring.ringBytes;
    std::swap(ring.current, ring.next);
    if (ops.isQueued(ring.handle, ring.current)) {
        ring.waitingForCurrent = true;
        ops.sleepMilliseconds(1);
        return;
    }
    ops.queue(ring.handle, ring.current);
}

// ---- Without a device -------------------------------------------------------

void timedBegin(TimedCallbacks& timed, const AudioDevice& device) {
    timed.device = &device;
    timed.ring.assign(size_t{device.stream.size} * static_cast<size_t>(device.chunkCount),
                      device.stream.silence);
    timed.startTicks = device.ops->counter();
    timed.chunksDone = 0;
}

void timedStep(TimedCallbacks& timed) {
    const AudioDevice& device = *timed.device;
    const SoundDeviceOps& ops = *device.ops;
    const uint64_t frequency = ops.counterFrequency();
    const uint64_t elapsed = ops.counter() - timed.startTicks;
    // Sample frames due by now, rounded down; split so that nothing overflows.
    const uint64_t rate = static_cast<uint64_t>(device.stream.sampleRate);
    const uint64_t dueFrames = elapsed / frequency * rate + elapsed % frequency * rate / frequency;
    // Chunk k is due once k whole chunks have been played: chunk 0 at once.
    const uint64_t dueChunks = dueFrames / device.stream.samples + 1;
    if (dueChunks <= timed.chunksDone) {
        ops.sleepMilliseconds(1);
        return;
    }
    // After a stall longer than the lead, start afresh instead of calling
    // the callback for every missed chunk in a burst.
    const uint64_t leadChunks = std::max<uint64_t>(1, ringLeadBytes(device) / device.stream.size);
    if (dueChunks - timed.chunksDone > leadChunks) timed.chunksDone = dueChunks - 1;
    const uint64_t chunkCount = static_cast<uint64_t>(device.chunkCount);
    while (timed.chunksDone < dueChunks) {
        const uint64_t chunk = timed.chunksDone % chunkCount;
        callChunk(device, timed.ring.data() + chunk * device.stream.size);
        timed.chunksDone += 1;
    }
}

// ---- The thread ------------------------------------------------------------------

namespace {

void beginWithoutDevice(DeviceThread& thread) {
    const SoundDeviceOps& ops = *thread.device->ops;
    thread.withDevice = false;
    timedBegin(thread.timed, *thread.device);
    thread.nextOpenTicks = ops.counter() + ticksOf(ops, DEVICE_REOPEN_MS);
}

// Tries to open the device; on success the ring begins on it.
void tryToOpen(DeviceThread& thread) {
    AudioDevice& device = *thread.device;
    const SoundDeviceOps& ops = *device.ops;
    thread.opensTried += 1;
    SoundHandle handle = 0;
    if (ops.open(soundFormatFor(device.stream), &handle) != 0) {
        // From now, not from when the try was due: a slow failing open must
        // not turn into one try after the other.
        thread.nextOpenTicks = ops.counter() + ticksOf(ops, DEVICE_REOPEN_MS);
        return;
    }
    device.handle.store(handle, std::memory_order_seq_cst);
    applyPauseWanted(device, handle);
    thread.withDevice = true;
    ringBegin(thread.ring, device);
}

}  // namespace

void deviceThreadBegin(DeviceThread& thread, AudioDevice& device) {
    thread.device = &device;
    thread.opensTried = 0;
    thread.devicesLost = 0;
    if (device.openResult == 0) {
        thread.withDevice = true;
        ringBegin(thread.ring, device);
    } else {
        beginWithoutDevice(thread);
    }
}

void deviceThreadStep(DeviceThread& thread) {
    AudioDevice& device = *thread.device;
    const SoundDeviceOps& ops = *device.ops;
    if (thread.withDevice) {
        ringStep(thread.ring);
        if (!thread.ring.lost) return;
        // Given up on: no handle for setAudioPaused from now on, the device
        // closed, and the callback on the clock until it opens again.
        device.handle.store(0, std::memory_order_seq_cst);
        if (ops.close != nullptr) ops.close(thread.ring.handle);
        thread.devicesLost += 1;
        beginWithoutDevice(thread);
        return;
    }
    timedStep(thread.timed);
    // Wrapping difference read as signed: the counter may wrap in theory.
    if (static_cast<int64_t>(ops.counter() - thread.nextOpenTicks) >= 0) tryToOpen(thread);
}

void audioDeviceThread(void* deviceRecord) {
    DeviceThread thread;
    deviceThreadBegin(thread, *static_cast<AudioDevice*>(deviceRecord));
    for (;;) deviceThreadStep(thread);
}
