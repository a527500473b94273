// Tests of the second-phase synthesizer: the oscillator values, the block
// weights, normalisation, the phase sequence, and the fast paths and thread
// counts against the plain loop.
//
// Single-threaded apart from the synthesizer's own workers; every test starts
// from a reset shell state, an empty grid and the filled oscillator table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"
#include "synth/oscillator_table.h"
#include "synth/synthesizer.h"
#include "tests/support/program_state.h"

namespace {

// Puts the program-wide state the synthesizer uses back to its start: the
// shell state, an empty grid, the filled oscillator table, no samples; and
// again when the test ends.
struct CleanSynthState {
    CleanSynthState() { reset(); }
    ~CleanSynthState() { reset(); }
    static void reset() { resetTestState(); }
};

// A grid of `rows` rows with bin `bin` at `level` in every row.
void fillOneBin(uint32_t rows, uint16_t bin, float level) {
    frameGrid.rows.resize(rows);
    for (GridRow& row : frameGrid.rows) row.amplitude[bin] = level;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    // (memcmp must not be given the null data of empty vectors)
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// First sample index at which two buffers differ in their bits, or -1.
int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t g = 0; g < a.size(); ++g)
        if (std::memcmp(&a[g], &b[g], sizeof(float)) != 0) return static_cast<int64_t>(g);
    return -1;
}

// ---- Oscillator values ------------------------------------------------------

struct OscillatorCase {
    uint32_t steps;   // the build the row belongs to
    uint16_t bin;
    uint64_t sample;
    int32_t w;
};

// Worked by hand from the increments: in the 19-step build bin 3 (184549)
// first reaches half a cycle at sub-sample 11637 (sample 2909, one of four
// sub-samples) and wraps at sub-sample 23273 (sample 5818, one still high);
// in the 24-step build bin 42 (615165) crosses at sub-sample 3491 (sample
// 872) and wraps at sub-sample 6982 (sample 1745, two still high).
const OscillatorCase OSCILLATOR_CASES[] = {
    {19, 3, 0, -2},    {19, 3, 2908, -2}, {19, 3, 2909, 1},   {19, 3, 2910, 2},
    {19, 3, 5817, 2},  {19, 3, 5818, -1}, {19, 3, 5819, -2},  {24, 42, 0, -2},
    {24, 42, 871, -2}, {24, 42, 872, -1}, {24, 42, 873, 2},   {24, 42, 1744, 2},
    {24, 42, 1745, 0}, {24, 42, 1746, -2},
};

TEST(Synth, OscillatorValuesAroundTheHalfCycleAndTheWrap) {
    CleanSynthState clean;
    for (const OscillatorCase& c : OSCILLATOR_CASES) {
        if (c.steps != STEPS_PER_OCTAVE) continue;
        SCOPED_TRACE("bin " + std::to_string(c.bin) + " sample " + std::to_string(c.sample));
        EXPECT_EQ(oscillatorValue(c.sample, phaseIncrement[c.bin]), c.w);
    }
}

TEST(Synth, EveryOscillatorStartsLow) {
    CleanSynthState clean;
    for (uint32_t b = 0; b < BIN_COUNT; ++b) {
        SCOPED_TRACE("bin " + std::to_string(b));
        EXPECT_LT(3ull * phaseIncrement[b], 1ull << 31);
        EXPECT_EQ(oscillatorValue(0, phaseIncrement[b]), -2);
    }
}

// A bin at level 1 in every row: block 0 holds i * w, the middle blocks N * w
// and the trailing block (N - i) * w, with the w of the table above.
TEST(Synth, ConstantLevelFollowsTheOscillator) {
    CleanSynthState clean;
    for (const OscillatorCase& c : OSCILLATOR_CASES) {
        if (c.steps != STEPS_PER_OCTAVE) continue;
        resetFrameGrid();
        fillOneBin(9, c.bin, 1.0f);  // blocks 1..8 are middle blocks
        synthesizeSong(shellFrameRate(), 3);
        const int64_t n = shell.samplesPerFrame;
        const int64_t i = static_cast<int64_t>(c.sample) % n;
        const int64_t block = static_cast<int64_t>(c.sample) / n;
        const int64_t weight = block == 0 ? i : n;
        SCOPED_TRACE("bin " + std::to_string(c.bin) + " sample " + std::to_string(c.sample));
        EXPECT_EQ(songSamples[c.sample], static_cast<float>(weight * c.w));
        // The fade-out block of the same grid: (N - i) * w at the same phase.
        const uint64_t trailing = 9 * n + i;
        EXPECT_EQ(songSamples[trailing],
                  static_cast<float>((n - i) * oscillatorValue(trailing, phaseIncrement[c.bin])));
    }
}

