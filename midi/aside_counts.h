// Note counts kept aside: a reading thread that deposits a note starting in
// a row where the tracks after its own may be writing (below its published
// row floor) cannot add to the row's count there; it keeps the count aside
// and the counts are added to the rows when the load ends (a sum, so the
// order does not matter).
//
// The counts are kept by row in pages allocated when first touched, so that
// what a thread keeps is bounded by the rows it touches (eight bytes a row
// at most), never by the number of notes: a song of billions of long notes
// costs no more than one of thousands.
//
// Threads: a record belongs to one reading thread; it is added to the grid
// on the main thread once every reading thread has ended.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "synth/frame_grid.h"
#include "synth/growable_array.h"

struct AsideCounts {
    static constexpr uint32_t PAGE_ROWS = 4096;
    // Page p counts rows p * PAGE_ROWS on; null until a row of it is
    // counted. Neither the table nor a page throws when memory runs out.
    GrowableArray<uint64_t*> pages;

    AsideCounts() = default;
    ~AsideCounts() {
        for (uint64_t* page : pages) std::free(page);
    }
};

// One more note starting in `row`. False when the machine has no memory for
// the page (the caller then counts the note as refused).
inline bool countAside(AsideCounts& counts, uint32_t row) {
    const size_t page = row / AsideCounts::PAGE_ROWS;
    if (page >= counts.pages.size() && !counts.pages.resize(page + 1)) return false;
    uint64_t*& at = counts.pages[page];
    if (at == nullptr) at = static_cast<uint64_t*>(std::calloc(AsideCounts::PAGE_ROWS, sizeof(uint64_t)));
    if (at == nullptr) return false;
    at[row % AsideCounts::PAGE_ROWS] += 1;
    return true;
}

// Adds the counts kept aside to `grid`'s rows (which reach every row
// counted) and empties the record.
inline void addCountsAside(AsideCounts& counts, FrameGrid& grid) {
    GridRow* rows = grid.rows.data();
    for (size_t p = 0; p < counts.pages.size(); ++p) {
        const uint64_t* page = counts.pages[p];
        if (page == nullptr) continue;
        const size_t base = p * AsideCounts::PAGE_ROWS;
        for (size_t r = 0; r < AsideCounts::PAGE_ROWS && base + r < grid.rows.size(); ++r)
            rows[base + r].noteCount += page[r];
        std::free(counts.pages[p]);
    }
    counts.pages.clear();
}
