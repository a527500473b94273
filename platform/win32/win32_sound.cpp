// The sound device of the Windows player: the waveOut device of winmm.
//
// waveOut reads a queued buffer whenever it likes, ahead of what it plays,
// so the caller's blocks (the ring, which is written a lead ahead of the
// play position while queued) are never handed to it: each chunk is copied,
// once the ring thread says it is written (platformSoundWritten), into
// buffers of this file's own, and only those go to waveOut. The device thus
// never sees a byte before it is written; when the ring thread falls behind,
// waveOut runs out of buffers, plays silence and its position stands still,
// as the block-queue model of platform.h says. The position is waveOut's own
// count of bytes played, and a caller's block stays queued until that count
// has passed its last byte.
//
// The main thread opens (before the audio device thread starts), pauses and
// restarts; everything else runs on the audio device thread, which also
// closes a lost device and opens it again. winmm's own thread plays the
// buffers and sets each header's WHDR_DONE flag when it is through, which is
// read here with acquire ordering. The device is opened without a
// completion callback: the audio device thread polls.
//
// A header is prepared with the length of what it holds just before it is
// written, and unprepared once it is done (a prepared header's length must
// not change). A device that refuses a buffer (waveOutWrite fails: the
// buffer is not taken and never comes back done) or cannot tell its
// position is lost from then on (platformSoundLost); a position it could
// not tell reads as the last one it told.
//
// A device that stops without saying so: under Wine, when the sound server
// (PulseAudio) ends, waveOut's position stands still, no buffer comes back
// done, and waveOutGetPosition, waveOutWrite and the volume calls all go on
// succeeding; only a call that must reach the server's stream fails, such as
// waveOutPause (MMSYSERR_ERROR). platformSoundCheck therefore pauses the
// device, which stands still anyway when it is asked, and restarts it at
// once when the pause succeeded: a device that is merely slow is not lost.
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/platform.h"

namespace {

// waveOut's buffers: 128 of 4 KiB. The ring is never more than a lead (a
// tenth of a second) and one chunk ahead of the play position, at most about
// 106 KB (at 1 frame per second), and a buffer comes back some time after it
// has been played (about a tenth of a second more under Wine): 512 KiB hold
// all of it with room to spare. A buffer goes to the device when it is full
// or holds 960 bytes (5 ms of the program's stream), so at high frame rates,
// where a chunk is a few bytes, not every chunk is a buffer of its own.
constexpr int32_t BUFFER_COUNT = 128;
constexpr uint32_t BUFFER_BYTES = 4096;
constexpr uint32_t SUBMIT_BYTES = 960;
constexpr int32_t QUEUE_CAPACITY = 4;

// A caller's block in the play queue, by its place in the stream (byte
// offsets counted as the position is, wrapping after 2^32).
struct QueuedBlock {
    SoundBlock* block = nullptr;
    uint32_t start = 0;
    uint32_t end = 0;
};

struct Win32Sound {
    // The device thread's; the main thread's pause and restart load it.
    std::atomic<HWAVEOUT> device{nullptr};
    bool lost = false;           // a write or a position query failed
    uint32_t lastPosition = 0;   // the last position the device told
    std::vector<uint8_t> memory;  // BUFFER_COUNT x capacity bytes
    WAVEHDR headers[BUFFER_COUNT] = {};
    bool submitted[BUFFER_COUNT] = {};  // given to waveOut and not yet seen done
    uint32_t capacity = BUFFER_BYTES;   // bytes per buffer, whole sample frames
    int32_t filling = 0;                // the buffer being filled
    uint32_t fillBytes = 0;             // bytes in it

