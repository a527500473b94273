// quilvane-gen-demo OUT.mid: writes the demo song, "Quilvane Cascade"
// (assets/cascade.mid), an original piece of ours made to show what the
// program is for: a minute of A minor in seven sections, from a sliding melody
// over a few chords to walls of chord tones and waterfalls of scale runs
// across the whole keyboard at thousands of notes per second, with pitch
// bends that glide through the bins between the keys and a tempo that moves
// from 60 to 152 beats per minute.
//
// Every voice is a track of its own on one channel, so that running status
// holds from note to note (a note ends with a note-on of velocity 0), which
// keeps the file small. The first track holds only the tempo map and ends
// last. Within a track no key sounds twice at once: a note that would
// overlap the next note of its key is cut where that note starts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/songgen/midi_writer.h"

namespace {

constexpr uint16_t DIVISION = 960;  // ticks per quarter note
constexpr uint32_t BEAT = DIVISION;
constexpr uint32_t BAR = 4 * BEAT;
constexpr uint16_t BEND_CENTRE = 8192;
constexpr uint16_t BEND_SEMITONE = 4096;  // the bend reaches two semitones each way

// ---- Harmony ----------------------------------------------------------------

// A chord: its pitch classes (0 = C) and the pitch class of its root.
struct Chord {
    int root;
    std::vector<int> classes;
};
const Chord A_MINOR{9, {9, 0, 4}};
const Chord F_MAJOR{5, {5, 9, 0}};
const Chord C_MAJOR{0, {0, 4, 7}};
const Chord G_MAJOR{7, {7, 11, 2}};
const Chord D_MINOR{2, {2, 5, 9}};
const Chord E_MAJOR{4, {4, 8, 11}};
const Chord E_MINOR{4, {4, 7, 11}};
const Chord A_MAJOR{9, {9, 1, 4}};

// The chord of every bar, 31 bars in seven sections.
const Chord* const BARS[] = {
    // Opening: glides rising through every bin, crossed by a falling harp.
    &A_MINOR,
    // Dawn: melody, pad and bass.
    &A_MINOR,
    &F_MAJOR,
    &C_MAJOR,
    &G_MAJOR,
    // Rising: sweeps of chord tones over the whole keyboard, doubling per bar.
    &D_MINOR,
    &F_MAJOR,
    &G_MAJOR,
    &E_MAJOR,
    // Flood: walls of chord tones and falling scale runs.
    &A_MINOR,
    &F_MAJOR,
    &C_MAJOR,
    &G_MAJOR,
    &D_MINOR,
    &E_MAJOR,
    // Bend: gliding chords, then a rising glide through every bin.
    &F_MAJOR,
    &G_MAJOR,
    &E_MINOR,
    &A_MINOR,
    // Finale: everything, runs falling and rising.
    &A_MINOR,
    &F_MAJOR,
    &C_MAJOR,
    &G_MAJOR,
    &D_MINOR,
    &F_MAJOR,
    &G_MAJOR,
    &E_MAJOR,
    // Ending: a slowing cadence to A major.
    &F_MAJOR,
    &G_MAJOR,
    &A_MAJOR,
    &A_MAJOR,
};
constexpr uint32_t BAR_COUNT = sizeof BARS / sizeof BARS[0];
constexpr uint32_t OPENING = 0, DAWN = 1, RISING = 5, FLOOD = 9, BEND = 15, FINALE = 19,
                   ENDING = 27;

bool inChord(const Chord& chord, int key) {
    return std::find(chord.classes.begin(), chord.classes.end(), key % 12) != chord.classes.end();
}

// The scale over a chord: A natural minor, with G sharp over E major and A
// major (harmonic minor, and the major third of the last chord).
bool inScale(const Chord& chord, int key) {
    static const int MINOR[] = {9, 11, 0, 2, 4, 5, 7};
    const int pc = key % 12;
    if (&chord == &E_MAJOR || &chord == &A_MAJOR) {
        if (pc == 7) return false;
        if (pc == 8) return true;
        if (&chord == &A_MAJOR && pc == 0) return false;
        if (&chord == &A_MAJOR && pc == 1) return true;
    }
    return std::find(std::begin(MINOR), std::end(MINOR), pc) != std::end(MINOR);
}

std::vector<int> keysWhere(int low, int high, const Chord& chord, bool (*test)(const Chord&, int)) {
    std::vector<int> keys;
    for (int k = low; k <= high; ++k)
        if (test(chord, k)) keys.push_back(k);
    return keys;
}

// Softer at the edges of the keyboard, where square waves rumble or pierce.
int edgeVelocity(int velocity, int key) {
    double factor = 1.0;
    if (key < 28) factor = 0.45 + 0.55 * (key - 4) / 24.0;
    if (key > 96) factor = 1.0 - 0.55 * (key - 96) / 28.0;
    // Nearest, halves away from zero.
    return std::clamp(static_cast<int>(std::lround(velocity * std::max(factor, 0.3))), 1, 127);
}

// ---- Voices -----------------------------------------------------------------

struct Note {
    uint32_t start, end;  // ticks
    int key;
    int velocity;
    uint16_t bend;  // the channel's bend at the note-on
};

struct Voice {
    const char* name;
    std::vector<Note> notes;
};

void addNote(Voice& voice, uint32_t start, uint32_t length, int key, int velocity,
             uint16_t bend = BEND_CENTRE) {
    if (length == 0 || key < 0 || key > 127) return;
    voice.notes.push_back({start, start + length, key, std::clamp(velocity, 1, 127), bend});
}

// A triangle wave of period `period` ticks, -amplitude .. amplitude, in
// integers (the song must be the same bit for bit wherever it is made).
int triangle(uint32_t t, uint32_t period, int amplitude) {
    const int64_t phase = (4 * static_cast<int64_t>(t % period) * amplitude) / period;  // 0 .. 4a
    return static_cast<int>(phase < amplitude       ? phase
                            : phase < 3 * amplitude ? 2 * amplitude - phase
                                                    : phase - 4 * amplitude);
}

// A note sounded as a row of short notes, so that its pitch can move: it
// slides up from `slide` semitones below over the first `slideTicks`, then
// holds, with a vibrato of `vibrato` bend units (three per beat) once it is
// reached.
void addBentNote(Voice& voice, uint32_t start, uint32_t length, int key, int velocity, int slide,
                 uint32_t slideTicks, int vibrato, uint32_t slice) {
    for (uint32_t t = 0; t < length; t += slice) {
        int offset = 0;      // in bend units
        if (t < slideTicks)  // toward zero: the last slices land on the note
            offset = -static_cast<int>(static_cast<int64_t>(slide) * BEND_SEMITONE *
                                       (slideTicks - t) / slideTicks);
        else if (vibrato != 0)
            offset = triangle(t - slideTicks, BEAT / 3, vibrato);
        // Slides of more than two semitones start on a lower key.
        int k = key;
        while (offset < -8192) offset += BEND_SEMITONE, --k;
        const uint16_t bend = static_cast<uint16_t>(std::clamp(BEND_CENTRE + offset, 0, 16383));
        addNote(voice, start + t, std::min(slice, length - t), k, velocity, bend);
    }
}

// ---- The tempo map ----------------------------------------------------------

struct TempoChange {
    uint32_t tick;
    uint32_t beatsPerMinute;
};

std::vector<TempoChange> tempoMap() {
    std::vector<TempoChange> map;
    auto at = [&](uint32_t bar, uint32_t beat, uint32_t bpm) {
        map.push_back({bar * BAR + beat * BEAT, bpm});
    };
    at(OPENING, 0, 96);
    at(RISING, 0, 104);
    at(RISING + 1, 0, 112);
    at(RISING + 2, 0, 120);
    at(RISING + 3, 0, 128);
    at(FLOOD, 0, 138);
    at(BEND, 0, 88);
    at(FINALE - 1, 0, 96);  // the rising glide speeds up beat by beat
    at(FINALE - 1, 1, 108);
    at(FINALE - 1, 2, 120);
    at(FINALE - 1, 3, 132);
    at(FINALE, 0, 144);
    at(FINALE + 4, 0, 152);
    at(ENDING, 0, 132);
    at(ENDING + 1, 0, 112);
    at(ENDING + 2, 0, 92);
    at(ENDING + 2, 2, 76);
    at(ENDING + 3, 0, 60);
    return map;
}

// ---- The parts --------------------------------------------------------------

// The tune: (beat within the phrase, length in beats, key, slide in
// semitones, vibrato) for each note; four bars per phrase.
struct TuneNote {
    double beat, beats;
    int key;
    int slide;  // semitones
    bool vibrato;
};
const TuneNote PHRASE_ONE[] = {
    // over Am F C G
    {0, 1, 69, 0, false},      {1, 1, 72, 0, false},  {2, 1.5, 76, 0, false},
    {3.5, 0.5, 74, 0, false},  {4, 1, 72, 0, false},  {5, 1, 69, 0, false},
    {6, 2, 77, 1, true},       {8, 1, 76, 0, false},  {9, 1, 79, 0, false},
    {10, 1, 76, 0, false},     {11, 1, 72, 0, false}, {12, 1.5, 74, 0, false},
    {13.5, 0.5, 71, 0, false}, {14, 2, 79, 2, true},
};
const TuneNote PHRASE_TWO[] = {
    // over Dm F G E
    {0, 1, 77, 0, false},   {1, 1, 76, 0, false},     {2, 1, 74, 0, false},  {3, 1, 69, 0, false},
    {4, 1.5, 72, 0, false}, {5.5, 0.5, 74, 0, false}, {6, 2, 77, 1, true},   {8, 1, 79, 0, false},
    {9, 1, 77, 0, false},   {10, 1, 74, 0, false},    {11, 1, 71, 0, false}, {12, 2, 68, 2, true},
    {14, 1, 71, 0, false},  {15, 1, 76, 0, false},
};
const TuneNote PHRASE_THREE[] = {
    // over F G Em Am, slow and bending
    {0, 4, 81, 2, true}, {4, 2, 79, 1, true},  {6, 2, 74, 1, true},
    {8, 2, 76, 2, true}, {10, 2, 79, 1, true}, {12, 4, 81, 3, true},
};
const TuneNote PHRASE_END[] = {
    // over F G A A
    {0, 2, 81, 0, false}, {2, 2, 84, 1, true}, {4, 2, 83, 0, false},
    {6, 2, 86, 1, true},  {8, 8, 85, 2, true},
};

template <size_t N>
void playPhrase(Voice& voice, uint32_t bar, const TuneNote (&phrase)[N], int transpose,
                int velocity, uint32_t slice) {
    for (const TuneNote& n : phrase) {
        // The beats are whole or half beats, so the products are exact.
        const uint32_t start = bar * BAR + static_cast<uint32_t>(std::lround(n.beat * BEAT));
        const uint32_t length = static_cast<uint32_t>(std::lround(n.beats * BEAT)) - BEAT / 16;
        if (n.slide == 0 && !n.vibrato) {
            addNote(voice, start, length, n.key + transpose, velocity);
        } else {
            addBentNote(voice, start, length, n.key + transpose, velocity, n.slide, BEAT / 2,
                        n.vibrato ? 1700 : 0, slice);
        }
    }
}

Voice melody(int transpose, int velocity, const char* name) {
    Voice v{name, {}};
    const bool lead = transpose == 0;
    if (lead) {
        playPhrase(v, DAWN, PHRASE_ONE, 0, velocity, BEAT / 16);
        playPhrase(v, RISING, PHRASE_TWO, 0, velocity, BEAT / 16);
        playPhrase(v, BEND, PHRASE_THREE, 0, velocity, BEAT / 16);
    }
    playPhrase(v, FLOOD, PHRASE_ONE, transpose, velocity, BEAT / 16);
    playPhrase(v, FINALE, PHRASE_ONE, transpose, velocity, BEAT / 32);
    playPhrase(v, FINALE + 4, PHRASE_TWO, transpose, velocity, BEAT / 32);
    playPhrase(v, ENDING, PHRASE_END, transpose, velocity, BEAT / 16);
    return v;
}

// Chord tones in the middle, one chord per beat (the columns pulse as the
// notes decay); over the Bend bars every beat glides up into the chord from
// a semitone below.
Voice pad() {
    Voice v{"Pad", {}};
    for (uint32_t bar = 0; bar < FINALE - 1; ++bar) {
        if (bar >= FLOOD && bar < BEND) continue;  // the walls take over
        const Chord& chord = *BARS[bar];
        const bool gliding = bar >= BEND;  // a wide chord over the Bend bars
        const std::vector<int> keys =
            keysWhere(gliding ? 26 : 50, gliding ? 98 : 69, chord, inChord);
        for (uint32_t beat = 0; beat < 4; ++beat) {
            const uint32_t start = bar * BAR + beat * BEAT;
            if (gliding) {
                // Sixteen slices per beat, the bend rising by a sixteenth of a semitone each.
                for (uint32_t s = 0; s < 16; ++s) {
                    const uint16_t bend =
                        static_cast<uint16_t>(BEND_CENTRE - BEND_SEMITONE + s * BEND_SEMITONE / 16);
                    for (int k : keys)
                        addNote(v, start + s * BEAT / 16, BEAT / 16, k, edgeVelocity(54, k), bend);
                }
            } else {
                for (int k : keys) addNote(v, start, BEAT - BEAT / 8, k, 78);
            }
        }
    }
    return v;
}

Voice bass() {
    Voice v{"Bass", {}};
    for (uint32_t bar = 0; bar < BAR_COUNT; ++bar) {
        const Chord& chord = *BARS[bar];
        const int root = 33 + (chord.root - 9 + 12) % 12;  // A1 .. G#2
        const bool driving = (bar >= FLOOD && bar < BEND) || (bar >= FINALE && bar < ENDING);
        const uint32_t step = bar < RISING ? BEAT : driving ? BEAT / 4 : BEAT / 2;
        if (bar >= BEND && bar < FINALE) {
            // Whole bars that slide down a tone into the next one.
            addNote(v, bar * BAR, 3 * BEAT, root, 100);
            for (uint32_t s = 0; s < 16; ++s)
                addNote(v, bar * BAR + 3 * BEAT + s * BEAT / 16, BEAT / 16, root, 100,
                        static_cast<uint16_t>(BEND_CENTRE - s * 2 * BEND_SEMITONE / 16));
            continue;
        }
        if (bar >= ENDING + 2) {  // the last chord's root, softer on every beat
            for (uint32_t beat = 0; beat < 8; ++beat)
                addNote(v, (ENDING + 2) * BAR + beat * BEAT, BEAT - BEAT / 8, root,
                        100 - 9 * static_cast<int>(beat));
            break;
        }
        for (uint32_t t = 0, i = 0; t < BAR; t += step, ++i)
            addNote(v, bar * BAR + t, step - step / 8, root + (i % 2 == 1 && step < BEAT ? 12 : 0),
                    100);
    }
    return v;
}

// Runs: a band of lanes walks through the tones of each bar (the chord
// tones or the scale between two keys), one tone every `step` ticks; its
// lanes sound the tones a few places above the band's leading tone, so the
// band moves as a thick line of chords across the keyboard.
enum class Motion { falling, rising, zigzag };
struct Band {
    Motion motion;
    bool (*tones)(const Chord&, int);  // inChord or inScale
    int low, high;                     // keys
    uint32_t step;                     // ticks per tone
    double phase;                      // 0..1: where on its path the band starts
    int velocity;
    uint32_t noteSteps;  // length of a note in steps
};

// The tone index (ascending) of the band's leading tone at its `position`-th step.
size_t leadingTone(Motion motion, size_t position, size_t toneCount) {
    if (toneCount < 2) return 0;
    switch (motion) {
        case Motion::rising:
            return position % toneCount;
        case Motion::falling:
            return toneCount - 1 - position % toneCount;
        case Motion::zigzag: {
            const size_t period = 2 * (toneCount - 1);
            const size_t q = position % period;
            return q < toneCount ? q : period - q;
        }
    }
    return 0;
}

Voice runLane(const Band& band, size_t lane, uint32_t firstBar, uint32_t endBar) {
    Voice v{"Run", {}};
    size_t position = 0;
    for (uint32_t bar = firstBar; bar < endBar; ++bar) {
        const std::vector<int> tones = keysWhere(band.low, band.high, *BARS[bar], band.tones);
        // Nearest, halves away from zero.
        const size_t first = static_cast<size_t>(std::lround(band.phase * tones.size()));
        for (uint32_t t = 0; t < BAR; t += band.step, ++position) {
            const size_t index = leadingTone(band.motion, first + position, tones.size()) + lane;
            if (index >= tones.size()) continue;  // the band thins out at the top
            const int key = tones[index];
            addNote(v, bar * BAR + t, band.noteSteps * band.step, key,
                    edgeVelocity(band.velocity, key));
        }
    }
    return v;
}

// `count` bands spread evenly along their path, `lanes` lanes each.
void addBands(std::vector<Voice>& voices, Band band, uint32_t count,
              const std::vector<size_t>& lanes, uint32_t firstBar, uint32_t endBar) {
    for (uint32_t b = 0; b < count; ++b) {
        band.phase = static_cast<double>(b) / count;
        for (size_t lane : lanes) voices.push_back(runLane(band, lane, firstBar, endBar));
    }
}

// Walls: every chord tone from key 12 to 115 at once, struck again every
// `step` ticks while the rhythm of sixteenths has a 1 (a 0 rests).
Voice walls(uint32_t firstBar, uint32_t endBar, uint32_t step, const char* rhythm, int velocity) {
    Voice v{"Walls", {}};
    for (uint32_t bar = firstBar; bar < endBar; ++bar) {
        const std::vector<int> keys = keysWhere(12, 115, *BARS[bar], inChord);
        for (uint32_t t = 0; t < BAR; t += step) {
            if (rhythm[(t / (BEAT / 4)) % 16] != '1') continue;
            for (int k : keys) addNote(v, bar * BAR + t, step, k, edgeVelocity(velocity, k));
        }
    }
    return v;
}

// A rising glide over one bar: voices an octave apart, each climbing an
// octave in quarter semitones (the bend supplies the quarters), so that every
// bin between the keys lights in turn; it opens the song and leads into the
// finale.
Voice glide(int lowKey, uint32_t bar) {
    Voice v{"Glide", {}};
    constexpr uint32_t STEPS = 48;  // quarter semitones in an octave
    for (uint32_t q = 0; q < STEPS; ++q) {
        const int key = lowKey + static_cast<int>(q / 4);
        const uint16_t bend = static_cast<uint16_t>(BEND_CENTRE + (q % 4) * BEND_SEMITONE / 4);
        addNote(v, bar * BAR + q * BAR / STEPS, BAR / STEPS, key,
                edgeVelocity(56 + static_cast<int>(q) / 2, key), bend);
    }
    return v;
}

// The last chord over the whole keyboard, struck on every beat of the last
// two bars, softer each time.
Voice lastChord() {
    Voice v{"Last chord", {}};
    const std::vector<int> keys = keysWhere(21, 108, A_MAJOR, inChord);
    for (uint32_t beat = 0; beat < 8; ++beat)
        for (int k : keys)
            addNote(v, (ENDING + 2) * BAR + beat * BEAT, BEAT - BEAT / 8, k,
                    edgeVelocity(70 - 7 * static_cast<int>(beat), k));
    return v;
}

// ---- Writing ----------------------------------------------------------------

// Cuts notes of one key that overlap the next note of that key (the reader
// would drop the earlier one) and removes those left empty.
void separateRepeatedKeys(Voice& voice) {
    std::stable_sort(voice.notes.begin(), voice.notes.end(), [](const Note& a, const Note& b) {
        return a.key != b.key ? a.key < b.key : a.start < b.start;
    });
    for (size_t i = 0; i + 1 < voice.notes.size(); ++i) {
        Note& a = voice.notes[i];
        const Note& b = voice.notes[i + 1];
        if (a.key == b.key && a.end > b.start) a.end = b.start;
    }
    voice.notes.erase(std::remove_if(voice.notes.begin(), voice.notes.end(),
                                     [](const Note& n) { return n.end <= n.start; }),
                      voice.notes.end());
}

struct Event {
    uint32_t tick;
    uint32_t order;  // note-ends first at one tick, then starts in time order
    const Note* note;
    bool on;
};

MidiTrack writeVoice(Voice& voice, uint32_t songEnd) {
    separateRepeatedKeys(voice);
    std::vector<Event> events;
    events.reserve(voice.notes.size() * 2);
    for (const Note& n : voice.notes) {
        events.push_back({n.start, 1, &n, true});
        events.push_back({n.end, 0, &n, false});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (a.order != b.order) return a.order < b.order;
        return a.on && b.on && a.note->key < b.note->key;
    });
    MidiTrack track;
    const std::string name = voice.name;
    appendMeta(track, 0, 0x03, std::vector<uint8_t>(name.begin(), name.end()));
    uint32_t now = 0;
    uint16_t bend = BEND_CENTRE;
    for (const Event& e : events) {
        const uint32_t delta = e.tick - now;
        now = e.tick;
        const uint8_t key = static_cast<uint8_t>(e.note->key);
        if (!e.on) {
            appendNoteOn(track, delta, 0, key, 0);
            continue;
        }
        if (e.note->bend != bend) {
            bend = e.note->bend;
            appendPitchBend(track, delta, 0, bend);
            appendNoteOn(track, 0, 0, key, static_cast<uint8_t>(e.note->velocity));
        } else {
            appendNoteOn(track, delta, 0, key, static_cast<uint8_t>(e.note->velocity));
        }
    }
    appendEndOfTrack(track, songEnd > now ? songEnd - now : 0);
    return track;
}

