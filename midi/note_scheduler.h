// Note scheduling: pairs each note start of a track with its end, maps the key
// and the channel's pitch bend to a pitch bin and the channel volume and the
// velocity to an amplitude, and hands every finished note to a note sink. One
// TrackNotes record per track, reset at every track start, so nothing carries
// over between tracks.
//
// The thread that reads the track runs this. What a finished note becomes is
// the sink's business (deposited at once, counted for the measuring pass, or
// deposited by a reading thread when the tracks before allow), so the same
// pairing serves every way of loading: see NoteSink below.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>

#include "midi/event_readers.h"
#include "midi/midi_numbers.h"
#include "midi/tempo_map.h"
#include "midi/track_notes.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"

// What the note scheduler asks of its sink:
//   void finishNote(const NoteSpan& note);
//       a note ended (maybe one the grid will refuse);
//   void noteStarted(double position, uint16_t bin, uint32_t slot);
//       a note begins at this frame position, in this slot of
//       TrackNotes::slots (a hint: the sink may fetch its cells, or note it).
template <typename Sink>
concept NoteSink = requires(Sink& sink, const NoteSpan& note, double position, uint16_t bin,
                            uint32_t slot) {
    sink.finishNote(note);
    sink.noteStarted(position, bin, slot);
};

// Pitch bin of key (0..127) with bend (0..16383); may lie outside
// 0..BIN_COUNT-1. The division is a floor division, also for negative values.
inline int32_t pitchBin(uint32_t key, uint32_t bend) {
    const int64_t n = BIN_KEY_MUL * (4096 * static_cast<int64_t>(key) + bend) + BIN_OFFSET;
    int64_t q = n / BIN_DIVISOR;  // truncates toward zero ...
    if (n % BIN_DIVISOR != 0 && n < 0) --q;  // ... so step down to the floor
    return static_cast<int32_t>(q - BIN_SHIFT);
}

// Track start: volumes 127, bends centred, every slot silent. `track` is
// zeroed when made, or left by an earlier start and its track's reading.
void startTrackNotes(TrackNotes& track, double frameScale);

// Ends the note of slot (channel, key) at elapsed time `elapsed` and hands it
// to the sink. Nothing happens for a silent slot.
template <NoteSink Sink>
inline void endNote(TrackNotes& track, uint32_t channel, uint32_t key, uint64_t elapsed,
                    Sink& sink) {
    NoteSlot& slot = track.slots[channel * MIDI_KEY_COUNT + key];
    if (!slot.sounding) return;
    NoteSpan note;
    note.start = framePosition(slot.start, track.frameScale);
    note.end = framePosition(elapsed, track.frameScale);
    note.amplitude = static_cast<float>(slot.amplitude);  // exact: at most 65025
    note.bin = slot.bin;
    note.percussion = slot.percussion;
    sink.finishNote(note);
    slot.sounding = false;
    --track.soundingCount;
    --track.channelSounding[channel];
}

// Note on with velocity != 0. A slot already sounding loses its earlier note,
// which never reaches the sink.
template <NoteSink Sink>
inline void startNote(TrackNotes& track, uint32_t channel, uint32_t key, uint8_t velocity,
                      uint64_t elapsed, Sink& sink) {
    NoteSlot& slot = track.slots[channel * MIDI_KEY_COUNT + key];
    if (!slot.sounding) {
        ++track.soundingCount;
        ++track.channelSounding[channel];
    }
    slot.sounding = true;
    slot.start = elapsed;
    const ChannelState& state = track.channels[channel];
    const int32_t bin = pitchBin(key, state.bend);
    if (bin >= 0 && bin < static_cast<int32_t>(BIN_COUNT)) {
        slot.amplitude = static_cast<uint16_t>(state.volume * velocity);
        slot.bin = static_cast<uint16_t>(bin);
    } else {
        slot.amplitude = 0;  // out of the bank: the note is paired but never sounds
        slot.bin = 0;
    }
    slot.percussion = channel == PERCUSSION_CHANNEL ? -1 : 0;
    sink.noteStarted(framePosition(elapsed, track.frameScale), slot.bin,
                     channel * MIDI_KEY_COUNT + key);
}

// Ends every sounding note of one channel in ascending key order.
template <NoteSink Sink>
void endChannelNotes(TrackNotes& track, uint32_t channel, uint64_t elapsed, Sink& sink) {
    if (track.channelSounding[channel] == 0) return;
    for (uint32_t key = 0; key < MIDI_KEY_COUNT; ++key) endNote(track, channel, key, elapsed, sink);
}

// Ends every sounding note of the track, channel 0 to 15, keys ascending.
template <NoteSink Sink>
void endAllNotes(TrackNotes& track, uint64_t elapsed, Sink& sink) {
    for (uint32_t channel = 0; channel < MIDI_CHANNEL_COUNT && track.soundingCount > 0; ++channel)
        if (track.channelSounding[channel] != 0)
            for (uint32_t key = 0; key < MIDI_KEY_COUNT; ++key)
                endNote(track, channel, key, elapsed, sink);
}

// What a channel message does to the track's notes and channels: note off and
// on (velocity 0 ends the note), controllers 123 (all notes off) and 7
// (volume), pitch bend. Pressure and program changes are ignored, as are
// all other controllers. Keys and bend bytes count with their low 7 bits.
template <NoteSink Sink>
inline void applyChannelMessage(TrackNotes& track, const ChannelMessage& m, uint64_t elapsed,
                                Sink& sink) {
    switch (m.kind) {
        case KIND_NOTE_OFF:
            endNote(track, m.channel, m.first & DATA_BITS, elapsed, sink);
            break;
        case KIND_NOTE_ON:
            if (m.second == 0)
                endNote(track, m.channel, m.first & DATA_BITS, elapsed, sink);
            else
                startNote(track, m.channel, m.first & DATA_BITS, m.second, elapsed, sink);
            break;
        case KIND_CONTROL_CHANGE:
            if (m.first == CONTROLLER_ALL_NOTES_OFF)
                endChannelNotes(track, m.channel, elapsed, sink);
            else if (m.first == CONTROLLER_VOLUME)
                track.channels[m.channel].volume = m.second;
            break;
        case KIND_PITCH_BEND:
            track.channels[m.channel].bend =
                static_cast<uint16_t>((m.second & DATA_BITS) * BEND_MSB_WEIGHT + (m.first & DATA_BITS));
            break;
        default:  // polyphonic and channel pressure, program change
            break;
    }
}

// The note-total and peak pass: running note totals in every row and the
// largest amplitude cell of `grid` (-infinity for an empty grid).
float runNoteTotalPass(FrameGrid& grid);
