// The numbers of the Standard MIDI File format that the reader acts on, by name.
//
// Plain constants, no state; any thread.
#pragma once

#include <cstdint>

// ---- Chunks ----------------------------------------------------------------
inline constexpr uint32_t CHUNK_HEADER_BYTES = 8;  // four-letter type + big-endian u32 length
inline constexpr uint32_t HEADER_BODY_BYTES = 6;   // format, track count, division
inline constexpr uint8_t HEADER_CHUNK_TYPE[4] = {'M', 'T', 'h', 'd'};
inline constexpr uint8_t TRACK_CHUNK_TYPE[4] = {'M', 'T', 'r', 'k'};
inline constexpr uint32_t HEADER_DIVISION_AT = 4;  // body bytes 4 and 5: ticks per quarter note

// ---- Status bytes ----------------------------------------------------------
inline constexpr uint8_t STATUS_BIT = 0x80;       // set in status bytes, clear in data bytes
inline constexpr uint8_t DATA_BITS = 0x7F;        // the value of a data byte
inline constexpr uint8_t MORE_BYTES_BIT = 0x80;   // variable-length numbers: another byte follows
inline constexpr uint8_t KIND_BITS = 0xF0;        // a channel status byte's message kind ...
inline constexpr uint8_t CHANNEL_BITS = 0x0F;     // ... and its channel

// Channel message kinds (status byte AND KIND_BITS).
inline constexpr uint8_t KIND_NOTE_OFF = 0x80;
inline constexpr uint8_t KIND_NOTE_ON = 0x90;
inline constexpr uint8_t KIND_POLY_PRESSURE = 0xA0;
inline constexpr uint8_t KIND_CONTROL_CHANGE = 0xB0;
inline constexpr uint8_t KIND_PROGRAM_CHANGE = 0xC0;
inline constexpr uint8_t KIND_CHANNEL_PRESSURE = 0xD0;
inline constexpr uint8_t KIND_PITCH_BEND = 0xE0;

// The whole status bytes the reader knows besides channel messages; every
// other byte from F1 to FE (and a data byte before any status) is unsupported.
inline constexpr uint8_t STATUS_SYSTEM_EXCLUSIVE = 0xF0;
inline constexpr uint8_t STATUS_META = 0xFF;
inline constexpr uint8_t NO_STATUS = 0;  // running status before the track's first status byte

// ---- Meta events -----------------------------------------------------------
inline constexpr uint8_t META_END_OF_TRACK = 0x2F;  // length 0
inline constexpr uint8_t META_SET_TEMPO = 0x51;     // length 3: microseconds per quarter note
inline constexpr uint64_t SET_TEMPO_LENGTH = 3;

// ---- Controllers and channels ----------------------------------------------
inline constexpr uint8_t CONTROLLER_VOLUME = 7;
inline constexpr uint8_t CONTROLLER_ALL_NOTES_OFF = 123;
inline constexpr uint32_t MIDI_CHANNEL_COUNT = 16;
inline constexpr uint32_t MIDI_KEY_COUNT = 128;
inline constexpr uint32_t PERCUSSION_CHANNEL = 9;  // the tenth channel: never sounds

// ---- Defaults at a track start ---------------------------------------------
inline constexpr uint8_t INITIAL_VOLUME = 127;
inline constexpr uint16_t CENTRED_BEND = 8192;  // of 0..16383
inline constexpr uint32_t BEND_MSB_WEIGHT = 128;  // bend = MSB * 128 + LSB (7 bits each)
