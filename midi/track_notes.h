// One track's notes and channels as the note scheduler keeps them while the
// track is read: the channel states, a slot for every channel and key (the
// note sounding there, if any) and the counts that let a close-all skip the
// silent ones. Plain records; the thread that reads the track owns one.
#pragma once

#include <cstdint>

#include "midi/midi_numbers.h"

struct ChannelState {
    uint8_t volume;  // controller 7, 127 at the track start
    uint16_t bend;   // 0..16383, 8192 (centre) at the track start
};

struct NoteSlot {
    bool sounding;
    int8_t percussion;   // -1 on channel index 9, otherwise 0
    uint16_t amplitude;  // volume x velocity (0 for a bin out of range)
    uint16_t bin;        // pitch bin
    uint64_t start;      // elapsed tick-microseconds of the note start
};

struct TrackNotes {
    ChannelState channels[MIDI_CHANNEL_COUNT];
    NoteSlot slots[MIDI_CHANNEL_COUNT * MIDI_KEY_COUNT];  // indexed by channel * 128 + key
    uint32_t soundingCount;  // slots now sounding (lets a close-all skip the scan)
    uint16_t channelSounding[MIDI_CHANNEL_COUNT];  // the same for each channel
    double frameScale;       // the track's frames per tick-microsecond
};
