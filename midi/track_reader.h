// One track chunk read from its first event to the end of its data: the delta
// time, the status position, then a channel message, a meta event or a
// system-exclusive event, until the data is used up or an unsupported status
// byte abandons the load.
//
// Runs on the thread that reads the track: the main thread in the one-thread
// reader, a reading thread in the parallel one. What happens at each event
// and to each finished note is the sink's: see TrackEventSink below.
#pragma once

#include <concepts>
#include <cstdint>

#include "midi/byte_cursor.h"
#include "midi/event_readers.h"
#include "midi/track_steps.h"
#include "midi/midi_numbers.h"
#include "midi/note_scheduler.h"
#include "midi/tempo_map.h"

// What the track reader asks of its sink, besides the note hooks of a
// NoteSink (midi/note_scheduler.h):
//   EventStep atEvent(uint64_t progress);
//       an event starts at this byte count: go on, or stop the reading (the
//       track then ends as `stopped`).
// The sinks: the load's and the measuring pass's (midi/load_sinks.h) and the
// parallel reader's (midi/run_sinks.h), each checked against it where it is
// used.
template <typename Sink>
concept TrackEventSink = NoteSink<Sink> && requires(Sink& sink, uint64_t progress) {
    { sink.atEvent(progress) } -> std::same_as<EventStep>;
};

// One track's reading: what it starts from and where it got to.
struct TrackReading {
    uint64_t index = 0;      // track chunks finished before this one (0: the first track)
    uint64_t dataStart = 0;  // progress value at the first data byte
    TrackBytes bytes;        // the chunk's (cut) length and the bytes used
    TempoList* tempo = nullptr;  // the song's list: the first track builds it, all read it
    // A track reading a list that other threads read too (a later track, or
    // the first one once its tempo events have been read ahead) leaves it
    // unchanged: its set-tempo events are passed over and its end-of-track
    // events only raise `endTick`; the parallel reader raises the list's last
    // entry to a later track's end tick once the track is done. (That entry's
    // tick then does not matter to this track's timing; see the parallel
    // reader.)
    bool tempoShared = false;
    bool ticksWrapped = false;   // the sum of the delta times passed 2^64 and began again
    uint64_t endTick = 0;        // the largest end-of-track tick of such a track
    double frameScale = 0.0;     // from the division in force at the track start
    // Damage forgiven: the data ended inside an event (which was dropped);
    // events followed an end-of-track event.
    bool cutInsideEvent = false;
    bool afterEnd = false;
    // An abandoned track: the running status at fault and its byte's offset.
    uint8_t statusByte = 0;
    uint64_t statusOffset = 0;
};

// Whether a sink wants the track's channel messages applied to its notes (a
// sink that only follows the tempo list says `static constexpr bool
// readsNotes = false;`: the messages are read, their bytes counted, and
// nothing more).
template <typename Sink>
constexpr bool sinkReadsNotes() {
    if constexpr (requires { Sink::readsNotes; })
        return Sink::readsNotes;
    else
        return true;
}

// Reads a track from its first event.
template <TrackEventSink Sink>
TrackEnd readTrackEvents(ByteCursor& in, TrackReading& track, TrackNotes& notes, Sink& sink) {
    startTrackNotes(notes, track.frameScale);
    TrackBytes& bytes = track.bytes;
    TempoList& tempo = *track.tempo;
    TempoCursor cursor;
    uint64_t absoluteTick = 0;
    uint8_t runningStatus = NO_STATUS;
    bool endSeen = false;

    // (A file that changed under the reading leaves the cursor dry: the rest
    // is void, the load is read again.)
    while (bytes.used < bytes.length && !in.dry) {
        if (sink.atEvent(track.dataStart + bytes.used) == EventStep::stop) return TrackEnd::stopped;
        if (endSeen) track.afterEnd = true;

        uint64_t delta;
        if (!readDeltaTime(in, bytes, delta)) {
            track.cutInsideEvent = true;
            break;
        }
        const uint64_t before = absoluteTick;
        absoluteTick += delta;  // wraps modulo 2^64
        if (absoluteTick < before) track.ticksWrapped = true;
        const uint64_t elapsed = advanceTempoCursor(cursor, tempo, absoluteTick);

        uint8_t atStatus;
        if (!readStatusPosition(in, bytes, atStatus)) {
            track.cutInsideEvent = true;
            break;
        }
        const bool statusJustRead = isStatusByte(atStatus);
        if (statusJustRead) runningStatus = atStatus;  // every status byte, F0 and FF too

        if (isChannelStatus(runningStatus)) {
            ChannelMessage message;
            if (!readChannelMessage(in, bytes, runningStatus, statusJustRead, atStatus, message)) {
                track.cutInsideEvent = true;
                break;
            }
            if constexpr (sinkReadsNotes<Sink>()) applyChannelMessage(notes, message, elapsed, sink);
        } else if (runningStatus == STATUS_META) {
            MetaHeader meta;
            if (!readMetaHeader(in, bytes, statusJustRead, atStatus, meta)) {
                track.cutInsideEvent = true;
                break;
            }
            if (meta.type == META_SET_TEMPO && meta.length == SET_TEMPO_LENGTH &&
                track.index == 0 && !track.tempoShared) {
                setTempo(tempo, absoluteTick, readTempoValue(in));
            } else if (meta.type == META_END_OF_TRACK && meta.length == 0) {
                // The tempo list's end marker first, then the sounding notes
                // end; reading goes on to the end of the data.
                if (track.tempoShared) {
                    if (absoluteTick > track.endTick) track.endTick = absoluteTick;
                } else {
                    endTempoTrack(tempo, track.index, absoluteTick);
                }
                if constexpr (sinkReadsNotes<Sink>()) endAllNotes(notes, elapsed, sink);
                endSeen = true;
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
