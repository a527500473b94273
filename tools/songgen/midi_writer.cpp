// Standard MIDI File writing and the large-song generator.
#include "tools/songgen/midi_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Turns musical events into the bytes of a Standard MIDI File and generates large synthetic songs
// from a seed. Helpers for notes, controllers, tempo and the like reduce to a channel-message or a
// meta-event appender, which write a delta time and then the event into a track's byte array. The
// track also remembers its last status byte, so events must be appended in playing order. One
// generator collects events at absolute ticks, sorts them and builds the whole file in memory; the
// other computes its chords in time order and writes each track to disk before starting the next.
void appendVariableLength(std::vector<uint8_t>& out, uint64_t value) {
    // Ten groups of 7 bits cover a full 64-bit value.
    uint8_t groups[10];
    int count = 0;
    // Groups come out lowest first, so they are buffered and then written in reverse. 480 gives
    // the groups 0x60 and 0x03 and is written as 0x83 0x60. Testing after the body makes zero
    // still produce one byte.
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
    // The last byte keeps its high bit clear, which is how a reader finds the end of the number.
    out.push_back(groups[0]);
}

void appendChannelEvent(MidiTrack& track, uint32_t delta, uint8_t status, uint8_t data1,
                        uint8_t data2) {
    appendVariableLength(track.bytes, delta);
    // With running status, a status byte equal to the previous one is left out and the reader
    // reuses the earlier one. A run of events on one channel and of one kind thus costs one byte
    // less per event.
    if (!track.runningStatus || status != track.lastStatus) track.bytes.push_back(status);
    track.lastStatus = status;
    track.bytes.push_back(data1);
    const uint8_t kind = status & 0xF0;
    if (kind != 0xC0 && kind != 0xD0) track.bytes.push_back(data2);
}

void appendNoteOn(MidiTrack& track, uint32_t delta, uint8_t channel, uint8_t key,
                  uint8_t velocity) {
    appendChannelEvent(track, delta, static_cast<uint8_t>(0x90 | channel), key, velocity);
}

// A real note-off has a different status from a note-on, so alternating the two defeats running
// status. A note-on with velocity 0 means the same and avoids that.
void appendNoteOff(MidiTrack& track, uint32_t delta, uint8_t channel, uint8_t key) {
    appendChannelEvent(track, delta, static_cast<uint8_t>(0x80 | channel), key, 64);
}

// The bend is a 14-bit value sent low 7 bits first; the centre, 8192, becomes 0 and 64. Higher
// bits are dropped.
void appendPitchBend(MidiTrack& track, uint32_t delta, uint8_t channel, uint16_t bend) {
    appendChannelEvent(track, delta, static_cast<uint8_t>(0xE0 | channel),
                       static_cast<uint8_t>(bend & 0x7F), static_cast<uint8_t>((bend >> 7) & 0x7F));
}

void appendController(MidiTrack& track, uint32_t delta, uint8_t channel, uint8_t controller,
                      uint8_t value) {
    appendChannelEvent(track, delta, static_cast<uint8_t>(0xB0 | channel), controller, value);
}

void appendMeta(MidiTrack& track, uint32_t delta, uint8_t type, const std::vector<uint8_t>& data) {
    appendVariableLength(track.bytes, delta);
    track.bytes.push_back(0xFF);
    track.bytes.push_back(type);
    appendVariableLength(track.bytes, data.size());
    track.bytes.insert(track.bytes.end(), data.begin(), data.end());
    // A meta event ends running status. 0xFF matches no channel status, so the next channel event
    // writes its status byte in full.
    track.lastStatus = 0xFF;
}

// The tempo is stored as three big-endian bytes: 500000 is 0x07A120 and becomes 07 A1 20. Bits
// above the 24th are lost.
void appendTempo(MidiTrack& track, uint32_t delta, uint32_t microsecondsPerQuarter) {
    appendMeta(track, delta, 0x51,
               {static_cast<uint8_t>(microsecondsPerQuarter >> 16),
                static_cast<uint8_t>(microsecondsPerQuarter >> 8),
                static_cast<uint8_t>(microsecondsPerQuarter)});
}

