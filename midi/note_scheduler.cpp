// Track set-up, the close-all operations and the note-total and peak pass.
#include "midi/note_scheduler.h"

#include <limits>

void startTrackNotes(TrackNotes& track, double frameScale) {
    for (ChannelState& c : track.channels) c = ChannelState{127, 8192};
    for (NoteSlot& s : track.slots) s.sounding = false;
    track.soundingCount = 0;
    track.frameScale = frameScale;  // measureOnly and rowsNeeded belong to the whole load
}

void endChannelNotes(TrackNotes& track, uint32_t channel, uint64_t elapsed) {
    if (track.soundingCount == 0) return;
    for (uint32_t key = 0; key < 128; ++key) endNote(track, channel, key, elapsed);
}

void endAllNotes(TrackNotes& track, uint64_t elapsed) {
    for (uint32_t channel = 0; channel < 16 && track.soundingCount > 0; ++channel)
        for (uint32_t key = 0; key < 128; ++key) endNote(track, channel, key, elapsed);
}

float runNoteTotalPass() {
    float peak = -std::numeric_limits<float>::infinity();
    uint64_t total = 0;
    for (GridRow& row : frameGrid.rows) {
        for (uint32_t b = 0; b < BIN_COUNT; ++b)
            if (row.amplitude[b] > peak) peak = row.amplitude[b];
        total += row.noteCount;
        row.noteCount = total;
    }
    return peak;
}