// ---- Block weights ------------------------------------------------------------

struct OneRowCase {
    uint32_t steps;
    uint16_t bin;
    int32_t framesPerSecond;
    float firstSampleNormalised;  // sample 1 after normalisation: -2 / (2N)
};

// The whole of blocks 0 and 1 lies where the bin's w is -2, so block 0 falls
// as -2i and block 1 climbs back as -2(N - i), with the peak 2N at sample N.
const OneRowCase ONE_ROW_CASES[] = {
    {19, 3, 60, -0.00125f},   // N = 800
    {24, 42, 120, -0.0025f},  // N = 400
};

TEST(Synth, OneRowRisesAndFallsThenNormalises) {
    CleanSynthState clean;
    for (const OneRowCase& c : ONE_ROW_CASES) {
        if (c.steps != STEPS_PER_OCTAVE) continue;
        applyFrameRate(c.framesPerSecond);
        fillOneBin(1, c.bin, 1.0f);
        synthesizeSong(shellFrameRate(), 2);
        const int32_t n = shell.samplesPerFrame;
        ASSERT_EQ(songSamples.size(), 2u * n);
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_EQ(songSamples[i], -2.0f * i) << "sample " << i;
            ASSERT_EQ(songSamples[n + i], -2.0f * (n - i)) << "sample " << n + i;
        }
        EXPECT_EQ(shell.progressCount.load(), 1u);

        normaliseSongSamples(2);
        EXPECT_EQ(songSamples[n], -1.0f);
        EXPECT_EQ(songSamples[n / 2], -0.5f);
        EXPECT_EQ(songSamples[n + n / 2], -0.5f);
        EXPECT_EQ(songSamples[1], c.firstSampleNormalised);
        EXPECT_EQ(songSamples[0], 0.0f);
    }
}

// A bin that sounds only in row r is heard from the start of block r to the
// end of block r + 1 and nowhere else.
TEST(Synth, ANoteIsHeardInItsBlockAndTheNext) {
    CleanSynthState clean;
    const uint16_t bin = static_cast<uint16_t>(BIN_COUNT - 1);
    frameGrid.rows.resize(5);
    frameGrid.rows[2].amplitude[bin] = 0.75f;
    synthesizeSong(shellFrameRate(), 4);
    const int64_t n = shell.samplesPerFrame;
    ASSERT_EQ(songSamples.size(), static_cast<size_t>(6 * n));
    for (int64_t g = 0; g < 6 * n; ++g) {
        const int64_t block = g / n;
        const int64_t i = g % n;
        const int64_t w = oscillatorValue(static_cast<uint64_t>(g), phaseIncrement[bin]);
        const double expected = block == 2 ? 0.75 * static_cast<double>(w * i)
                                : block == 3 ? 0.75 * static_cast<double>((n - i) * w)
                                             : 0.0;
        ASSERT_EQ(songSamples[g], static_cast<float>(expected)) << "sample " << g;
    }
}

TEST(Synth, ProgressEndsAtTheRowCount) {
    CleanSynthState clean;
    for (uint32_t rows : {0u, 1u, 2u, 37u}) {
        for (int32_t threads : {1, 3}) {
            SCOPED_TRACE(std::to_string(rows) + " rows, " + std::to_string(threads) + " threads");
            resetFrameGrid();
            if (rows > 0) fillOneBin(rows, 5, 1.0f);
            synthesizeSong(shellFrameRate(), threads);
            EXPECT_EQ(shell.progressCount.load(), rows);
            EXPECT_EQ(songSamples.size(), (rows + 1) * static_cast<size_t>(shell.samplesPerFrame));
            synthesizeSongReference(shellFrameRate());
            EXPECT_EQ(shell.progressCount.load(), rows);
        }
    }
}

