// Reading the first track's tempo events ahead of its notes (see
// tempo_ahead.h).
#include "midi/tempo_ahead.h"

#include <mutex>
#include <vector>

#include "midi/load_plan.h"
#include "midi/track_reader.h"

namespace {

// The sink that only follows the first track's tempo events (its channel
// messages are read and passed over).
struct TempoSink {
    ParallelLoad& load;
    uint32_t countdown = FLOOR_EVENTS;
    static constexpr bool readsNotes = false;

    EventStep atEvent(uint64_t) {
        if (--countdown != 0) return EventStep::go;
        countdown = FLOOR_EVENTS;
        return load.stopAll.load(std::memory_order_relaxed) ? EventStep::stop : EventStep::go;
    }
    void finishNote(const NoteSpan&) {}
    void noteStarted(double, uint16_t, uint32_t) {}
};

static_assert(TrackEventSink<TempoSink>);

}  // namespace

void tempoListReady(ParallelLoad& load) {
    load.tempoReady = true;
    load.tempoSensitive = laterEndsRetimeTracks(*load.tempo);
    // The later tracks' timing depends on each other's ends: one thread
    // reads them.
    if (load.tempoSensitive) load.lastTrack.store(0, std::memory_order_relaxed);
    load.threadWake.notify_all();
}

TrackReading readingOf(const ParallelLoad& load, const RunTrack& track, bool tempoAhead) {
    TrackReading reading;
    reading.index = track.index;
    reading.dataStart = track.dataStart;
    reading.bytes.length = track.length;
    reading.frameScale = track.frameScale;
    reading.tempo = load.tempo;
    // Once the first track's tempo events are read ahead, every track
    // leaves the list alone (it is read by every thread), and end-of-track
    // events only raise a track's own end tick.
    reading.tempoShared = track.index > 0 || tempoAhead;
    return reading;
}

bool readTempoAhead(ParallelLoad& load, ReadingThread& me, const RunTrack& track) {
    TrackReading reading = readingOf(load, track, false);
    ByteCursor in;
    openSongCursor(in, me.window, load.bytes, track.dataStart, READ_BLOCK_BYTES,
                   track.dataStart + track.length + 1);
    TempoSink sink{load};
    const TrackEnd end = readTrackEvents(in, reading, *me.notes, sink);
    if (end != TrackEnd::dataUsedUp || reading.ticksWrapped ||
        cursorOffset(in) != track.dataStart + track.length || me.window.end != InputEnd::whole) {
        initTempoList(*load.tempo);
        return false;
    }
    std::lock_guard<std::mutex> guard(load.lock);
    tempoListReady(load);
    return true;
}