void appendEndOfTrack(MidiTrack& track, uint32_t delta) { appendMeta(track, delta, 0x2F, {}); }

namespace {
// Writes the lowest `bytes` bytes of the value, highest first: 960 in two bytes is 03 C0.
void appendBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
}  // namespace

// Tracks are copied as they stand, so each must already finish with its end-of-track event; none
// is added here. The 6 in the header is the length of the three two-byte fields after it.
std::vector<uint8_t> buildMidiFile(uint16_t format, uint16_t division,
                                   const std::vector<MidiTrack>& tracks) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    appendBigEndian(out, format, 2);
    appendBigEndian(out, static_cast<uint32_t>(tracks.size()), 2);
    appendBigEndian(out, division, 2);
    for (const MidiTrack& track : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        appendBigEndian(out, static_cast<uint32_t>(track.bytes.size()), 4);
        out.insert(out.end(), track.bytes.begin(), track.bytes.end());
    }
    return out;
}

bool writeBytesToFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered data may only reach the disk on closing, so a full disk can show up here after a
    // successful fwrite.
    const bool closed = std::fclose(file) == 0;
    if (!wrote || !closed) std::remove(path.c_str());
    return wrote && closed;
}

namespace {
// A small deterministic generator (xorshift64*), so songs are the same on
// every machine.
struct Random {
    // Must not be zero: the shifts and xors would then yield zero forever. The constant added when
    // seeding keeps seed 0 usable.
    uint64_t state;
};
inline uint64_t nextRandom(Random& r) {
    r.state ^= r.state >> 12;
    r.state ^= r.state << 25;
    r.state ^= r.state >> 27;
    return r.state * 2685821657736338717ull;
}
// Uses the upper half of the 64-bit result and returns 0 to bound - 1. `bound` must not be zero,
// hence the max with 1 where callers pass a computed bound.
inline uint32_t randomBelow(Random& r, uint32_t bound) {
    return static_cast<uint32_t>((nextRandom(r) >> 32) % bound);
}

// An event at an absolute tick, so that events can be created in any order and sorted before they
// become deltas. `tempo` is read only for set-tempo events, the data bytes only for the others.
struct TimedEvent {
    uint64_t tick;
    uint8_t status, data1, data2;  // status 0xFF: a set-tempo event
    uint32_t tempo;
};
}  // namespace