// ---- Fast paths and thread counts against the plain loop ------------------------

// A grid with varied amplitudes: overlapping notes of many bins deposited as
// the scheduler would, a gap of silent rows, cells of extreme magnitudes set
// directly, and a cancellation that tells apart orders of summation.
void buildVariedGrid(uint32_t rowTarget) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int k = 0; k < 120; ++k) {
        NoteSpan note{};
        note.start = static_cast<double>(next() % (rowTarget * 64)) / 64.0;
        note.end = note.start + 0.2 + static_cast<double>(next() % 900) / 100.0;
        if (note.start > rowTarget * 0.4 && note.start < rowTarget * 0.5) continue;  // a gap
        note.amplitude = 1.0f + static_cast<float>(next() % 16129) / 7.0f;
        note.bin = static_cast<uint16_t>(next() % BIN_COUNT);
        note.percussion = 0;
        depositNote(frameGrid, note, shell.decayPerFrame);
    }
    frameGrid.rows[0].amplitude[0] = 1e30f;
    frameGrid.rows[1].amplitude[BIN_COUNT - 1] = 1e-30f;
    frameGrid.rows[2].amplitude[7] = 1e-42f;  // subnormal
    frameGrid.rows[frameGrid.rows.size() - 1].amplitude[11] = 3.0f;

    // Three rows after the notes where bin 100 cancels the rise of bin 101
    // wherever their w are opposite, leaving only bin 101's tiny fall: the
    // sample keeps it only when each bin's two terms are summed before they
    // are added to the sample, as the plain loop does.
    const size_t end = frameGrid.rows.size();
    frameGrid.rows.resize(end + 3);
    frameGrid.rows[end].amplitude[101] = 1e-20f;
    frameGrid.rows[end + 1].amplitude[100] = 1000.0f;
    frameGrid.rows[end + 1].amplitude[101] = 1000.0f;
}

struct RateCase {
    int32_t framesPerSecond;
    const char* why;
};
const RateCase RATE_CASES[] = {
    {60, "800-sample blocks"},
    {128, "375 samples: odd, partial vectors"},
    {10, "4800 samples: a block in several runs"},
};

TEST(Synth, EveryPathAndThreadCountMatchesThePlainLoop) {
    CleanSynthState clean;
    for (const RateCase& rate : RATE_CASES) {
        resetFrameGrid();
        applyFrameRate(rate.framesPerSecond);
        buildVariedGrid(rate.framesPerSecond >= 60 ? 60 : 12);
        synthesizeSongReference(shellFrameRate());
        const std::vector<float> reference = songSamples;

        for (SynthesisPath path :
             {SynthesisPath::portable, SynthesisPath::avx2, SynthesisPath::avx512}) {
            if (!synthesisPathSupported(path)) continue;
            for (int32_t threads : {1, 2, 7}) {
                SCOPED_TRACE(std::string(rate.why) + ", path " +
                             std::to_string(static_cast<int>(path)) + ", " +
                             std::to_string(threads) + " threads");
                synthesizeSongUsing(shellFrameRate(), threads, path);
                EXPECT_EQ(firstDifference(songSamples, reference), -1);
                EXPECT_EQ(shell.progressCount.load(), frameGrid.rows.size());
            }
        }
        synthesizeSong(shellFrameRate(), 0);
        EXPECT_TRUE(sameBits(songSamples, reference)) << rate.why << ", default path and threads";
    }
}

// Every inner loop against the portable one on runs of every length up to a
// few vectors, at phases near the wrap, early and late in a long block, with levels
// of every kind: ordinary, one of them zero, far apart in magnitude, and not
// finite (which no grid holds, but which must not change the bits either).
struct LevelCase {
    const char* name;
    float rise;
    float fall;
};
const LevelCase LEVEL_CASES[] = {
    {"ordinary", 3.7f, 0.01f},
    {"rising from nothing", 0.0f, 2.5f},
    {"far apart", 1e30f, 1e-30f},
    {"subnormal", 1e-42f, 7.0f},
    {"infinite", std::numeric_limits<float>::infinity(), 1.0f},
};