MidiTrack tempoTrack(uint32_t songEnd) {
    MidiTrack track;
    const std::string name = "Quilvane Cascade";
    appendMeta(track, 0, 0x03, std::vector<uint8_t>(name.begin(), name.end()));
    uint32_t now = 0;
    for (const TempoChange& change : tempoMap()) {
        // Microseconds per quarter note, the quotient truncated.
        appendTempo(track, change.tick - now, 60000000u / change.beatsPerMinute);
        now = change.tick;
    }
    appendEndOfTrack(track, songEnd - now);
    return track;
}

std::vector<Voice> allVoices() {
    std::vector<Voice> voices;
    voices.push_back(melody(0, 120, "Melody"));
    voices.push_back(melody(12, 96, "Melody octave"));
    voices.push_back(pad());
    voices.push_back(bass());
    // Opening: the glides, crossed by two harp-like falls of chord tones.
    // Dawn: three zigzags of chord tones under the tune.
    for (int low = 12; low <= 96; low += 12) voices.push_back(glide(low, OPENING));
    addBands(voices, {Motion::falling, inChord, 21, 112, BEAT / 16, 0.0, 50, 1}, 2, {0, 1, 2, 3},
             OPENING, DAWN);
    addBands(voices, {Motion::zigzag, inChord, 28, 100, BEAT / 16, 0.0, 42, 2}, 3, {0, 1}, DAWN,
             RISING);
    // Rising: zigzags of chord tones, more and thicker and faster every bar.
    addBands(voices, {Motion::zigzag, inChord, 16, 112, BEAT / 16, 0.0, 46, 1}, 4, {0, 1}, RISING,
             RISING + 2);
    addBands(voices, {Motion::zigzag, inChord, 16, 112, BEAT / 32, 0.0, 44, 1}, 3, {0, 1, 2},
             RISING + 2, RISING + 3);
    addBands(voices, {Motion::zigzag, inChord, 16, 112, BEAT / 32, 0.0, 42, 1}, 4, {0, 1, 2, 3},
             RISING + 3, FLOOD);
    // Flood: falling bands of parallel triads with the octave over chord stabs.
    const std::vector<size_t> TRIAD_LANES = {0, 2, 4, 7};
    voices.push_back(walls(FLOOD, BEND, BEAT / 32, "1001001000100010", 54));
    addBands(voices, {Motion::falling, inScale, 6, 123, BEAT / 32, 0.0, 46, 2}, 3, TRIAD_LANES,
             FLOOD, BEND);
    // Finale: bands falling and rising, more of them in its second half.
    voices.push_back(walls(FINALE, ENDING, BEAT / 32, "1001001001001010", 50));
    addBands(voices, {Motion::falling, inScale, 6, 123, BEAT / 32, 0.0, 42, 2}, 3, TRIAD_LANES,
             FINALE, FINALE + 4);
    addBands(voices, {Motion::rising, inScale, 6, 123, BEAT / 32, 0.0, 42, 2}, 3, TRIAD_LANES,
             FINALE, FINALE + 4);
    addBands(voices, {Motion::falling, inScale, 6, 123, BEAT / 32, 0.0, 40, 2}, 4, TRIAD_LANES,
             FINALE + 4, ENDING);
    addBands(voices, {Motion::rising, inScale, 6, 123, BEAT / 32, 0.0, 40, 2}, 4, TRIAD_LANES,
             FINALE + 4, ENDING);
    // Ending: the walls every eighth beat and two falling bands, slowing down.
    voices.push_back(walls(ENDING, ENDING + 2, BEAT / 8, "1111111111111111", 50));
    addBands(voices, {Motion::falling, inScale, 6, 123, BEAT / 16, 0.0, 46, 2}, 2, TRIAD_LANES,
             ENDING, ENDING + 2);
    for (int low = 12; low <= 96; low += 12) voices.push_back(glide(low, FINALE - 1));
    voices.push_back(lastChord());
    return voices;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quilvane-gen-demo OUT.mid\n");
        return 2;
    }
    const uint32_t songEnd = BAR_COUNT * BAR;
    std::vector<Voice> voices = allVoices();
    std::vector<MidiTrack> tracks;
    tracks.push_back(tempoTrack(songEnd));
    for (Voice& voice : voices) tracks.push_back(writeVoice(voice, songEnd));
    if (!writeBytesToFile(argv[1], buildMidiFile(1, DIVISION, tracks))) {
        std::fprintf(stderr, "%s: cannot write\n", argv[1]);
        return 1;
    }
    return 0;
}
