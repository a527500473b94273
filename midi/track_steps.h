// How a track's reading goes on and ends: what a sink says at the start of
// every event (EventStep: read on, or stop the reading; see TrackEventSink
// in midi/track_reader.h), and how the reading ended (TrackEnd). Their own
// header, so that a sink and a record of the results need nothing of the
// reader that calls the sink.
#pragma once

#include <cstdint>

enum class EventStep : uint8_t { go, stop };

enum class TrackEnd : uint8_t {
    dataUsedUp,         // the track ended (by its data running out, however far it got)
    unsupportedStatus,  // an F1..FE running status, or a data byte before any status
    stopped,            // the sink asked to stop (the parallel reader gave up the track)
};
