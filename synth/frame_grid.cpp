// The frame grid and the note deposit.
//
// Main thread only, during the first loading phase. All arithmetic on the
// stored cells is done in double from the float cell and rounded to float
// when stored back, so the grid is the same bit for bit on every machine.
#include "synth/frame_grid.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "platform/platform.h"

FrameGrid frameGrid;

namespace {
constexpr uint64_t MAX_ROWS = 0x80000000ull;  // frame indices must fit in int32

}  // namespace

// pow is the slow step of a deposit, so it is first computed as
// exp2(x * log2(decay)), whose relative error is far below 1e-13. Rounding
// that to float gives the same float as rounding pow's result unless the
// double lies within that error of a midpoint between two floats, which the
// low 29 bits of its mantissa tell; only then is pow called.
float decayFactor(float decay, double x) {
    static thread_local float cachedDecay = 0.0f;
    static thread_local double cachedLog2 = 0.0;
    if (decay != cachedDecay) {
        cachedDecay = decay;
        cachedLog2 = std::log2(static_cast<double>(decay));
    }
    const double y = std::exp2(x * cachedLog2);
    uint64_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    const int64_t dropped = static_cast<int64_t>(bits & ((1ull << 29) - 1));  // bits float drops
    const int64_t fromMidpoint = dropped - (1ll << 28);
    constexpr int64_t MARGIN = 1 << 12;  // double ulps, about 1e-12 relative
    if ((fromMidpoint > MARGIN || fromMidpoint < -MARGIN) && std::isfinite(y) && y > 0.0)
        return static_cast<float>(y);
    return static_cast<float>(std::pow(static_cast<double>(decay), x));
}

uint64_t bytesPerGridRow(int32_t samplesPerFrame) {
    return sizeof(GridRow) + sizeof(float) * static_cast<uint64_t>(samplesPerFrame);
}

uint64_t defaultGridMemoryBudget() {
    const uint64_t physical = platformPhysicalMemoryBytes();
    uint64_t budget = 4ull << 30;  // physical memory unknown: 4 GiB
    if (physical > 0) budget = physical / 2;
    // Under an address-space or data limit (ulimit -v, ulimit -d) an
    // allocation past the limit fails, so the budget stays within a quarter
    // of the smaller limit: the grid's capacity runs up to half ahead of its
    // rows, and the program itself (code, stacks, buffers, the copies that
    // outputs make) needs the rest.
    const uint64_t limit = platformProcessMemoryLimitBytes();
    if (limit > 0 && limit / 4 < budget) budget = limit / 4;  // floor
    return budget;
}

void setGridMemoryBudget(FrameGrid& grid, uint64_t budgetBytes, int32_t samplesPerFrame) {
    const uint64_t perRow = bytesPerGridRow(samplesPerFrame);
    uint64_t rows = budgetBytes / perRow;  // floor: whole rows within the budget
    // One block of samples beyond the last row is the trailing fade-out.
    rows = rows > 0 ? rows - 1 : 0;
    grid.rowLimit = rows < MAX_ROWS ? rows : MAX_ROWS;
}

void resetFrameGrid() {
    // Rebuilt in place (the rows cannot be assigned): every field takes its
    // initialiser, also one added later.
    std::destroy_at(&frameGrid);
    std::construct_at(&frameGrid);
}

uint64_t rowsNeededByNote(const NoteSpan& note) {
    if (!(note.end > note.start) || note.percussion < 0 || !(note.amplitude > 0.0f)) return 0;
    if (!(note.start >= 0.0) || !(note.end <= static_cast<double>(MAX_ROWS))) return 0;
    return static_cast<uint64_t>(std::ceil(note.end));  // exact: an integer below 2^31
}

NoteAdmission classifyNote(const NoteSpan& note, uint64_t rowLimit, AdmittedNote& admitted) {
    const double s = note.start;
    const double e = note.end;
    if (!(e > s)) return NoteAdmission::refused;  // also refuses NaN positions
    if (note.percussion < 0) return NoteAdmission::refused;
    if (!(note.amplitude > 0.0f)) return NoteAdmission::refused;

    // The last frame touched is ceil(e) - 1; it must stay below the growth
    // limit (and below 2^31), and the start must be a frame of the song.
    if (!(s >= 0.0) || !(e <= static_cast<double>(rowLimit))) return NoteAdmission::pastLimit;
    admitted.start = s;
    admitted.end = e;
    admitted.amplitude = note.amplitude;
    admitted.bin = note.bin;
    return NoteAdmission::admitted;
}

bool admitNote(FrameGrid& grid, const NoteSpan& note, AdmittedNote& admitted) {
    switch (classifyNote(note, grid.rowLimit, admitted)) {
        case NoteAdmission::admitted:
            return true;
        case NoteAdmission::pastLimit:
            ++grid.refusedPastLimit;
            return false;
        default:
            return false;
    }
}

bool growGridTo(FrameGrid& grid, int32_t last) {
    if (grid.rows.resize(static_cast<size_t>(last) + 1)) return true;
    ++grid.refusedPastLimit;  // the machine has no memory left for it
    return false;
}

bool depositNote(FrameGrid& grid, NoteSpan note, float decayPerFrame) {
    AdmittedNote admitted;
    if (!admitNote(grid, note, admitted)) return false;
    const int32_t last = lastFrameOf(admitted);
    if (static_cast<uint64_t>(last) >= grid.rows.size() && !growGridTo(grid, last)) return false;
    grid.rows[firstFrameOf(admitted)].noteCount += 1;
    addNoteCells(grid.rows.data(), admitted, decayPerFrame);
    return true;
}
