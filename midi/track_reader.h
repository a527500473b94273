// One track chunk read from its first event to the end of its data: the delta
// time, the status position, then a channel message, a meta event or a
// system-exclusive event, until the data is used up or an unsupported status
// byte abandons the load.
//
// Runs on the thread that reads the track: the main thread in the one-thread
// reader, a parser thread in the parallel one. What happens at each event and
// to each finished note is the sink's: the concept TrackSink below, met by
// the load's and the measuring pass's sinks (midi/chunk_loop.h) and the
// parallel reader's parsers (midi/parallel_loader.cpp).
#pragma once

#include <concepts>
#include <cstdint>

#include "midi/byte_cursor.h"
#include "midi/event_readers.h"
#include "midi/midi_numbers.h"
#include "midi/note_scheduler.h"
#include "midi/tempo_map.h"

enum class EventStep : uint8_t { go, stop, showState };

enum class TrackEnd : uint8_t {
    dataUsedUp,         // the track ended (by its data running out, however far it got)
    unsupportedStatus,  // an F1..FE running status, or a data byte before any status
    stopped,            // the sink asked to stop (the parallel reader gave up the track)
};

// A reading's state between two events besides its byte count and its
// notes: the sum of the delta times so far, the running status and the tempo
// cursor.
struct TrackState {
    uint64_t absoluteTick = 0;
    uint8_t runningStatus = NO_STATUS;
    TempoCursor cursor;
};

// A track sink: a note sink (midi/note_scheduler.h) that is also asked at
// every event:
//   atEvent(progress)  an event starts at this progress value: go on
//                      (EventStep::go), stop the reading (the track ends as
//                      `stopped`), or ask for the reading's state first
//                      (EventStep::showState), which comes as
//   atState(state)     the reading's state at that event (with the notes, as
//                      they stand): a sink may copy them, so that the reading
//                      can go on from there later (continueTrackEvents).
template <typename Sink>
concept TrackSink = NoteSink<Sink> && requires(Sink& sink, uint64_t progress,
                                               const TrackState& state) {
    { sink.atEvent(progress) } -> std::same_as<EventStep>;
    { sink.atState(state) } -> std::same_as<void>;
};

// One track's reading: what it starts from and where it got to.
struct TrackReading {
    uint32_t index = 0;      // track chunks finished before this one (0: the first track)
    uint64_t dataStart = 0;  // progress value at the first data byte
    TrackBytes bytes;        // the chunk's (cut) length and the bytes used
    TempoList* tempo = nullptr;  // the song's list: the first track builds it, all read it
    // A later track reading a list that other threads read too leaves it
    // unchanged: its end-of-track events only raise `endTick`, and the reader
    // raises the list's last entry to it once the track is done. (That entry's
    // tick then does not matter to this track's timing; see the parallel
    // reader.)
    bool tempoShared = false;
    uint64_t endTick = 0;        // the largest end-of-track tick of such a track
    double frameScale = 0.0;     // from the division in force at the track start
    // An abandoned track: the running status at fault and its byte's offset.
    uint8_t statusByte = 0;
    uint64_t statusOffset = 0;
};

// Reads on from where `state`, `track`, `notes` and `in` stand (between two
// events).
template <TrackSink Sink>
TrackEnd continueTrackEvents(ByteCursor& in, TrackReading& track, TrackState state,
                             TrackNotes& notes, Sink& sink) {
    TrackBytes& bytes = track.bytes;
    TempoList& tempo = *track.tempo;
    TempoCursor cursor = state.cursor;
    uint64_t absoluteTick = state.absoluteTick;
    uint8_t runningStatus = state.runningStatus;

    while (bytes.used < bytes.length) {
        const EventStep step = sink.atEvent(track.dataStart + bytes.used);
        if (step == EventStep::stop) return TrackEnd::stopped;
        if (step == EventStep::showState) {
            TrackState now;
            now.absoluteTick = absoluteTick;
            now.runningStatus = runningStatus;
            now.cursor = cursor;
            sink.atState(now);
        }

        uint64_t delta;
        if (!readDeltaTime(in, bytes, delta)) break;
        absoluteTick += delta;  // wraps modulo 2^64
        const uint64_t elapsed = advanceTempoCursor(cursor, tempo, absoluteTick);

        uint8_t atStatus;
        if (!readStatusPosition(in, bytes, atStatus)) break;
        const bool statusJustRead = isStatusByte(atStatus);
        if (statusJustRead) runningStatus = atStatus;  // every status byte, F0 and FF too

        if (isChannelStatus(runningStatus)) {
            ChannelMessage message;
            if (!readChannelMessage(in, bytes, runningStatus, statusJustRead, atStatus, message))
                break;
            applyChannelMessage(notes, message, elapsed, sink);
        } else if (runningStatus == STATUS_META) {
            MetaHeader meta;
            if (!readMetaHeader(in, bytes, statusJustRead, atStatus, meta)) break;
            if (meta.type == META_SET_TEMPO && meta.length == SET_TEMPO_LENGTH &&
                track.index == 0) {
                setTempo(tempo, absoluteTick, readTempoValue(in));
            } else if (meta.type == META_END_OF_TRACK && meta.length == 0) {
                // The tempo list's end marker first, then the sounding notes
                // end; reading goes on to the end of the data.
                if (track.tempoShared) {
                    if (absoluteTick > track.endTick) track.endTick = absoluteTick;
                } else {
                    endTempoTrack(tempo, track.index, absoluteTick);
                }
                endAllNotes(notes, elapsed, sink);
            } else {
                skipBytes(in, meta.length);
            }
        } else if (runningStatus == STATUS_SYSTEM_EXCLUSIVE) {
            readSystemExclusive(in, bytes, statusJustRead);
        } else {
            track.statusByte = runningStatus;
            track.statusOffset = cursorOffset(in) - 1;
            return TrackEnd::unsupportedStatus;
        }
    }
    // What is still sounding is dropped.
    return TrackEnd::dataUsedUp;
}

// Reads a track from its first event.
template <TrackSink Sink>
TrackEnd readTrackEvents(ByteCursor& in, TrackReading& track, TrackNotes& notes, Sink& sink) {
    startTrackNotes(notes, track.frameScale);
    return continueTrackEvents(in, track, TrackState{}, notes, sink);
}
