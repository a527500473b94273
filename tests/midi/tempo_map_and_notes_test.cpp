// Tempo map, row timing and note scheduling, through whole loads of small
// fixtures and through the pure pieces (pitch bins).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "midi/note_scheduler.h"
#include "midi/tempo_map.h"
#include "tests/support/midi_songs.h"

namespace {

Bytes tempoEvent(uint8_t delta, uint32_t tempo) {
    return {delta, 0xFF, 0x51, 0x03, static_cast<uint8_t>(tempo >> 16),
            static_cast<uint8_t>(tempo >> 8), static_cast<uint8_t>(tempo)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Index of the only sounding bin of a row, or -1.
int soundingBin(const GridRow& row) {
    int found = -1;
    for (uint32_t b = 0; b < BIN_COUNT; ++b)
        if (row.amplitude[b] != 0.0f) {
            if (found >= 0) return -2;
            found = static_cast<int>(b);
        }
    return found;
}

TEST(TempoMap, WorkedExampleRowsGetTickAndTempoInForceAtTheirStart) {
    // Division 480, 500000 us per quarter at tick 0, end of track at 1920;
    // a second track without end of track holds a note to tick 2400, so the
    // grid reaches past the song's end.
    const Bytes first = concat({tempoEvent(0, 500000), {0x8F, 0x00, 0xFF, 0x2F, 0x00}});
    const Bytes second = {0x00, 0x90, 0x3C, 0x40, 0x92, 0x60, 0x80, 0x3C, 0x00};  // 2400 ticks
    ASSERT_EQ(loadBytes(smf(480, {first, second})).outcome, LoadOutcome::completed);
    ASSERT_EQ(rowCount(), 150u);
    struct Row { size_t frame; uint32_t tempo; uint64_t tick; };
    for (const Row& r : {Row{0, 500000, 0}, Row{30, 500000, 480}, Row{119, 500000, 1904},
                         Row{120, 500000, 1920}, Row{121, 0, 1920}, Row{149, 0, 1920}}) {
        SCOPED_TRACE(r.frame);
        EXPECT_EQ(frameGrid.rows[r.frame].tempo, r.tempo);
        EXPECT_EQ(frameGrid.rows[r.frame].tickPosition, r.tick);
    }
    EXPECT_EQ(song.songEndTick, 1920u);
}

TEST(TempoMap, CursorArithmeticIsExact) {
    TempoList list;
    initTempoList(list);
    setTempo(list, 0, 500000);  // replaces the default
    ASSERT_EQ(list.entries.size(), 1u);
    setTempo(list, 480, 250000);
    setTempo(list, 480, 1000000);  // the last one at a tick wins
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[1].tempo, 1000000u);

    TempoCursor cursor;
    EXPECT_EQ(advanceTempoCursor(cursor, list, 480), 480ull * 500000);
    EXPECT_EQ(advanceTempoCursor(cursor, list, 960), 480ull * 500000 + 480ull * 1000000);
    // Products wrap modulo 2^64 rather than saturating.
    TempoCursor distant;
    const uint64_t huge = 1ull << 60;
    EXPECT_EQ(advanceTempoCursor(distant, list, huge),
              480ull * 500000 + (huge - 480) * 1000000ull);
}

TEST(TempoMap, EndMarkersOfFirstAndLaterTracks) {
    TempoList list;
    initTempoList(list);
    endTempoTrack(list, 0, 0);  // always appended, even at the same tick
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[1].tempo, DEFAULT_TEMPO);
    endTempoTrack(list, 1, 100);  // a later, longer track raises the marker
    EXPECT_EQ(list.entries.back().tick, 100u);
    endTempoTrack(list, 2, 50);   // a shorter one does not lower it
    EXPECT_EQ(list.entries.back().tick, 100u);
}

TEST(TempoMap, DefaultTempoPutsTickNinetySixJustBeforeFrameTwenty) {
    // 96 x 333333 x 60 / 96,000,000 = 19.99998: the note starts in frame 19.
    const Bytes track = {0x60, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00};
    ASSERT_EQ(loadBytes(smf(96, {track})).outcome, LoadOutcome::completed);
    ASSERT_GE(rowCount(), 20u);
    EXPECT_EQ(frameGrid.rows[18].noteCount, 0u);
    EXPECT_EQ(frameGrid.rows[19].noteCount, 1u);
    // No end of track in the first track: the only entry's tempo is cleared.
    EXPECT_EQ(frameGrid.rows[19].tempo, 0u);
    EXPECT_EQ(frameGrid.rows[19].tickPosition, 0u);
}

TEST(TempoMap, ALaterLongerTrackKeepsTheLastTempoAndSetsTheEndTick) {
    const Bytes first = concat({tempoEvent(0, 1680000), {0x0A, 0xFF, 0x2F, 0x00}});  // ends at 10
    const Bytes second = {0x00, 0x90, 0x3C, 0x40, 0x13, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    ASSERT_EQ(loadBytes(smf(96, {first, second})).outcome, LoadOutcome::completed);
    EXPECT_EQ(rowCount(), 20u);  // 19 ticks at 1.05 frames each, past the first track's end
    EXPECT_EQ(song.songEndTick, 19u);
    EXPECT_EQ(frameGrid.rows[15].tickPosition, 14u);  // 15 frames = 14.3 ticks
    EXPECT_EQ(frameGrid.rows[15].tempo, 1680000u);
}

TEST(PitchBins, KeysAndBendsOfTheBuild) {
    struct Case { uint32_t key, bend; int32_t bin19, bin24; };
    // The 24-step build's bank ends at key 0 below bend 7168, key 1 below
    // 3072, key 126 from 15360 and key 127 from 11264.
    const Case cases[] = {
        {60, 8192, 98, 120}, {69, 8192, 112, 138}, {127, 8192, 204, 254}, {21, 8192, 36, 42},
        {60, 16383, 101, 124}, {0, 0, 0, -4}, {0, 7167, 2, -1}, {0, 7168, 2, 0},
        {1, 3071, 2, -1}, {1, 3072, 2, 0}, {126, 15359, 205, 255}, {126, 15360, 205, 256},
        {127, 11263, 205, 255}, {127, 11264, 205, 256}, {127, 16383, 207, 258},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " bend " << c.bend);
        EXPECT_EQ(pitchBin(c.key, c.bend), STEPS_PER_OCTAVE == 19 ? c.bin19 : c.bin24);
    }
    for (uint32_t key = 0; key < 128; ++key)
        for (uint32_t bend = 0; bend < 16384; bend += 91) {
            const int32_t bin = pitchBin(key, bend);
            if (STEPS_PER_OCTAVE == 19) {
                ASSERT_GE(bin, 0);
                ASSERT_LT(bin, 208);
            }
        }
}

// One track at 1.05 frames per tick (division 96, 1,680,000 us per quarter),
// so a note ending at tick t touches ceil(1.05 t) rows; the note events are
// appended raw.
Bytes framesOfTicks(std::initializer_list<uint8_t> events) {
    Bytes t = tempoEvent(0, 1680000);
    appendBytes(t, events);
    appendBytes(t, {0x00, 0xFF, 0x2F, 0x00});
    return smf(96, {t});
}

struct NoteCase {
    const char* name;
    Bytes file;
    uint64_t notes;
    size_t rows;
};

TEST(NoteScheduler, PairsAndRefusesNotesAsTheRulesSay) {
    const NoteCase cases[] = {
        {"velocity 0 ends a note", framesOfTicks({0x00, 0x90, 0x3C, 0x40, 0x04, 0x90, 0x3C, 0x00}), 1, 5},
        {"note on and off at one tick has no length",
         framesOfTicks({0x03, 0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x00}), 0, 0},
        {"a second note on replaces the first",
         framesOfTicks({0x00, 0x90, 0x3C, 0x40, 0x02, 0x90, 0x3C, 0x40, 0x03, 0x80, 0x3C, 0x00}),
         1, 6},
        {"percussion channel is never counted",
         framesOfTicks({0x00, 0x99, 0x24, 0x40, 0x04, 0x89, 0x24, 0x00}), 0, 0},
        {"volume 0 silences the following notes",
         framesOfTicks({0x00, 0xB0, 0x07, 0x00, 0x00, 0x90, 0x3C, 0x40, 0x04, 0x80, 0x3C, 0x00}),
         0, 0},
        {"controller 123 ends the channel's notes",
         framesOfTicks({0x00, 0x90, 0x3C, 0x40, 0x00, 0x90, 0x40, 0x40, 0x00, 0x91, 0x43, 0x40,
                          0x03, 0xB0, 0x7B, 0x00, 0x04, 0x81, 0x43, 0x00}),
         3, 8},
        {"end of track closes what still sounds", framesOfTicks({0x00, 0x90, 0x3C, 0x40, 0x06, 0xB0, 0x01, 0x00}), 1, 7},
        {"a note off on another channel ends nothing",
         framesOfTicks({0x00, 0x90, 0x3C, 0x40, 0x02, 0x81, 0x3C, 0x00, 0x05, 0xB0, 0x01, 0x00}), 1, 8},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(loadBytes(c.file).outcome, LoadOutcome::completed);
        EXPECT_EQ(notesLoaded(), c.notes);
        EXPECT_EQ(rowCount(), c.rows);
    }
}

TEST(NoteScheduler, AmplitudeAndBinAreTakenAtTheNoteOn) {
    // Volume 100, velocity 50, bend up fully before the note; the volume and
    // bend changes during the note do not touch it.
    const Bytes file = framesOfTicks({0x00, 0xB0, 0x07, 0x64, 0x00, 0xE0, 0x7F, 0x7F, 0x00,
                                        0x90, 0x3C, 0x32, 0x01, 0xB0, 0x07, 0x10, 0x00, 0xE0,
                                        0x00, 0x40, 0x01, 0x80, 0x3C, 0x00});
    ASSERT_EQ(loadBytes(file).outcome, LoadOutcome::completed);
    ASSERT_EQ(rowCount(), 3u);  // 2.1 frames
    const int bin = STEPS_PER_OCTAVE == 19 ? 101 : 124;
    EXPECT_EQ(soundingBin(frameGrid.rows[0]), bin);
    EXPECT_EQ(frameGrid.rows[0].amplitude[bin], 5000.0f);   // whole first frame, no decay
    EXPECT_EQ(frameGrid.rows[1].amplitude[bin], 4687.5f);   // one step of 0.9375
}

TEST(NoteScheduler, OutOfRangeBinsAreSilentOnlyInTheQuarterToneBuild) {
    // Key 127 bent up fully.
    const Bytes file = framesOfTicks({0x00, 0xE0, 0x7F, 0x7F, 0x00, 0x90, 0x7F, 0x40, 0x04,
                                        0x80, 0x7F, 0x00});
    ASSERT_EQ(loadBytes(file).outcome, LoadOutcome::completed);
    EXPECT_EQ(notesLoaded(), STEPS_PER_OCTAVE == 19 ? 1u : 0u);
}

TEST(NoteScheduler, TotalsAndPeakAfterLoading) {
    const Bytes file = framesOfTicks({0x00, 0x90, 0x3C, 0x40, 0x00, 0x90, 0x40, 0x7F, 0x02,
                                        0x90, 0x43, 0x10, 0x03, 0x80, 0x3C, 0x00, 0x00, 0x80,
                                        0x40, 0x00, 0x00, 0x80, 0x43, 0x00});
    ASSERT_EQ(loadBytes(file).outcome, LoadOutcome::completed);
    ASSERT_EQ(rowCount(), 6u);
    const uint64_t totals[] = {2, 2, 3, 3, 3, 3};
    for (size_t r = 0; r < 6; ++r) EXPECT_EQ(frameGrid.rows[r].noteCount, totals[r]) << r;
    EXPECT_EQ(song.gridPeak, 127.0f * 127.0f);

    ASSERT_EQ(loadBytes(smf(96, {})).outcome, LoadOutcome::completed);
    EXPECT_EQ(rowCount(), 0u);
    EXPECT_EQ(song.gridPeak, -std::numeric_limits<float>::infinity());
}

TEST(NoteScheduler, DivisionZeroRefusesEveryNote) {
    const Bytes track = {0x00, 0x90, 0x3C, 0x40, 0x10, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    Bytes file = {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())};
    file.insert(file.end(), track.begin(), track.end());
    ASSERT_EQ(loadBytes(file).outcome, LoadOutcome::completed);
    EXPECT_EQ(song.division, 0);
    EXPECT_EQ(notesLoaded(), 0u);
    EXPECT_EQ(rowCount(), 0u);
}

}  // namespace
