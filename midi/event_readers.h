// The small readers one track event is made of: the delta time, the byte at
// the status position, a channel message's data bytes, a meta event's type
// and length, a system-exclusive event. Each one takes its bytes from a
// cursor and counts them against the track chunk's data length; each returns
// false when the chunk's data runs out under it, and the track then ends with
// the event unapplied.
//
// Pure reading: no state beyond the cursor and the track's byte count; any
// thread (the one-thread reader and the parallel track parsers share them).
#pragma once

#include <cstdint>

#include "midi/byte_cursor.h"
#include "midi/midi_numbers.h"

// How much of a track chunk's data has been read.
struct TrackBytes {
    uint64_t length = 0;  // the chunk's data length, cut to the rest of the file
    uint64_t used = 0;    // bytes of it read so far
};

// A delta time: a variable-length number whose every byte counts against the
// data; the byte that uses the data up ends the track and is not used.
inline bool readDeltaTime(ByteCursor& in, TrackBytes& bytes, uint64_t& delta) {
    uint64_t value = 0;
    uint8_t byte;
    do {
        byte = readByte(in);
        if (++bytes.used >= bytes.length) return false;
        value = (value << 7) | (byte & DATA_BITS);  // bits above 63 are lost
    } while (byte & MORE_BYTES_BIT);
    delta = value;
    return true;
}

// The byte at the status position; like a delta byte, it ends the track when
// it uses the data up.
inline bool readStatusPosition(ByteCursor& in, TrackBytes& bytes, uint8_t& byte) {
    byte = readByte(in);
    return ++bytes.used < bytes.length;
}

inline bool isStatusByte(uint8_t byte) { return (byte & STATUS_BIT) != 0; }

inline bool isChannelStatus(uint8_t status) {
    return status >= KIND_NOTE_OFF && status < STATUS_SYSTEM_EXCLUSIVE;
}

// A channel message as read: its kind, channel and data bytes (second is 0
// for the kinds with one data byte).
struct ChannelMessage {
    uint8_t kind;
    uint8_t channel;
    uint8_t first;
    uint8_t second;
};

// The data bytes of a channel message under `status`. With the status byte
// just read the first data byte follows (there is room for it: the status
// position left at least one byte); under running status it is `atStatus`,
// the byte already read. A missing second byte ends the track.
inline bool readChannelMessage(ByteCursor& in, TrackBytes& bytes, uint8_t status,
                               bool statusJustRead, uint8_t atStatus, ChannelMessage& message) {
    message.kind = status & KIND_BITS;
    message.channel = status & CHANNEL_BITS;
    if (statusJustRead) {
        message.first = readByte(in);
        ++bytes.used;
    } else {
        message.first = atStatus;
    }
    message.second = 0;
    if (message.kind == KIND_PROGRAM_CHANGE || message.kind == KIND_CHANNEL_PRESSURE)
        return true;
    if (bytes.used + 1 > bytes.length) return false;
    message.second = readByte(in);
    ++bytes.used;
    return true;
}

// A meta event's type and data length. The data itself is left to the
// caller (`length` bytes, already counted as used).
struct MetaHeader {
    uint8_t type;
    uint64_t length;
};

// The type byte (with the status byte just read it follows and counts like a
// status position byte; under running status it is `atStatus`), then the
// length: a variable-length number whose bytes may use the data up exactly
// (the track ends only past it), cut to the data left.
inline bool readMetaHeader(ByteCursor& in, TrackBytes& bytes, bool statusJustRead,
                           uint8_t atStatus, MetaHeader& meta) {
    meta.type = atStatus;
    if (statusJustRead && !readStatusPosition(in, bytes, meta.type)) return false;
    uint64_t value = 0;
    uint8_t byte;
    do {
        byte = readByte(in);
        if (++bytes.used > bytes.length) return false;  // read one byte past the chunk
        value = (value << 7) | (byte & DATA_BITS);      // bits above 63 are lost
    } while (byte & MORE_BYTES_BIT);
    if (value > bytes.length - bytes.used) value = bytes.length - bytes.used;
    bytes.used += value;
    meta.length = value;
    return true;
}

// A set-tempo event's three data bytes: microseconds per quarter note.
inline uint32_t readTempoValue(ByteCursor& in) {
    uint8_t t[SET_TEMPO_LENGTH];
    readBlock(in, t, SET_TEMPO_LENGTH);
    return (static_cast<uint32_t>(t[0]) << 16) | (static_cast<uint32_t>(t[1]) << 8) | t[2];
}

// A system-exclusive event: its length field is not interpreted. With the
// status byte just read one more byte is taken and dropped; then bytes up to
// and including the first one with its top bit set, or to the data's end.
inline void readSystemExclusive(ByteCursor& in, TrackBytes& bytes, bool statusJustRead) {
    if (statusJustRead) {
        readByte(in);
        ++bytes.used;
    }
    while (bytes.used + 1 <= bytes.length) {
        ++bytes.used;
        if (readByte(in) & STATUS_BIT) break;
    }
}