// One random generator runs through all tracks, so adding, removing or reordering a draw changes
// everything generated after it for the same seed.
std::vector<uint8_t> generateDenseSong(const DenseSongParameters& p) {
    // Ticks of the whole song at the mean tempo of 500000 us per quarter.
    const double quarters = p.seconds * 1e6 / 500000.0;
    // The default 180 seconds are 360 quarters, which at 960 ticks each make 345600 ticks.
    const uint64_t songTicks = static_cast<uint64_t>(std::llround(quarters * p.division));
    const uint32_t trackCount = std::max<uint32_t>(p.trackCount, 1);
    std::vector<MidiTrack> tracks(trackCount);

    Random random{p.seed * 0x9E3779B97F4A7C15ull + 1};
    std::vector<TimedEvent> events;
    for (uint32_t t = 0; t < trackCount; ++t) {
        // The first tracks take the remainder: 10 notes over 4 tracks give 3, 3, 2 and 2.
        const uint64_t notes = p.noteCount / trackCount + (t < p.noteCount % trackCount ? 1 : 0);
        events.clear();
        events.reserve(notes * 2 + p.tempoChanges + 2);
        if (t == 0) {
            // Tempo changes between 400000 and 600000 us per quarter.
            for (uint32_t i = 0; i < p.tempoChanges; ++i) {
                // The first change falls on tick 0, so the song opens with a tempo of its own;
                // with 345600 ticks and 8 changes the next is at 43200.
                const uint64_t tick = songTicks * i / std::max<uint32_t>(p.tempoChanges, 1);
                const uint32_t tempo = 400000 + randomBelow(random, 200001);
                events.push_back({tick, 0xFF, 0, 0, tempo});
            }
        }
        const uint64_t burstNotes = static_cast<uint64_t>(static_cast<double>(notes) * p.burstShare);
        for (uint64_t i = 0; i < notes; ++i) {
            uint64_t start;
            if (i < burstNotes) {
                // Bursts: a hundred short windows of 1/200 of the song each.
                const uint64_t window = randomBelow(random, 100);
                // Windows start 1/100 of the song apart but last half of that, leaving gaps
                // between bursts. With 345600 ticks they start 3456 apart and the offset is 0 to
                // 1727.
                start = window * songTicks / 100 + randomBelow(random, static_cast<uint32_t>(
                                                                         std::max<uint64_t>(songTicks / 200, 1)));
            } else {
                start = i * songTicks / std::max<uint64_t>(notes, 1) + randomBelow(random, 8);
            }
            // Stepping by 7, which shares no factor with 128, walks through all keys; the random
            // part blurs the pattern.
            const uint8_t key = static_cast<uint8_t>((i * 7 + t * 13 + randomBelow(random, 5)) % 128);
            const uint8_t channel = static_cast<uint8_t>((t + i / 97) % 16);
            // Starts at 1 because a note-on with velocity 0 would count as a note-off.
            const uint8_t velocity = static_cast<uint8_t>(1 + randomBelow(random, 127));
            // At least one tick, so a note's release always sorts after its start.
            const uint64_t length = 1 + randomBelow(random, std::max<uint32_t>(p.maxNoteTicks, 1));
            events.push_back({start, static_cast<uint8_t>(0x90 | channel), key, velocity, 0});
            events.push_back({start + length, static_cast<uint8_t>(0x80 | channel), key, 0, 0});
        }
        // Deltas need ascending ticks. Stability keeps events of equal tick in creation order,
        // which puts a tempo change before the notes that start with it.
        std::stable_sort(events.begin(), events.end(),
                         [](const TimedEvent& a, const TimedEvent& b) { return a.tick < b.tick; });
        MidiTrack& track = tracks[t];
        track.bytes.reserve(events.size() * 4 + 16);
        uint64_t now = 0;
        for (const TimedEvent& e : events) {
            const uint32_t delta = static_cast<uint32_t>(e.tick - now);
            now = e.tick;
            if (e.status == 0xFF) {
                appendTempo(track, delta, e.tempo);
            } else {
                appendChannelEvent(track, delta, e.status, e.data1, e.data2);
            }
        }
        // The track ends at its last event, which may be a release past the nominal song length.
        appendEndOfTrack(track, 0);
    }
    // Format 1 plays the tracks together, so the tempo changes in the first one govern them all.
    return buildMidiFile(1, p.division, tracks);
}

namespace {
bool writeAll(std::FILE* file, const std::vector<uint8_t>& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}
}  // namespace