TEST(Synth, InnerLoopsMatchThePortableLoop) {
    CleanSynthState clean;
    for (SynthesisPath path : {SynthesisPath::avx2, SynthesisPath::avx512}) {
        if (!synthesisPathSupported(path)) continue;
        const BinLoop loop = binLoopFor(path);
        ASSERT_NE(loop, nullptr);
        for (const LevelCase& level : LEVEL_CASES)
            for (int32_t first : {0, 47000})
                for (int32_t count = 0; count <= 40; ++count)
                    for (uint32_t phase : {0u, 0x7FFFFFF0u, 0xFFFFFFF0u}) {
                        SCOPED_TRACE("path " + std::to_string(static_cast<int>(path)) + ", " +
                                     level.name + ", from " + std::to_string(first) + ", count " +
                                     std::to_string(count) + ", phase " + std::to_string(phase));
                        std::vector<float> expected(count), actual(count);
                        for (int32_t j = 0; j < count; ++j) expected[j] = actual[j] = 0.1f * j - 1.5f;
                        const uint32_t increment = phaseIncrement[BIN_COUNT - 1];
                        addBinPortable(expected.data(), count, phase, increment, level.rise,
                                       level.fall, first, 48000);
                        loop(actual.data(), count, phase, increment, level.rise, level.fall, first,
                             48000);
                        EXPECT_TRUE(sameBits(actual, expected));
                    }
    }
}

// ---- Normalisation and the phase ------------------------------------------------

TEST(Synth, ParallelNormalisationMatchesThePlainLoop) {
    CleanSynthState clean;
    applyFrameRate(60);
    buildVariedGrid(60);
    frameGrid.rows[0].amplitude[0] = 100.0f;  // a peak of ordinary size
    synthesizeSong(shellFrameRate(), 0);
    const std::vector<float> synthesized = songSamples;
    normaliseSongSamplesReference();
    const std::vector<float> reference = songSamples;
    float peak = 0.0f;
    for (float x : reference) peak = std::fmax(peak, std::fabs(x));
    EXPECT_EQ(peak, 1.0f);
    for (int32_t threads : {1, 2, 5, 16}) {
        songSamples = synthesized;
        normaliseSongSamples(threads);
        EXPECT_TRUE(sameBits(songSamples, reference)) << threads << " threads";
    }
}

TEST(Synth, EmptyGridIsOneSilentBlock) {
    CleanSynthState clean;
    shell.progressCount.store(99);
    runSynthesisPhase(shellFrameRate(), 2);
    ASSERT_EQ(songSamples.size(), static_cast<size_t>(shell.samplesPerFrame));
    for (float x : songSamples) ASSERT_EQ(x, 0.0f);  // also: no NaN from 0 / 0
    EXPECT_EQ(shell.progressCount.load(), 0u);
    normaliseSongSamplesReference();
    for (float x : songSamples) ASSERT_EQ(x, 0.0f);
}

TEST(Synth, PhaseLeavesTheSongPausedBeforeFrameZero) {
    CleanSynthState clean;
    applyFrameRate(100);
    fillOneBin(3, 40, 2.0f);
    shell.loadingPhase.store(1);
    shell.paused.store(false);
    shell.playFrame.store(17);
    runSynthesisPhase(shellFrameRate(), 0);
    EXPECT_EQ(shell.loadingPhase.load(), 0);
    EXPECT_TRUE(shell.paused.load());
    EXPECT_EQ(shell.playFrame.load(), -100);
    EXPECT_EQ(shell.progressCount.load(), 3u);
    ASSERT_EQ(songSamples.size(), 4u * 480);
    float peak = 0.0f;
    for (float x : songSamples) peak = std::fmax(peak, std::fabs(x));
    EXPECT_EQ(peak, 1.0f);
}

// The window keeps being served: a tick pending during synthesis is taken.
TEST(Synth, PendingTickIsTakenDuringSynthesis) {
    CleanSynthState clean;
    fillOneBin(4, 9, 1.0f);
    shell.tickPending.store(true);
    synthesizeSong(shellFrameRate(), 2);
    EXPECT_FALSE(shell.tickPending.load());
    shell.tickPending.store(true);
    synthesizeSongReference(shellFrameRate());
    EXPECT_FALSE(shell.tickPending.load());
}

}  // namespace
