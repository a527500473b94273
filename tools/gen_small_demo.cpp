// quilvane-gen-small-demo OUT.mid: writes the small demo song, "Quilvane
// Morning" (tests/fixtures/small_demo.mid, the song of many tests and of the
// player's scripted runs), an original piece of ours: four tracks (melody
// with the tempo map, chords, bass, drums) over twelve bars, with tempo
// changes, pitch bends, chords and a volume change, about half a minute long.
#include <cstdio>

#include "tools/songgen/midi_writer.h"

namespace {
constexpr uint16_t DIVISION = 480;  // ticks per quarter note
constexpr uint32_t BAR = 4 * DIVISION;

// Chord roots of the progression (C minor: Cm, Ab, Eb, Bb), as MIDI keys.
constexpr uint8_t ROOTS[4] = {48, 44, 51, 46};
// Chord shapes above the root: minor or major triads plus an octave.
constexpr uint8_t SHAPES[4][4] = {{0, 3, 7, 12}, {0, 4, 7, 12}, {0, 4, 7, 12}, {0, 4, 7, 12}};
// Melody steps (indices into the chord shape) for each eighth note of a bar.
constexpr int8_t MELODY[4][8] = {{2, 3, 1, 2, 0, 1, 2, -1},
                                 {3, 2, 1, 0, 1, 2, 3, 2},
                                 {1, 2, 3, 3, 2, 1, 0, -1},
                                 {0, 1, 2, 1, 2, 3, 2, 1}};
constexpr uint32_t BARS = 12;

MidiTrack melodyTrack() {
    MidiTrack t;
    appendMeta(t, 0, 0x03, {'M', 'e', 'l', 'o', 'd', 'y'});
    appendTempo(t, 0, 500000);  // 120 beats per minute
    uint32_t pending = 0;       // ticks since the last event
    for (uint32_t bar = 0; bar < BARS; ++bar) {
        if (bar == 4) appendTempo(t, pending, 428571), pending = 0;  // 140
        if (bar == 8) appendTempo(t, pending, 545455), pending = 0;  // 110
        const uint32_t chord = bar % 4;
        for (uint32_t step = 0; step < 8; ++step) {
            const int8_t index = MELODY[(bar + step / 4) % 4][step];
            if (index < 0) {
                pending += DIVISION / 2;
                continue;
            }
            const uint8_t key = static_cast<uint8_t>(ROOTS[chord] + 24 + SHAPES[chord][index]);
            appendNoteOn(t, pending, 0, key, static_cast<uint8_t>(80 + 8 * (step % 3)));
            appendNoteOff(t, DIVISION / 2 - 40, 0, key);
            pending = 40;
        }
        // A bend up into the next bar at the end of every fourth bar.
        if (bar % 4 == 3) {
            appendPitchBend(t, pending, 0, 12288);
            appendPitchBend(t, 0, 0, 8192);
            pending = 0;
        }
    }
    appendEndOfTrack(t, pending);
    return t;
}

MidiTrack chordTrack() {
    MidiTrack t;
    appendMeta(t, 0, 0x03, {'C', 'h', 'o', 'r', 'd', 's'});
    appendController(t, 0, 1, 7, 110);
    uint32_t pending = 0;
    for (uint32_t bar = 0; bar < BARS; ++bar) {
        if (bar == 6) appendController(t, pending, 1, 7, 70), pending = 0;  // softer middle
        if (bar == 9) appendController(t, pending, 1, 7, 120), pending = 0;
        const uint32_t chord = bar % 4;
        for (uint32_t half = 0; half < 2; ++half) {
            for (uint32_t n = 0; n < 4; ++n)
                appendNoteOn(t, n == 0 ? pending : 0, 1,
                             static_cast<uint8_t>(ROOTS[chord] + 12 + SHAPES[chord][n]), 64);
            for (uint32_t n = 0; n < 4; ++n)
                appendNoteOff(t, n == 0 ? 2 * DIVISION - 20 : 0, 1,
                              static_cast<uint8_t>(ROOTS[chord] + 12 + SHAPES[chord][n]));
            pending = 20;
        }
    }
    appendEndOfTrack(t, pending);
    return t;
}

MidiTrack bassTrack() {
    MidiTrack t;
    appendMeta(t, 0, 0x03, {'B', 'a', 's', 's'});
    uint32_t pending = 0;
    for (uint32_t bar = 0; bar < BARS; ++bar) {
        const uint8_t root = static_cast<uint8_t>(ROOTS[bar % 4] - 12);
        for (uint32_t beat = 0; beat < 4; ++beat) {
            const uint8_t key = static_cast<uint8_t>(beat == 2 ? root + 7 : root);
            appendNoteOn(t, pending, 2, key, 100);
            if (beat == 3) {
                // Slide down a whole tone over the last beat, then recentre.
                for (uint32_t s = 1; s <= 4; ++s)
                    appendPitchBend(t, DIVISION / 5, 2, static_cast<uint16_t>(8192 - 1024 * s));
                appendNoteOff(t, DIVISION / 5 - 10, 2, key);
                appendPitchBend(t, 0, 2, 8192);
            } else {
                appendNoteOff(t, DIVISION - 10, 2, key);
            }
            pending = 10;
        }
    }
    appendEndOfTrack(t, pending);
    return t;
}

MidiTrack drumTrack() {
    // Channel index 9: the percussion channel, which the engine keeps silent.
    MidiTrack t;
    appendMeta(t, 0, 0x03, {'D', 'r', 'u', 'm', 's'});
    uint32_t pending = 0;
    for (uint32_t beat = 0; beat < BARS * 4; ++beat) {
        appendNoteOn(t, pending, 9, beat % 2 == 0 ? 36 : 38, 100);
        appendNoteOff(t, DIVISION / 4, 9, beat % 2 == 0 ? 36 : 38);
        pending = DIVISION - DIVISION / 4;
    }
    appendEndOfTrack(t, pending);
    return t;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quilvane-gen-small-demo OUT.mid\n");
        return 2;
    }
    static_assert(BAR == 1920);
    const std::vector<MidiTrack> tracks = {melodyTrack(), chordTrack(), bassTrack(), drumTrack()};
    if (!writeBytesToFile(argv[1], buildMidiFile(1, DIVISION, tracks))) {
        std::fprintf(stderr, "%s: cannot write\n", argv[1]);
        return 1;
    }
    return 0;
}