// The track buffer is reused, and its complete contents give the chunk length that has to precede
// them in the file.
bool writeChordSong(const std::string& path, const ChordSongParameters& p) {
    const uint32_t trackCount = std::max<uint32_t>(p.trackCount, 1);
    // There are only 128 keys, so a larger chord could not have distinct ones.
    const uint32_t chordSize = std::clamp<uint32_t>(p.chordSize, 1, 128);
    const uint64_t songTicks = static_cast<uint64_t>(
        std::llround(p.seconds * 2.0 * static_cast<double>(p.division)));  // 2 quarters a second
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::vector<uint8_t> header = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    appendBigEndian(header, 1, 2);
    // The count field has two bytes, so it is capped while the loop below still writes all the
    // tracks.
    appendBigEndian(header, std::min<uint32_t>(trackCount, 65535), 2);
    appendBigEndian(header, p.division, 2);
    bool ok = writeAll(file, header);

    // Two quarters a second; rounded to nearest, at least one tick.
    const uint64_t noteTicks =
        p.noteSeconds > 0.0
            ? std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(p.noteSeconds * 2.0 * p.division)))
            : 0;
    Random random{p.seed * 0x9E3779B97F4A7C15ull + 7};
    MidiTrack track;
    for (uint32_t t = 0; t < trackCount && ok; ++t) {
        const uint64_t notes = p.noteCount / trackCount + (t < p.noteCount % trackCount ? 1 : 0);
        // 100 notes in chords of 32 make 4 chords, the last one with 4 notes.
        const uint64_t chords = (notes + chordSize - 1) / chordSize;  // ceiling: every note placed
        track.bytes.clear();
        // Clearing the bytes is not enough: a status remembered from an earlier track could
        // suppress the first status byte of this one. 0 matches no channel status.
        track.lastStatus = 0;
        // Six bytes a note are a one-byte delta, key and velocity, once for the start and once for
        // the release.
        track.bytes.reserve(static_cast<size_t>(notes * 6 + 64));
        if (t == 0) appendTempo(track, 0, 500000);
        const uint8_t status = static_cast<uint8_t>(0x90 | (t % 16));
        uint64_t now = 0;
        uint64_t left = notes;
        for (uint64_t c = 0; c < chords; ++c) {
            // Multiplying before dividing spreads the rounding instead of letting it build up: 3
            // chords in 1000 ticks start at 0, 333 and 666.
            const uint64_t start = c * songTicks / chords;               // floor
            const uint64_t next = (c + 1) * songTicks / chords;          // floor
            const uint64_t room = next > start ? next - start : 1;
            // A fixed length is cut to the room available; otherwise 1 to 3 ticks are drawn, fewer
            // if the room is smaller. Only the second case uses the random generator, so setting a
            // note length also changes the keys and velocities that follow.
            const uint64_t length =
                noteTicks > 0 ? std::min(noteTicks, room)
                              : 1 + randomBelow(random, static_cast<uint32_t>(std::min<uint64_t>(room, 3)));
            const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(left, chordSize));
            left -= size;
            const uint32_t base = randomBelow(random, 128);
            // An odd stride shares no factor with 128, so up to 128 steps never repeat a key. Base
            // 120 with stride 3 gives 120, 123, 126, 1.
            const uint32_t stride = 1 + 2 * randomBelow(random, 8);  // odd: the keys stay distinct
            uint8_t keys[128];
            for (uint32_t i = 0; i < size; ++i)
                keys[i] = static_cast<uint8_t>((base + i * stride) % 128);
            // Only the first note carries the time since the last release; the rest follow at
            // delta 0 and so sound together.
            for (uint32_t i = 0; i < size; ++i)
                appendChannelEvent(track, static_cast<uint32_t>(i == 0 ? start - now : 0), status,
                                   keys[i], static_cast<uint8_t>(1 + randomBelow(random, 127)));
            // Velocity 0 releases the keys under the same status byte, keeping running status
            // unbroken through the track. The first release carries the chord's length.
            for (uint32_t i = 0; i < size; ++i)
                appendChannelEvent(track, static_cast<uint32_t>(i == 0 ? length : 0), status,
                                   keys[i], 0);
            // The next chord's delta counts from this release, not from the chord's start.
            now = start + length;
        }
        appendEndOfTrack(track, 0);
        std::vector<uint8_t> chunk = {'M', 'T', 'r', 'k'};
        appendBigEndian(chunk, static_cast<uint32_t>(track.bytes.size()), 4);
        // A failed write also ends the track loop through `ok`, and the file is still closed and
        // then removed below.
        ok = writeAll(file, chunk) && writeAll(file, track.bytes);
    }
    const bool closed = std::fclose(file) == 0;
    if (!ok || !closed) std::remove(path.c_str());
    return ok && closed;
}
