// Track set-up and the note-total and peak pass (the loading thread).
#include "midi/note_scheduler.h"

#include <limits>

void startTrackNotes(TrackNotes& track, double frameScale) {
    for (ChannelState& c : track.channels) c = ChannelState{INITIAL_VOLUME, CENTRED_BEND};
    // The other slot fields may stay stale: startNote writes them all before endNote reads them.
    for (NoteSlot& s : track.slots) s.sounding = false;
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
