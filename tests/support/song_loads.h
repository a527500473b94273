// What a load leaves behind that the program shows or writes, kept to be
// compared with another load of the same song. Test thread only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "midi/song_info.h"
#include "midi/song_loader.h"
#include "shell/shell_state.h"
#include "synth/frame_grid.h"

// Everything a load leaves behind that the program shows or writes.
struct LoadOutput {
    LoadResult result;
    uint64_t progress = 0;
    uint64_t notes = 0;
    uint64_t refused = 0;
    uint16_t division = 0;
    uint64_t endTick = 0;
    uint32_t peakBits = 0;
    std::vector<GridRow> rows;
    uint64_t rowsMeasured = 0;
    LoadResult measured;
};

// The program's grid, song record and counters after a load that gave `result`.
inline LoadOutput keptLoad(const LoadResult& result) {
    LoadOutput out;
    out.result = result;
    out.progress = shell.progressCount.load();
    out.notes = shell.notesProcessed.load();
    out.refused = frameGrid.refusedPastLimit;
    out.division = song.division;
    out.endTick = song.songEndTick;
    std::memcpy(&out.peakBits, &song.gridPeak, sizeof out.peakBits);
    out.rows.assign(frameGrid.rows.begin(), frameGrid.rows.end());
    return out;
}

// The first difference between two loads, or an empty text.
inline std::string difference(const LoadOutput& a, const LoadOutput& b) {
    if (a.result.outcome != b.result.outcome) return "outcome";
    if (a.result.statusByte != b.result.statusByte) return "status byte";
    if (a.result.byteOffset != b.result.byteOffset) return "status byte offset";
    const SongDamage& da = a.result.damage;
    const SongDamage& db = b.result.damage;
    for (const auto seen : {&SongDamage::pastFileEnd, &SongDamage::cutInsideEvent, &SongDamage::afterEnd})
        if ((da.*seen).firstTrack != (db.*seen).firstTrack || (da.*seen).tracks != (db.*seen).tracks)
            return "damage reported: " + std::to_string((da.*seen).firstTrack) + "x" +
                   std::to_string((da.*seen).tracks) + " vs " + std::to_string((db.*seen).firstTrack) +
                   "x" + std::to_string((db.*seen).tracks);
    if (a.progress != b.progress)
        return "progress " + std::to_string(a.progress) + " vs " + std::to_string(b.progress);
    if (a.notes != b.notes)
        return "notes " + std::to_string(a.notes) + " vs " + std::to_string(b.notes);
    if (a.refused != b.refused) return "refused notes";
    if (a.division != b.division) return "division";
    if (a.endTick != b.endTick)
        return "song end tick " + std::to_string(a.endTick) + " vs " + std::to_string(b.endTick);
    if (a.peakBits != b.peakBits) return "grid peak";
    if (a.rows.size() != b.rows.size())
        return "rows " + std::to_string(a.rows.size()) + " vs " + std::to_string(b.rows.size());
    for (size_t r = 0; r < a.rows.size(); ++r)
        if (std::memcmp(&a.rows[r], &b.rows[r], sizeof(GridRow)) != 0)
            return "row " + std::to_string(r);
    if (a.measured.outcome != b.measured.outcome) return "measured outcome";
    if (a.rowsMeasured != b.rowsMeasured) return "measured rows";
    return "";
}

