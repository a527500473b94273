// Tempo list operations and the row timing pass (main thread, end of the
// first loading phase).
#include "midi/tempo_map.h"

#include "synth/frame_grid.h"

void initTempoList(TempoList& list) {
    list.entries.clear();
    list.entries.push_back({0, DEFAULT_TEMPO});
}

void setTempo(TempoList& list, uint64_t tick, uint32_t tempo) {
    TempoEntry& last = list.entries.back();
    if (last.tick == tick)
        last.tempo = tempo;
    else
        list.entries.push_back({tick, tempo});
}

void endTempoTrack(TempoList& list, uint64_t trackIndex, uint64_t tick) {
    if (trackIndex == 0) {
        const uint32_t tempo = list.entries.back().tempo;
        list.entries.push_back({tick, tempo});
    } else if (list.entries.back().tick < tick) {
        list.entries.back().tick = tick;
    }
}

uint64_t runRowTimingPass(TempoList& list, uint16_t division, int32_t framesPerSecond,
                          FrameGrid& grid) {
    std::vector<TempoEntry>& e = list.entries;
    e.back().tempo = 0;
    const uint64_t fr = static_cast<uint64_t>(framesPerSecond);
    const uint64_t d = static_cast<uint64_t>(division) * 1000000ull;
    const size_t lastIndex = e.size() - 1;

    size_t s = 0;
    uint64_t segmentStart = 0;
    uint64_t boundary = 0;
    if (lastIndex > 0) boundary = (e[1].tick - e[0].tick) * static_cast<uint64_t>(e[0].tempo);

    auto& rows = grid.rows;
    const uint64_t rowCount = rows.size();
    for (uint64_t r = 0; r < rowCount; ++r) {
        const uint64_t rowTime = r * d;  // tick-microseconds x FR at the row's start
        // A boundary exactly on the frame start leaves the frame in the
        // earlier segment.
        while (s < lastIndex && boundary * fr < rowTime) {
            ++s;
            segmentStart = boundary;
            if (s < lastIndex)
                boundary += (e[s + 1].tick - e[s].tick) * static_cast<uint64_t>(e[s].tempo);
        }
        GridRow& row = rows[r];
        row.tempo = e[s].tempo;
        // Both divisions truncate (unsigned 64-bit).
        row.tickPosition =
            row.tempo != 0 ? e[s].tick + (rowTime / fr - segmentStart) / row.tempo : e[s].tick;
    }
    return e.back().tick;
}