    QueuedBlock queue[QUEUE_CAPACITY];
    int32_t head = 0;
    int32_t count = 0;
    uint32_t queueEnd = 0;  // stream offset where the next queued block starts
    uint32_t written = 0;   // stream bytes the caller has written
    uint32_t copied = 0;    // stream bytes copied into buffers
    uint16_t blockAlign = 1;
};

Win32Sound sound;

constexpr SoundHandle OPEN_DEVICE = 1;

bool bufferDone(int32_t index) {
    // Written by winmm's thread.
    const DWORD flags =
        std::atomic_ref<DWORD>(sound.headers[index].dwFlags).load(std::memory_order_acquire);
    return (flags & WHDR_DONE) != 0;
}

HWAVEOUT openDevice() { return sound.device.load(std::memory_order_relaxed); }  // the device thread's own

bool bufferFree(int32_t index) {
    if (sound.submitted[index] && bufferDone(index)) {
        waveOutUnprepareHeader(openDevice(), &sound.headers[index], sizeof(WAVEHDR));
        sound.submitted[index] = false;
    }
    return !sound.submitted[index];
}

// Gives waveOut the buffer being filled, prepared with its length. A buffer
// the device does not take stays unsubmitted (and the device lost): it
// never comes back done.
void submitFilling() {
    WAVEHDR& header = sound.headers[sound.filling];
    header.dwBufferLength = sound.fillBytes;
    header.dwFlags = 0;
    const HWAVEOUT device = openDevice();
    if (waveOutPrepareHeader(device, &header, sizeof header) != MMSYSERR_NOERROR) {
        sound.lost = true;
        return;
    }
    if (waveOutWrite(device, &header, sizeof header) != MMSYSERR_NOERROR) {
        waveOutUnprepareHeader(device, &header, sizeof header);
        sound.lost = true;
        return;
    }
    sound.submitted[sound.filling] = true;
    sound.filling = (sound.filling + 1) % BUFFER_COUNT;
    sound.fillBytes = 0;
}

// The queued block that holds stream byte `offset`, or null.
const QueuedBlock* blockHolding(uint32_t offset) {
    for (int32_t k = 0; k < sound.count; ++k) {
        const QueuedBlock& q = sound.queue[(sound.head + k) % QUEUE_CAPACITY];
        if (offset - q.start < q.end - q.start) return &q;  // wrapping
    }
    return nullptr;
}

// Copies what is written and queued but not yet copied into buffers, and
// gives waveOut every buffer that is full or holds enough.
void copyWritten() {
    while (!sound.lost && sound.copied != sound.written) {
        const QueuedBlock* q = blockHolding(sound.copied);
        if (q == nullptr) break;  // written ahead of the blocks queued so far
        if (sound.fillBytes == 0 && !bufferFree(sound.filling)) break;  // all buffers playing
        uint32_t take = std::min(sound.written - sound.copied, q->end - sound.copied);
        take = std::min(take, sound.capacity - sound.fillBytes);
        const uint8_t* from = q->block->data + (sound.copied - q->start);
        std::copy(from, from + take,
                  sound.memory.data() + size_t{sound.capacity} * sound.filling + sound.fillBytes);
        sound.fillBytes += take;
        sound.copied += take;
        if (sound.fillBytes == sound.capacity) submitFilling();
    }
    if (!sound.lost && sound.fillBytes >= SUBMIT_BYTES) submitFilling();
}

// The device's position; the last one it told when it cannot tell (the
// device is then lost).
uint32_t devicePosition() {
    if (sound.lost) return sound.lastPosition;
    MMTIME time = {};
    time.wType = TIME_BYTES;
    if (waveOutGetPosition(openDevice(), &time, sizeof time) != MMSYSERR_NOERROR) {
        sound.lost = true;
        return sound.lastPosition;
    }
    // A device may answer in another unit than the one asked for.
    if (time.wType == TIME_SAMPLES)
        sound.lastPosition = time.u.sample * sound.blockAlign;  // wraps as bytes do
    else
        sound.lastPosition = time.u.cb;
    return sound.lastPosition;
}

// Forgets the queue, the buffers and the counts (no device is open).
void resetSound() {
    for (int32_t k = 0; k < sound.count; ++k) {
        QueuedBlock& q = sound.queue[(sound.head + k) % QUEUE_CAPACITY];
        q.block->queued.store(false, std::memory_order_release);
        q.block = nullptr;
    }
    sound.head = 0;
    sound.count = 0;
    sound.queueEnd = 0;
    sound.written = 0;
    sound.copied = 0;
    sound.filling = 0;
    sound.fillBytes = 0;
    sound.lost = false;
    sound.lastPosition = 0;
    for (int32_t k = 0; k < BUFFER_COUNT; ++k) {
        sound.headers[k] = WAVEHDR{};
        sound.submitted[k] = false;
    }
}

// Takes the blocks the device has played through off the front of the queue.
void retirePlayedBlocks(uint32_t position) {
    while (sound.count > 0) {
        QueuedBlock& q = sound.queue[sound.head];
        if (static_cast<int32_t>(position - q.end) < 0) return;  // wrapping difference
        q.block->queued.store(false, std::memory_order_release);
        q.block = nullptr;
        sound.head = (sound.head + 1) % QUEUE_CAPACITY;
        sound.count -= 1;
    }
}

}  // namespace

