// Track set-up and the note-total and peak pass (the loading thread).
#include "midi/note_scheduler.h"

#include <limits>

void startTrackNotes(TrackNotes& track, double frameScale) {
    for (ChannelState& c : track.channels) c = ChannelState{INITIAL_VOLUME, CENTRED_BEND};
    // Only the channels that still sound (the notes a track left sounding
    // are dropped) have slots to silence: the counts say which, so that a
    // song of many small tracks does not pay for every slot at every track.
    if (track.soundingCount > 0)
        for (uint32_t channel = 0; channel < MIDI_CHANNEL_COUNT; ++channel) {
            if (track.channelSounding[channel] == 0) continue;
            for (uint32_t key = 0; key < MIDI_KEY_COUNT; ++key)
                track.slots[channel * MIDI_KEY_COUNT + key].sounding = false;
            track.channelSounding[channel] = 0;
        }
    track.soundingCount = 0;
    track.frameScale = frameScale;
}

float runNoteTotalPass(FrameGrid& grid) {
    float peak = -std::numeric_limits<float>::infinity();
    uint64_t total = 0;
    for (GridRow& row : grid.rows) {
        for (uint32_t b = 0; b < BIN_COUNT; ++b)
            if (row.amplitude[b] > peak) peak = row.amplitude[b];
        total += row.noteCount;
        // Counts 2, 0, 3 become 2, 2, 5 in place, so they must be final beforehand and a second
        // run would sum the totals again.
        row.noteCount = total;
    }
    return peak;
}
