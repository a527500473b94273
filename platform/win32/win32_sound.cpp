// The sound device of the Windows player: the waveOut device of winmm.
// Blocks are played in order straight from the caller's memory, which is
// what waveOut does with a queued header; the play position is the
// device's own byte count.
//
// The main thread opens, pauses and restarts; the program's audio device
// thread prepares and queues blocks, asks whether one is still queued and
// reads the position. winmm's own thread plays the blocks and sets each
// header's WHDR_DONE flag when its last byte has been played, which is read
// here with acquire ordering. The device is opened without a completion
// callback: the audio device thread polls.
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>

#include <atomic>

#include "platform/platform.h"

namespace {

// One waveOut header per block descriptor the caller uses (the ring uses
// two; the device queues at most four).
constexpr int32_t HEADER_SLOTS = 8;

struct HeaderSlot {
    const SoundBlock* block = nullptr;
    WAVEHDR header = {};
};

struct Win32Sound {
    HWAVEOUT device = nullptr;
    HeaderSlot slots[HEADER_SLOTS];
    uint16_t blockAlign = 1;
};

Win32Sound sound;

constexpr SoundHandle OPEN_DEVICE = 1;

// The slot of `block`, taking a free one the first time; null when all are
// taken by other blocks.
HeaderSlot* slotOf(const SoundBlock* block) {
    for (HeaderSlot& slot : sound.slots)
        if (slot.block == block) return &slot;
    for (HeaderSlot& slot : sound.slots)
        if (slot.block == nullptr) {
            slot.block = block;
            return &slot;
        }
    return nullptr;
}

bool headerDone(WAVEHDR& header) {
    // Written by winmm's thread.
    const DWORD flags = std::atomic_ref<DWORD>(header.dwFlags).load(std::memory_order_acquire);
    return (flags & WHDR_DONE) != 0;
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
    const MMRESULT result = waveOutOpen(&sound.device, WAVE_MAPPER, &wave, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) {
        sound.device = nullptr;
        return static_cast<int32_t>(result);  // positive
    }
    sound.blockAlign = format.blockAlign > 0 ? format.blockAlign : 1;
    *handle = OPEN_DEVICE;
    return 0;
}

void platformSoundPrepare(SoundHandle handle, SoundBlock* block) {
    HeaderSlot* slot = slotOf(block);
    if (handle != OPEN_DEVICE || slot == nullptr) return;
    slot->header = WAVEHDR{};
    slot->header.lpData = reinterpret_cast<LPSTR>(block->data);
    slot->header.dwBufferLength = block->length;
    if (waveOutPrepareHeader(sound.device, &slot->header, sizeof slot->header) ==
        MMSYSERR_NOERROR)
        block->prepared = true;
}

void platformSoundQueue(SoundHandle handle, SoundBlock* block) {
    HeaderSlot* slot = slotOf(block);
    if (handle != OPEN_DEVICE || slot == nullptr || !block->prepared) return;
    block->queued.store(true, std::memory_order_release);
    if (waveOutWrite(sound.device, &slot->header, sizeof slot->header) != MMSYSERR_NOERROR)
        block->queued.store(false, std::memory_order_release);
}

bool platformSoundIsQueued(SoundHandle handle, const SoundBlock* block) {
    if (handle != OPEN_DEVICE) return false;
    if (!block->queued.load(std::memory_order_acquire)) return false;
    HeaderSlot* slot = slotOf(block);
    if (slot == nullptr || !headerDone(slot->header)) return true;
    // The caller owns the block record; its flag follows the header's.
    const_cast<SoundBlock*>(block)->queued.store(false, std::memory_order_release);
    return false;
}

uint32_t platformSoundPosition(SoundHandle handle) {
    if (handle != OPEN_DEVICE) return 0;
    MMTIME time = {};
    time.wType = TIME_BYTES;
    if (waveOutGetPosition(sound.device, &time, sizeof time) != MMSYSERR_NOERROR) return 0;
    // A device may answer in another unit than the one asked for.
    if (time.wType == TIME_SAMPLES) return time.u.sample * sound.blockAlign;  // wraps as bytes do
    return time.u.cb;
}

void platformSoundPause(SoundHandle handle) {
    if (handle == OPEN_DEVICE) waveOutPause(sound.device);
}

void platformSoundRestart(SoundHandle handle) {
    if (handle == OPEN_DEVICE) waveOutRestart(sound.device);
}
