// Writing Standard MIDI Files: a small toolkit for the song generators, the
// tests and the benchmarks. Tracks are growable byte arrays of events; a file
// is a header chunk followed by the track chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MidiTrack {
    std::vector<uint8_t> bytes;  // the chunk's data
    uint8_t lastStatus = 0;      // for running status
    bool runningStatus = true;   // leave out repeated channel status bytes
};

// Appends a variable-length number (big-endian groups of 7 bits).
void appendVariableLength(std::vector<uint8_t>& out, uint64_t value);

// A channel message (status 0x80..0xEF) after `delta` ticks; one data byte
// for program change and channel pressure, two for the others.
void appendChannelEvent(MidiTrack& track, uint32_t delta, uint8_t status, uint8_t data1,
                        uint8_t data2 = 0);
void appendNoteOn(MidiTrack& track, uint32_t delta, uint8_t channel, uint8_t key,
                  uint8_t velocity);
void appendNoteOff(MidiTrack& track, uint32_t delta, uint8_t channel, uint8_t key);
void appendPitchBend(MidiTrack& track, uint32_t delta, uint8_t channel, uint16_t bend);
void appendController(MidiTrack& track, uint32_t delta, uint8_t channel, uint8_t controller,
                      uint8_t value);
void appendMeta(MidiTrack& track, uint32_t delta, uint8_t type, const std::vector<uint8_t>& data);
void appendTempo(MidiTrack& track, uint32_t delta, uint32_t microsecondsPerQuarter);
void appendEndOfTrack(MidiTrack& track, uint32_t delta);

// A header chunk (format, track count, division) and the track chunks.
std::vector<uint8_t> buildMidiFile(uint16_t format, uint16_t division,
                                   const std::vector<MidiTrack>& tracks);

// Writes bytes to a file; false on any failure.
bool writeBytesToFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Parameters of a generated large song ("black MIDI").
struct DenseSongParameters {
    uint64_t noteCount = 1000000;
    uint32_t trackCount = 16;
    double seconds = 180.0;        // length of the song at the generated tempi
    uint16_t division = 960;       // ticks per quarter note
    uint32_t tempoChanges = 8;     // set-tempo events spread over the song
    double burstShare = 0.0;       // share of notes packed into short bursts
    uint32_t maxNoteTicks = 240;   // longest note
    uint32_t seed = 1;
};

// Builds a song with the given note count spread over the tracks and the
// length, every key and channel in use (channel 9 too), running status, tempo
// changes in the first track and notes of varied length.
std::vector<uint8_t> generateDenseSong(const DenseSongParameters& parameters);

// Parameters of a generated song of chords, the heaviest shape of "black
// MIDI": every track a run of chords of `chordSize` distinct keys whose notes
// last a few ticks (or `noteSeconds` each), six bytes a note (running status, note-offs as note-ons
// of velocity 0), a set-tempo event in the first track, track t on channel
// t % 16 (so the tracks on the percussion channel stay silent).
struct ChordSongParameters {
    uint64_t noteCount = 1000000;
    uint32_t trackCount = 256;  // any number; the header says at most 65535
    uint32_t chordSize = 32;   // 1..128
    double seconds = 336.0;    // length of the song at 500000 us per quarter
    uint16_t division = 960;   // ticks per quarter note
    uint32_t seed = 1;
    // Every note's length in seconds (its ticks rounded to nearest, at least
    // one, at most the room before the next chord); 0: a few ticks.
    double noteSeconds = 0.0;
};

// Writes such a song to `path` one track at a time, so that a song of
// billions of notes never needs more memory than one of its tracks; false on
// any failure (the partial file is removed then).
bool writeChordSong(const std::string& path, const ChordSongParameters& parameters);
