// The MIDI reader's consumption rules, from fixtures built byte by byte.
//
// Most fixtures use division 96 and a first-track tempo of 1,680,000 us per
// quarter note, which at 60 frames per second makes one tick 1.05 frames, so
// that a note ending at tick t touches ceil(1.05 t) rows with no frame
// boundary near its end.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/midi_songs.h"

namespace {

// Prepends a set-tempo event at delta 0, so the events passed in still start at tick 0. It adds no
// end of track; a fixture that needs one must supply it. At division 96 a tick lasts 1,680,000 /
// 96 = 17,500 us, which is 1.05 frames at 60 per second.
Bytes withTempo(std::initializer_list<uint8_t> events) {
    Bytes t = {0x00, 0xFF, 0x51, 0x03, 0x19, 0xA2, 0x80};  // 1,680,000 us per quarter
    appendBytes(t, events);
    return t;
}

struct ReaderCase {
    const char* name;
    Bytes file;
    LoadOutcome outcome;
    uint8_t status;   // for abandoned loads
    uint64_t notes;   // notes deposited
    size_t rows;      // grid rows
    const char* damage = "";  // of a completed load, as damageSeen() words it
};

// The damage a load reports, kind by kind with its first track and count:
// "past 0, cut 0x2" (the past-end length in track 0, data cut inside an event
// in two tracks from track 0 on).
std::string damageSeen(const SongDamage& damage) {
    std::string out;
    auto add = [&](const char* kind, const DamageSeen& seen) {
        if (seen.tracks == 0) return;
        if (!out.empty()) out += ", ";
        out += std::string(kind) + " " + std::to_string(seen.firstTrack);
        if (seen.tracks > 1) out += "x" + std::to_string(seen.tracks);
    };
    add("past", damage.pastFileEnd);
    add("cut", damage.cutInsideEvent);
    add("after", damage.afterEnd);
    return out;
}

// A track chunk whose declared length runs `extra` bytes past the file's end.
Bytes withLengthPastTheEnd(Bytes file, size_t trackHeaderAt, uint32_t extra) {
    const uint32_t length = static_cast<uint32_t>(file.size() - trackHeaderAt - 8) + extra;
    for (int i = 0; i < 4; ++i)
        file[trackHeaderAt + 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
    return file;
}

std::vector<ReaderCase> readerCases() {
    const Bytes second = {0x00, 0x90, 0x40, 0x40, 0x04, 0x80, 0x40, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    return {
        {"end of track as the chunk's last byte",
         smf(96, {withTempo({0x00, 0x90, 0x3C, 0x40, 0x05, 0xFF, 0x2F, 0x00})}),
         LoadOutcome::completed, 0, 1, 6},
        {"last byte inside a delta time drops the sounding note",
         smf(96, {withTempo({0x00, 0x90, 0x3C, 0x40, 0x81})}), LoadOutcome::completed, 0, 0, 0,
         "cut 0"},
        {"last byte at the status position drops the note",
         smf(96, {withTempo({0x00, 0x90, 0x3C, 0x40, 0x05, 0x80})}), LoadOutcome::completed, 0, 0,
         0, "cut 0"},
        {"missing second data byte leaves the event unapplied",
         smf(96, {withTempo({0x00, 0x90, 0x3C, 0x40, 0x05, 0x80, 0x3C})}), LoadOutcome::completed,
         0, 0, 0, "cut 0"},
        {"events after end of track are still applied",
         smf(96, {withTempo({0x00, 0x90, 0x3C, 0x40, 0x05, 0xFF, 0x2F, 0x00, 0x00, 0x90, 0x3E, 0x40,
                             0x03, 0x80, 0x3E, 0x00})}),
         LoadOutcome::completed, 0, 2, 9, "after 0"},
        {"a note started after end of track is dropped when the data runs out",
         smf(96, {withTempo({0x00, 0x90, 0x3C, 0x40, 0x05, 0xFF, 0x2F, 0x00, 0x00, 0x90, 0x3E,
                             0x40})}),
         LoadOutcome::completed, 0, 1, 6, "after 0"},
        {"meta length ending the chunk with its top bit set misaligns the next chunk",
         smf(96, {withTempo({0x00, 0x90, 0x3C, 0x40, 0x05, 0xFF, 0x2F, 0x00, 0x00, 0xFF, 0x01,
                             0x81}),
                  second}),
         LoadOutcome::completed, 0, 1, 6, "cut 0, after 0"},
        {"the same meta length without its top bit keeps the next chunk",
         smf(96, {withTempo({0x00, 0x90, 0x3C, 0x40, 0x05, 0xFF, 0x2F, 0x00, 0x00, 0xFF, 0x01,
                             0x00}),
                  second}),
         LoadOutcome::completed, 0, 2, 6, "after 0"},
        {"a second track cut inside an event and a third past the file's end",
         withLengthPastTheEnd(
             smf(96, {withTempo({0x00, 0xFF, 0x2F, 0x00}), Bytes{0x00, 0x90, 0x3C},
                      Bytes{0x00, 0x90, 0x3C, 0x40, 0x05, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}}),
             14 + 8 + 11 + 8 + 3, 40),
         LoadOutcome::completed, 0, 1, 6, "past 2, cut 1"},
        {"a data byte after a meta event is a meta type (end of track here)",
         smf(96, {withTempo({0x00, 0x90, 0x3C, 0x40, 0x05, 0xFF, 0x01, 0x00, 0x00, 0x2F, 0x00})}),
         LoadOutcome::completed, 0, 1, 6},
        {"a data byte after system exclusive is consumed as system exclusive",
         smf(96, {withTempo({0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x02, 0x01, 0xF7, 0x05, 0x3C, 0x40,
                             0xF7, 0x00, 0xFF, 0x2F, 0x00})}),
         LoadOutcome::completed, 0, 1, 6},
        {"system exclusive escape F7 abandons the load",
         smf(96, {withTempo({0x00, 0xF7, 0x00})}), LoadOutcome::unsupportedStatus, 0xF7, 0, 0},
        {"a system real-time byte abandons the load", smf(96, {withTempo({0x00, 0xF8, 0x00})}),
         LoadOutcome::unsupportedStatus, 0xF8, 0, 0},
        {"a data byte before any status byte abandons the load",
         smf(96, {Bytes{0x00, 0x3C, 0x40, 0x00}}), LoadOutcome::unsupportedStatus, 0, 0, 0},
        {"running status does not carry over to the next track",
         smf(96, {withTempo({0x00, 0x90, 0x3C, 0x40, 0x05, 0x3C, 0x00}), Bytes{0x00, 0x3C, 0x40, 0x00}}),
         LoadOutcome::unsupportedStatus, 0, 1, 6},
        {"an empty file is no MIDI file", Bytes{}, LoadOutcome::notMidi, 0, 0, 0},
        {"a file shorter than a chunk header", Bytes{'M', 'T', 'h', 'd', 0, 0, 0},
         LoadOutcome::notMidi, 0, 0, 0},
        {"a text file", Bytes{'M', 'y', ' ', 's', 'o', 'n', 'g', ' ', 'n', 'o', 't', 'e', 's', '\n'},
         LoadOutcome::notMidi, 0, 0, 0},
        {"a chunk of another type alone", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 2, 'x', 'y'},
         LoadOutcome::notMidi, 0, 0, 0},
        {"a header chunk cut short", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0},
         LoadOutcome::completed, 0, 0, 0},
        {"a header without tracks is an empty song", smf(96, {}), LoadOutcome::completed, 0, 0, 0},
        {"a track without a header is read (division 0: no notes)",
         Bytes{'M', 'T', 'r', 'k', 0, 0, 0, 8, 0x00, 0x90, 0x3C, 0x40, 0x05, 0x80, 0x3C, 0x00},
         LoadOutcome::completed, 0, 0, 0},
    };
}

class ReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, LoadsOrAbandonsAsTheConsumptionRulesSay) {
    const ReaderCase& c = GetParam();
    const LoadResult result = loadBytes(c.file);
    EXPECT_EQ(result.outcome, c.outcome);
    if (c.outcome == LoadOutcome::unsupportedStatus) {
        EXPECT_EQ(result.statusByte, c.status);
        EXPECT_EQ(shell.progressCount.load(), c.status);
    }
    EXPECT_EQ(notesLoaded(), c.notes);
    EXPECT_EQ(rowCount(), c.rows);
    if (c.outcome == LoadOutcome::completed) {
        EXPECT_EQ(damageSeen(result.damage), c.damage);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderTable, ::testing::ValuesIn(readerCases()),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) {
                             std::string name;
                             // GoogleTest parameter names may hold only letters, digits and
                             // underscores, and must be unique. Spaces and punctuation become
                             // underscores, so two case names that differ only in punctuation
                             // would collide. The cast keeps negative char values out of isalnum,
                             // where they are undefined.
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(Reader, ProgressEndsAtTheFileSizeAndTheAbandonedByteIsLocated) {
    const Bytes good = smf(96, {withTempo({0x00, 0x90, 0x3C, 0x40, 0x05, 0xFF, 0x2F, 0x00})});
    ASSERT_EQ(loadBytes(good).outcome, LoadOutcome::completed);
    // The count covers headers as well as events: 14 for the file header, 8 for the track header
    // and 15 of track data make 37.
    EXPECT_EQ(shell.progressCount.load(), good.size());

    // A status byte that is the chunk's last byte ends the track instead.
    EXPECT_EQ(loadBytes(smf(96, {withTempo({0x00, 0xF7})})).outcome, LoadOutcome::completed);
    // The trailing 0x00 keeps 0xF7 from being the chunk's last byte, which would end the track
    // normally. It also puts the status byte second from the end of the file.
    const Bytes bad = smf(96, {withTempo({0x00, 0x90, 0x3C, 0x40, 0x00, 0xF7, 0x00})});
    const LoadResult result = loadBytes(bad);
    ASSERT_EQ(result.outcome, LoadOutcome::unsupportedStatus);
    EXPECT_EQ(result.byteOffset, bad.size() - 2);
    // Indexing the whole file shows that the offset counts from the start of the file, not from
    // the start of the track.
    EXPECT_EQ(bad[result.byteOffset], 0xF7);
}

TEST(Reader, ChunksOfOtherTypesAreSkippedByTheirDeclaredLength) {
    const Bytes track = withTempo({0x00, 0x90, 0x3C, 0x40, 0x05, 0xFF, 0x2F, 0x00});
    Bytes file = smf(96, {});
    appendBytes(file, {'X', 'Y', 'Z', 'W', 0, 0, 0, 3, 1, 2, 3});
    Bytes tracked = smf(96, {track});
    // Skips the 14-byte file header of the second fixture, so that its track chunk follows the
    // unknown chunk directly. The note is found only if exactly 3 payload bytes were skipped.
    file.insert(file.end(), tracked.begin() + 14, tracked.end());
    ASSERT_EQ(loadBytes(file).outcome, LoadOutcome::completed);
    EXPECT_EQ(notesLoaded(), 1u);

    // A declared length past the end moves the count past the file size and
    // ends the chunk loop: the track after it is never read.
    Bytes past = smf(96, {});
    appendBytes(past, {'X', 'Y', 'Z', 'W', 0, 0, 0x10, 0});
    past.insert(past.end(), tracked.begin() + 14, tracked.end());
    ASSERT_EQ(loadBytes(past).outcome, LoadOutcome::completed);
    EXPECT_EQ(notesLoaded(), 0u);
    // The skip is not cut to the file size: 14 + 8 + 4096 = 4118, although the file is far
    // shorter.
    EXPECT_EQ(shell.progressCount.load(), 14u + 8u + 0x1000u);
}

TEST(Reader, ATrackLongerThanTheFileIsCutToIt) {
    Bytes file = smf(96, {withTempo({0x00, 0x90, 0x3C, 0x40, 0x05, 0x80, 0x3C, 0x00})});
    // Offset 18 is the top byte of the big-endian track length, after the 14-byte file header and
    // the 4-byte chunk type. The real length is 15, hence the low byte 0x0F.
    file[14 + 4] = 0x7F;  // declared length 0x7F00000F
    ASSERT_EQ(loadBytes(file).outcome, LoadOutcome::completed);
    EXPECT_EQ(notesLoaded(), 1u);
    // Unlike a skipped chunk with too large a length, an overlong track leaves the progress at the
    // file size.
    EXPECT_EQ(shell.progressCount.load(), file.size());
}

TEST(Reader, DivisionIsTheLastHeaderAndEachTrackUsesTheOneInForce) {
    // SMPTE-looking division words are plain unsigned numbers.
    ASSERT_EQ(loadBytes(smf(0xE728, {})).outcome, LoadOutcome::completed);
    EXPECT_EQ(song.division, 0xE728);

    // Track A at division 96 (1.05 frames per tick), track B after a second
    // header at 192 (0.525 frames per tick).
    Bytes file = smf(96, {withTempo({0x00, 0x90, 0x3C, 0x40, 0x0A, 0x80, 0x3C, 0x00,
                                     0x00, 0xFF, 0x2F, 0x00})});
    // Track B sets no tempo and relies on the one from track A. Its key differs so that the two
    // notes fall in separate bins and can be counted apart.
    Bytes later = smf(192, {Bytes{0x00, 0x90, 0x48, 0x40, 0x0A, 0x80, 0x48, 0x00}});
    file.insert(file.end(), later.begin(), later.end());
    ASSERT_EQ(loadBytes(file).outcome, LoadOutcome::completed);
    // The later header replaces the stored division, but track A keeps its own timing: 10 ticks at
    // 1.05 make 10.5 frames and 11 rows, where 192 would give only 6.
    EXPECT_EQ(song.division, 192);
    ASSERT_EQ(rowCount(), 11u);
    // Track B's note (5.25 frames) covers frames 0..5 only.
    int lastFrameOfB = -1;
    for (size_t r = 0; r < rowCount(); ++r) {
        int sounding = 0;
        for (uint32_t b = 0; b < BIN_COUNT; ++b) sounding += frameGrid.rows[r].amplitude[b] != 0;
        // Two non-zero bins mean both notes sound. The last such row is B's end; had B used
        // division 96, it would have sounded through row 10.
        if (sounding == 2) lastFrameOfB = static_cast<int>(r);
    }
    EXPECT_EQ(lastFrameOfB, 5);
    // The row timing pass uses the last division: frame 4 starts at tick
    // 4 x 192e6 / 60 / 1.68e6 = 7.6.
    EXPECT_EQ(frameGrid.rows[4].tickPosition, 7u);
}

TEST(Reader, SetTempoCountsOnlyInTheFirstTrack) {
    // Default tempo at division 96: ten ticks last 2.08 frames (3 rows).
    const Bytes plain = {0x00, 0x90, 0x3C, 0x40, 0x0A, 0x80, 0x3C, 0x00};
    // The first track holds only an end of track, so the tempo event sits in the second and must
    // be ignored. If it counted, the note would fill 11 rows instead of 3.
    ASSERT_EQ(loadBytes(smf(96, {Bytes{0x00, 0xFF, 0x2F, 0x00}, withTempo({0x00, 0x90, 0x3C, 0x40,
                                                                          0x0A, 0x80, 0x3C, 0x00})}))
                  .outcome,
              LoadOutcome::completed);
    EXPECT_EQ(rowCount(), 3u);
    // The reverse arrangement: the tempo is alone in the first track and the note in the second,
    // which shows that the first track's tempo times later tracks as well.
    ASSERT_EQ(loadBytes(smf(96, {withTempo({}), plain})).outcome, LoadOutcome::completed);
    EXPECT_EQ(rowCount(), 11u);
}

}  // namespace
