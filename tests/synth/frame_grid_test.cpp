// The note deposit and the oscillator table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "synth/oscillator_table.h"
#include "tests/support/midi_songs.h"

namespace {

// The defaults describe a note the grid accepts, in bin 7 and with percussion 0, so each case
// spells out just what it varies.
NoteSpan span(double start, double end, float amplitude, uint16_t bin = 7, int8_t percussion = 0) {
    return NoteSpan{start, end, amplitude, bin, percussion};
}

// A deposit into the program-wide grid with the decay of 60 frames per second.
bool deposit(const NoteSpan& note) {
    // The decay is passed in as an argument, so these deposits do not depend on the rate last
    // applied to the shell.
    return depositNote(frameGrid, note, frameRateFor(60).decayPerFrame);
}

// The first and last frames are weighted by the share of them the note covers, and whole frames
// between them step the decay. For 2.0 to 5.5 the rows get 100, then 100 * 0.9375 = 93.75, then
// 87.890625, and the half frame at the end gets 0.5 * 87.890625 = 43.9453125. With no whole frame
// between, as in 2.25 to 3.5, the last frame is not decayed: 0.5 * 100 = 50.
TEST(Deposit, WorkedExamples) {
    struct Case { double s, e; std::vector<float> rows; };  // expected cells of rows 0..
    const Case cases[] = {
        {2.25, 2.75, {0, 0, 50}},
        {2.25, 3.5, {0, 0, 75, 50}},
        {2.0, 5.5, {0, 0, 100, 93.75f, 87.890625f, 43.9453125f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s << " .. " << c.e);
        resetTestState(60);
        ASSERT_TRUE(deposit(span(c.s, c.e, 100.0f)));
        ASSERT_EQ(rowCount(), c.rows.size());
        // Exact comparison works because 0.9375 is 15/16, so each expected value is exact in a
        // float.
        for (size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(frameGrid.rows[r].amplitude[7], c.rows[r]) << r;
        // A note is counted once, in the frame where it starts, however many rows it sounds in.
        const size_t first = static_cast<size_t>(std::floor(c.s));
        for (size_t r = 0; r < c.rows.size(); ++r)
            EXPECT_EQ(frameGrid.rows[r].noteCount, r == first ? 1u : 0u);
    }
}

TEST(Deposit, StartOffABoundaryStartsTheDecayAboveOne) {
    // s = 0.5: factor = 0.9375^-0.5 in float, then one step per middle frame.
    resetTestState(60);
    ASSERT_TRUE(deposit(span(0.5, 3.25, 100.0f)));
    // Stepping once from 0.9375^-0.5 gives 0.9375^0.5 for frame 1, which begins half a frame after
    // the note. The order of roundings here is part of what is tested: the factor steps in float,
    // the amplitude is multiplied in double.
    const float start = static_cast<float>(std::pow(0.9375, -0.5));
    const float f1 = 0.9375f * start;
    const float f2 = 0.9375f * f1;
    EXPECT_EQ(frameGrid.rows[0].amplitude[7], 50.0f);
    EXPECT_EQ(frameGrid.rows[1].amplitude[7], static_cast<float>(static_cast<double>(f1) * 100.0));
    EXPECT_EQ(frameGrid.rows[2].amplitude[7], static_cast<float>(static_cast<double>(f2) * 100.0));
    // The partial last frame reuses the factor of frame 2 without another decay step.
    EXPECT_EQ(frameGrid.rows[3].amplitude[7], static_cast<float>(0.25 * static_cast<double>(f2) * 100.0));
}

TEST(Deposit, RefusedNotesChangeNothing) {
    const NoteSpan refused[] = {
        span(3.0, 3.0, 100.0f), span(3.0, 2.0, 100.0f), span(NAN, 4.0, 100.0f),
        span(1.0, NAN, 100.0f), span(1.0, 2.0, 0.0f), span(1.0, 2.0, -5.0f),
        span(1.0, 2.0, 100.0f, 7, -1), span(INFINITY, INFINITY, 1.0f), span(0.0, INFINITY, 1.0f),
    };
    resetTestState(60);
    // An accepted note first, so that a refused one would show as a new row, a higher count or a
    // changed cell.
    ASSERT_TRUE(deposit(span(0.0, 1.0, 1.0f)));
    for (const NoteSpan& n : refused) {
        EXPECT_FALSE(deposit(n));
        EXPECT_EQ(rowCount(), 1u);
        EXPECT_EQ(frameGrid.rows[0].noteCount, 1u);
        EXPECT_EQ(frameGrid.rows[0].amplitude[7], 1.0f);
    }
}

TEST(Deposit, BoundariesGrowthAndSums) {
    resetTestState(60);
    ASSERT_TRUE(deposit(span(1.0, 4.0, 10.0f)));  // ends on a boundary: frames 1..3
    EXPECT_EQ(rowCount(), 4u);
    // Row 0 came into being only because the grid grew past it, and it must hold zeros since later
    // deposits add to it.
    for (uint32_t b = 0; b < BIN_COUNT; ++b) EXPECT_EQ(frameGrid.rows[0].amplitude[b], 0.0f);
    ASSERT_TRUE(deposit(span(1.25, 1.75, 10.0f)));  // same bin and frame: adds
    EXPECT_EQ(frameGrid.rows[1].amplitude[7], 15.0f);
    EXPECT_EQ(frameGrid.rows[1].noteCount, 2u);
}

TEST(Deposit, NotesPastTheGrowthLimitAreRefusedAndCounted) {
    resetTestState(60);
    // Refused under the limit the reset leaves; it is the first of the two refusals counted at the
    // end.
    EXPECT_FALSE(deposit(span(0.0, 2147483649.0, 1.0f)));  // last frame 2^31
    setGridMemoryBudget(frameGrid, bytesPerGridRow(800) * 101, 800);    // 100 rows + trailing block
    EXPECT_EQ(frameGrid.rowLimit, 100u);
    // An end at exactly 100.0 makes frame 99 the last one, which still fits in 100 rows; half a
    // frame more needs row 100 and the note is refused.
    EXPECT_TRUE(deposit(span(99.5, 100.0, 1.0f)));
    EXPECT_FALSE(deposit(span(99.5, 100.5, 1.0f)));
    EXPECT_EQ(rowCount(), 100u);
    EXPECT_EQ(frameGrid.refusedPastLimit, 2u);
}

TEST(OscillatorTable, ReferenceRowsOfTheBuild) {
    struct Row { uint16_t bin; uint32_t increment; };
    const Row rows19[] = {{0, 165418}, {3, 184549}, {22, 369099}, {207, 314937310}};
    const Row rows24[] = {{0, 182890}, {42, 615165}, {66, 1230329}, {255, 288823508}};
    for (const Row& r : STEPS_PER_OCTAVE == 19 ? std::vector<Row>(rows19, rows19 + 4)
                                               : std::vector<Row>(rows24, rows24 + 4))
        EXPECT_EQ(phaseIncrementForBin(r.bin), r.increment) << "bin " << r.bin;

    fillPhaseIncrementTable();
    for (uint32_t b = 0; b < BIN_COUNT; ++b) {
        EXPECT_EQ(phaseIncrement[b], phaseIncrementForBin(static_cast<uint16_t>(b)));
        // Below 2^31 means less than half a turn of the 32-bit phase per sample.
        EXPECT_LT(phaseIncrement[b], 1u << 31);
        if (b > 0) {
            EXPECT_GT(phaseIncrement[b], phaseIncrement[b - 1]);
        }
        // The true oscillator frequency is within 0.0000224 Hz of the bin's.
        const double f = BASE_FREQUENCY *
                         std::pow(2.0, (static_cast<double>(b) - BASE_BIN) / STEPS_PER_OCTAVE);
        // One increment step is 192000 / 2^32, about 0.0000447 Hz, so this bound is half a step:
        // the increment must be the nearest integer.
        EXPECT_LT(std::fabs(phaseIncrement[b] * 192000.0 / 4294967296.0 - f), 0.0000224) << b;
    }
    // One octave up is the doubled frequency rounded once, not twice the increment.
    EXPECT_NE(phaseIncrementForBin(static_cast<uint16_t>(BASE_BIN + STEPS_PER_OCTAVE)),
              2 * phaseIncrementForBin(static_cast<uint16_t>(BASE_BIN)));
}

TEST(FrameRate, ChooserFormulasForTheRate) {
    struct Case { int32_t fps, samples; float decay; };
    // The decay is 0.9375^(60 / fps), which keeps the fading per second equal at every rate: at
    // 120 frames per second two steps of 0.9375^0.5 make one step at 60.
    const Case cases[] = {{60, 800, 0.9375f},
                          {1, 48000, static_cast<float>(std::pow(0.9375, 60.0))},
                          {120, 400, static_cast<float>(std::pow(0.9375, 0.5))},
                          {48000, 1, static_cast<float>(std::pow(0.9375, 60.0 / 48000.0))}};
    for (const Case& c : cases) {
        applyFrameRate(c.fps);
        EXPECT_EQ(shell.samplesPerFrame, c.samples) << c.fps;
        EXPECT_EQ(shell.decayPerFrame, c.decay) << c.fps;
    }
    applyFrameRate(1);
    EXPECT_NEAR(shell.decayPerFrame, 0.020810, 1e-6);
    // The rate lives in the shared shell state, so it is put back to 60 for whatever runs next.
    applyFrameRate(60);
}

}  // namespace

namespace {
TEST(Deposit, FastDecayFactorEqualsPowRoundedToFloat) {
    // Every frame rate's decay, over a dense sweep of exponents in (-1, 0]
    // and the values nearest its ends.
    uint64_t state = 88172645463325252ull;
    for (int32_t fps : {1, 2, 3, 8, 25, 60, 120, 1000, 48000}) {
        applyFrameRate(fps);
        const float decay = shell.decayPerFrame;
        for (int i = 0; i < 200000; ++i) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            const double x = -static_cast<double>(state >> 11) * 0x1.0p-53;  // [-1, 0)
            ASSERT_EQ(decayFactor(decay, x),
                      static_cast<float>(std::pow(static_cast<double>(decay), x)))
                << "fps " << fps << " x " << x;
        }
        for (double x : {0.0, -0.0, -1e-300, -0x1.fffffffffffffp-1})
            EXPECT_EQ(decayFactor(decay, x),
                      static_cast<float>(std::pow(static_cast<double>(decay), x)));
    }
    applyFrameRate(60);
}
// A note's deposit made in parts, at every way of splitting its rows into
// stretches (one row at a time, stretches of 2 and 7, a split at each row),
// gives every cell exactly what the whole deposit gives it, bit for bit:
// one row, two rows (no middle rows, so the last row keeps a factor of 1),
// many rows off a boundary, at a slow and a fast decay.
TEST(Deposit, ADepositInPartsEqualsTheWholeDeposit) {
    struct Note { double s, e; };
    const Note notes[] = {{2.25, 2.75}, {2.25, 3.5}, {0.5, 3.25}, {3.0, 5.0}, {1.9, 40.3}, {0.0, 17.0}};
    for (const float decay : {0.9375f, 0.5f}) {
        for (const Note& n : notes) {
            AdmittedNote note{n.s, n.e, 1234.0f, 3};
            const int32_t first = firstFrameOf(note), last = lastFrameOf(note);
            std::vector<GridRow> whole(static_cast<size_t>(last) + 2);
            std::memset(static_cast<void*>(whole.data()), 0, whole.size() * sizeof(GridRow));
            whole[static_cast<size_t>(first)].amplitude[3] = 7.0f;  // a cell the note adds to
            std::vector<GridRow> parts = whole;
            addNoteCells(whole.data(), note, decay);
            for (const int32_t stretch : {1, 2, 7, 1000}) {
                for (int32_t split = first; split <= last + 1; ++split) {
                    SCOPED_TRACE(testing::Message() << n.s << " .. " << n.e << ", decay " << decay
                                                    << ", stretch " << stretch << ", split " << split);
                    std::vector<GridRow> made = parts;
                    NoteCellStep step = startNoteCells(note);
                    addNoteCellsBelow(made.data(), note, decay, step, split);  // up to the split
                    for (int32_t below = split; step.next <= last; below += stretch)
                        addNoteCellsBelow(made.data(), note, decay, step, below);
                    EXPECT_EQ(step.next, last + 1);
                    for (size_t r = 0; r < made.size(); ++r)
                        ASSERT_EQ(std::memcmp(&made[r], &whole[r], sizeof(GridRow)), 0) << "row " << r;
                    if (stretch != 1) break;  // every split once, with the one-row stretches
                }
            }
        }
    }
}

}  // namespace