int32_t platformSoundOpen(const SoundFormat& format, SoundHandle* handle) {
    *handle = 0;
    WAVEFORMATEX wave = {};
    wave.wFormatTag = format.formatTag == SOUND_FORMAT_FLOAT ? WAVE_FORMAT_IEEE_FLOAT
                                                            : WAVE_FORMAT_PCM;
    wave.nChannels = format.channels;
    wave.nSamplesPerSec = format.sampleRate;
    wave.nAvgBytesPerSec = format.bytesPerSecond;
    wave.nBlockAlign = format.blockAlign;
    wave.wBitsPerSample = format.bitsPerSample;
    wave.cbSize = 0;
    // The default output device; no completion notification.
    HWAVEOUT device = nullptr;
    const MMRESULT result = waveOutOpen(&device, WAVE_MAPPER, &wave, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) return static_cast<int32_t>(result);  // positive

    resetSound();
    sound.blockAlign = format.blockAlign > 0 ? format.blockAlign : 1;
    sound.capacity = BUFFER_BYTES / sound.blockAlign * sound.blockAlign;  // whole frames
    sound.memory.assign(size_t{sound.capacity} * BUFFER_COUNT, 0);
    for (int32_t k = 0; k < BUFFER_COUNT; ++k)
        sound.headers[k].lpData =
            reinterpret_cast<LPSTR>(sound.memory.data() + size_t{sound.capacity} * k);
    sound.device.store(device, std::memory_order_release);
    *handle = OPEN_DEVICE;
    return 0;
}

// The caller's blocks are only ever read here, so there is nothing to
// prepare on the device.
void platformSoundPrepare(SoundHandle, SoundBlock* block) { block->prepared = true; }

void platformSoundQueue(SoundHandle handle, SoundBlock* block) {
    if (handle != OPEN_DEVICE || sound.count == QUEUE_CAPACITY) return;
    block->queued.store(true, std::memory_order_release);
    QueuedBlock& q = sound.queue[(sound.head + sound.count) % QUEUE_CAPACITY];
    q.block = block;
    q.start = sound.queueEnd;
    q.end = sound.queueEnd + block->length;
    sound.queueEnd = q.end;
    sound.count += 1;
    // Chunks written before their block was queued (the pre-fill) go now.
    copyWritten();
}

bool platformSoundIsQueued(SoundHandle handle, const SoundBlock* block) {
    if (handle != OPEN_DEVICE) return false;
    retirePlayedBlocks(devicePosition());
    return block->queued.load(std::memory_order_acquire);
}

uint32_t platformSoundPosition(SoundHandle handle) {
    if (handle != OPEN_DEVICE) return 0;
    return devicePosition();
}

void platformSoundWritten(SoundHandle handle, uint32_t streamBytes) {
    if (handle != OPEN_DEVICE) return;
    sound.written = streamBytes;
    copyWritten();
}

bool platformSoundLost(SoundHandle handle) { return handle != OPEN_DEVICE || sound.lost; }

bool platformSoundCheck(SoundHandle handle) {
    const HWAVEOUT device = openDevice();
    if (handle != OPEN_DEVICE || device == nullptr || sound.lost) return true;
    if (waveOutPause(device) != MMSYSERR_NOERROR) {
        sound.lost = true;
        return true;
    }
    waveOutRestart(device);
    return false;
}

void platformSoundClose(SoundHandle handle) {
    const HWAVEOUT device = openDevice();
    if (handle != OPEN_DEVICE || device == nullptr) return;
    // No more pauses and restarts from the main thread; then every buffer
    // back from the device, unprepared, and the device closed.
    sound.device.store(nullptr, std::memory_order_release);
    waveOutReset(device);
    for (int32_t k = 0; k < BUFFER_COUNT; ++k)
        if (sound.submitted[k]) waveOutUnprepareHeader(device, &sound.headers[k], sizeof(WAVEHDR));
    waveOutClose(device);
    resetSound();
}

void platformSoundPause(SoundHandle handle) {
    const HWAVEOUT device = sound.device.load(std::memory_order_acquire);
    if (handle == OPEN_DEVICE && device != nullptr) waveOutPause(device);
}

void platformSoundRestart(SoundHandle handle) {
    const HWAVEOUT device = sound.device.load(std::memory_order_acquire);
    if (handle == OPEN_DEVICE && device != nullptr) waveOutRestart(device);
}
