// Note scheduling: pairs each note start of a track with its end, maps the key
// and the channel's pitch bend to a pitch bin and the channel volume and the
// velocity to an amplitude, and deposits every finished note into the frame
// grid. One TrackNotes record per track, reset at every track start, so
// nothing carries over between tracks. Main thread, first loading phase.
#pragma once

#include <algorithm>
#include <cstdint>

#include "midi/tempo_map.h"
#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "synth/deposit_pipeline.h"
#include "synth/frame_grid.h"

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
    ChannelState channels[16];
    NoteSlot slots[16 * 128];  // indexed by channel * 128 + key
    uint32_t soundingCount;    // slots now sounding (lets a close-all skip the scan)
    double frameScale;         // the track's frames per tick-microsecond
    // Measuring pass: notes are not deposited; only the grid rows the song
    // would need are counted.
    bool measureOnly;
    uint64_t rowsNeeded;
    // Deposit workers of the whole load, or null to deposit on this thread.
    DepositPipeline* pipeline;
};

// Pitch bin of key (0..127) with bend (0..16383); may lie outside
// 0..BIN_COUNT-1. The division is a floor division, also for negative values.
inline int32_t pitchBin(uint32_t key, uint32_t bend) {
    const int64_t n = BIN_KEY_MUL * (4096 * static_cast<int64_t>(key) + bend) + BIN_OFFSET;
    int64_t q = n / BIN_DIVISOR;  // truncates toward zero ...
    if (n % BIN_DIVISOR != 0 && n < 0) --q;  // ... so step down to the floor
    return static_cast<int32_t>(q - BIN_SHIFT);
}

// Track start: volumes 127, bends centred, every slot silent.
void startTrackNotes(TrackNotes& track, double frameScale);

// Ends the note of slot (channel, key) at elapsed time `elapsed`: deposits it
// and counts it when the grid takes it. Nothing happens for a silent slot.
inline void endNote(TrackNotes& track, uint32_t channel, uint32_t key, uint64_t elapsed) {
    NoteSlot& slot = track.slots[channel * 128 + key];
    if (!slot.sounding) return;
    NoteSpan note;
    note.start = framePosition(slot.start, track.frameScale);
    note.end = framePosition(elapsed, track.frameScale);
    note.amplitude = static_cast<float>(slot.amplitude);  // exact: at most 65025
    note.bin = slot.bin;
    note.percussion = slot.percussion;
    if (track.measureOnly) {
        track.rowsNeeded = std::max(track.rowsNeeded, rowsNeededByNote(note));
    } else if (track.pipeline != nullptr ? submitNote(*track.pipeline, note) : depositNote(note)) {
        shell.notesProcessed.store(shell.notesProcessed.load(std::memory_order_relaxed) + 1,
                                   std::memory_order_relaxed);
    }
    slot.sounding = false;
    --track.soundingCount;
}

// Note on with velocity != 0. A slot already sounding loses its earlier note
// without a deposit.
inline void startNote(TrackNotes& track, uint32_t channel, uint32_t key, uint8_t velocity,
                      uint64_t elapsed) {
    NoteSlot& slot = track.slots[channel * 128 + key];
    if (!slot.sounding) ++track.soundingCount;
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
    slot.percussion = channel == 9 ? -1 : 0;

    // The note will be deposited from the row it starts in; fetch the first
    // few of its cells into the cache now, so that the deposit at its end
    // does not wait on memory. (A hint only: rows that do not exist yet are
    // not touched. With deposit workers the cells are theirs to fetch.)
    const double position = framePosition(elapsed, track.frameScale);
    if (!track.measureOnly && track.pipeline == nullptr && position >= 0.0 &&
        position < static_cast<double>(frameGrid.rows.size())) {
        const size_t first = static_cast<size_t>(position);  // floor: position >= 0
        const size_t end = std::min(first + 8, frameGrid.rows.size());
        for (size_t r = first; r < end; ++r)
            __builtin_prefetch(&frameGrid.rows[r].amplitude[slot.bin], 1);
    }
}

// Ends every sounding note of one channel in ascending key order.
void endChannelNotes(TrackNotes& track, uint32_t channel, uint64_t elapsed);

// Ends every sounding note of the track, channel 0 to 15, keys ascending.
void endAllNotes(TrackNotes& track, uint64_t elapsed);

// The note-total and peak pass: running note totals in every row and the
// largest amplitude cell of the grid (-infinity for an empty grid).
float runNoteTotalPass();
