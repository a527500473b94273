// Notes held back and the floors planned for them (see held_notes.h).
#include "midi/held_notes.h"

#include <algorithm>
#include <iterator>

#include "midi/midi_numbers.h"
#include "midi/tempo_map.h"

namespace {

// Calls `visit(bin, first)` for every note still sounding that may be
// deposited (not on the percussion channel, with an amplitude), with the row
// it starts in.
template <typename Visit>
void forSoundingNotes(const TrackNotes& notes, Visit visit) {
    // The two counts spare the scan: a silent track costs one test, a silent channel one test
    // instead of a pass over its keys.
    if (notes.soundingCount == 0) return;
    for (uint32_t channel = 0; channel < MIDI_CHANNEL_COUNT; ++channel) {
        if (notes.channelSounding[channel] == 0 || channel == PERCUSSION_CHANNEL) continue;
        const NoteSlot* slots = notes.slots + channel * MIDI_KEY_COUNT;
        for (uint32_t key = 0; key < MIDI_KEY_COUNT; ++key)
            if (slots[key].sounding && slots[key].amplitude != 0)
                visit(slots[key].bin, floorRow(framePosition(slots[key].start, notes.frameScale)));
    }
}

// The mark stays until drainBin empties the bin or dropHeldNotes clears it. Bin 70, for example,
// is bit 6 of word 1.
void setUnderBinFloor(HeldNotes& held, uint16_t bin) {
    held.binFloorBins[bin / 64] |= uint64_t{1} << (bin % 64);
}

}  // namespace

void holdNote(HeldNotes& held, const AdmittedNote& note, uint32_t rowFloor) {
    const uint16_t bin = note.bin;
    held.queuedBins[bin / 64] |= uint64_t{1} << (bin % 64);
    BinQueue& queue = held.queues[bin];
    queue.notes.push_back(note);
    const uint32_t first = static_cast<uint32_t>(firstFrameOf(note));
    // Notes queue in the order they are handed in, which need not be the order of their first
    // rows, so the lowest is tracked apart from the front.
    queue.lowestFirst = std::min(queue.lowestFirst, first);
    // Without the mark, the next planFloors would take this row into the row floor and pull it
    // below the value already published.
    if (first < rowFloor) setUnderBinFloor(held, bin);
    ++held.count;
}

void dropHeldNotes(HeldNotes& held) {
    forHeldBins(held, [&](uint16_t bin) {
        BinQueue& queue = held.queues[bin];
        queue.notes.clear();
        queue.head = 0;
        queue.lowestFirst = OPEN_FLOOR;
    });
    // Cleared only after the walk above, which finds the queues to reset through these bits.
    std::fill(std::begin(held.queuedBins), std::end(held.queuedBins), 0);
    std::fill(std::begin(held.binFloorBins), std::end(held.binFloorBins), 0);
    held.count = 0;
}

// The first pass sorts notes by age, the second fills the bin floors. With `now` 500 and `lag` 60,
// `old` is 440: a sounding note from row 430 lowers only its bin's floor, one from row 450 lowers
// the row floor to 450.
void planFloors(HeldNotes& held, const TrackNotes& notes, bool ended, uint32_t now, uint32_t lag,
                const TrackBounds& bounds, bool wantBins, FloorPlan& plan) {
    // Clamped at 0, since the unsigned difference would wrap; no row is then old.
    const uint32_t old = now > lag ? now - lag : 0;
    uint32_t rowFloor = now;
    bool anyBinFloor = false;
    if (!ended)
        forSoundingNotes(notes, [&](uint16_t, uint32_t first) {
            if (first < old)
                anyBinFloor = true;
            else
                rowFloor = std::min(rowFloor, first);
        });
    forHeldBins(held, [&](uint16_t bin) {
        const uint32_t first = held.queues[bin].lowestFirst;
        // Held back long enough, behind a bin floor of a track before: it
        // keeps down only its bin from now on.
        if (!underBinFloor(held, bin) && first < old && bounds.bin[bin] < bounds.row)
            setUnderBinFloor(held, bin);
        if (underBinFloor(held, bin))
            anyBinFloor = true;
        else
            rowFloor = std::min(rowFloor, first);
    });
    plan.rowFloor = rowFloor;
    plan.binFloors = anyBinFloor;
    if (!anyBinFloor && !wantBins) return;
    std::fill(std::begin(plan.binFloor), std::end(plan.binFloor), OPEN_FLOOR);
    if (!ended)
        forSoundingNotes(notes, [&](uint16_t bin, uint32_t first) {
            if (first < old) plan.binFloor[bin] = std::min(plan.binFloor[bin], first);
        });
    // Relies on the marks set in the first pass.
    forHeldBins(held, [&](uint16_t bin) {
        if (underBinFloor(held, bin))
            plan.binFloor[bin] = std::min(plan.binFloor[bin], held.queues[bin].lowestFirst);
    });
}
