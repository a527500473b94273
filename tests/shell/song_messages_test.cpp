// The texts both programs print about a song: the warnings of a song loaded
// leniently (a table of damage, then real damaged files through the reader,
// whose tracks count from 0 and the texts' from 1), the reasons a song is
// refused, and "cannot open SONG: REASON" for names the platform would not
// open.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "shell/song_messages.h"
#include "tests/support/files.h"
#include "tests/support/midi_songs.h"
#include "tests/support/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

DamageSeen seenIn(uint64_t firstTrack, uint64_t tracks) { return DamageSeen{firstTrack, tracks}; }

const std::string PAST_ONE =
    " runs past the end of the file (the file may be cut short); it was read to where the file "
    "ends";
const std::string PAST_MANY =
    " run past the end of the file (the file may be cut short); they were read to where the file "
    "ends";
const std::string CUT_ONE =
    " ends in the middle of an event; that event and the notes still sounding there were left out";
const std::string CUT_MANY =
    " end in the middle of an event; those events and the notes still sounding there were left "
    "out";
const std::string AFTER_ONE = " has events after its end-of-track event; they were kept";
const std::string AFTER_MANY = " have events after their end-of-track event; they were kept";

struct DamageCase {
    const char* name;
    SongDamage damage;
    Lines lines;
};

TEST(SongMessages, OneWarningPerKindOfDamageNamingTheFirstTrackFromOne) {
    const std::string w = "song.mid: warning: ";
    const DamageCase cases[] = {
        {"a whole song", SongDamage{}, {}},
        {"one track past the end", SongDamage{seenIn(0, 1), {}, {}}, {w + "track 1" + PAST_ONE}},
        {"one track cut inside an event", SongDamage{{}, seenIn(4, 1), {}},
         {w + "track 5" + CUT_ONE}},
        {"events after the end in one track", SongDamage{{}, {}, seenIn(2, 1)},
         {w + "track 3" + AFTER_ONE}},
        {"two tracks: one more", SongDamage{{}, seenIn(1, 2), {}},
         {w + "track 2 and 1 more track" + CUT_MANY}},
        {"many tracks", SongDamage{{}, {}, seenIn(9, 1000)},
         {w + "track 10 and 999 more tracks" + AFTER_MANY}},
        {"every kind, in a fixed order",
         SongDamage{seenIn(7, 1), seenIn(3, 3), seenIn(0, 2)},
         {w + "track 8" + PAST_ONE, w + "track 4 and 2 more tracks" + CUT_MANY,
          w + "track 1 and 1 more track" + AFTER_MANY}},
        {"several past the end", SongDamage{seenIn(0, 2), {}, {}},
         {w + "track 1 and 1 more track" + PAST_MANY}},
    };
    for (const DamageCase& c : cases)
        EXPECT_EQ(songDamageWarnings("song.mid", c.damage), c.lines) << c.name;
}

// The reader's own reports of real damage, as the programs turn them into
// words: the track numbers are the file's track chunks counted from 1.
TEST(SongMessages, TheReadersDamageIsWordedWithTheTracksCountedFromOne) {
    const Bytes whole = {0x00, 0x90, 0x3C, 0x40, 0x05, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    const Bytes afterEnd = {0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 0x3C, 0x40, 0x05, 0x80, 0x3C, 0x00};
    // Three tracks, the third with events after its end; the file then cut
    // inside that third track's first event, so that its length runs past
    // the end of the file too.
    const Bytes file = smf(96, {whole, whole, afterEnd});
    const std::string w = "x.mid: warning: ";
    struct Case {
        const char* name;
        Bytes bytes;
        Lines lines;
    } cases[] = {
        {"whole", smf(96, {whole, whole}), {}},
        {"events after the end of the third track", file, {w + "track 3" + AFTER_ONE}},
        {"cut inside the third track's first event", Bytes(file.begin(), file.end() - 11),
         {w + "track 3" + PAST_ONE, w + "track 3" + CUT_ONE}},
    };
    for (const Case& c : cases) {
        const LoadResult result = loadBytes(c.bytes);
        ASSERT_EQ(result.outcome, LoadOutcome::completed) << c.name;
        EXPECT_EQ(songDamageWarnings("x.mid", result.damage), c.lines) << c.name;
    }
}

TEST(SongMessages, ARefusedSongIsSaidWithItsReason) {
    LoadResult unreadable;
    unreadable.outcome = LoadOutcome::unreadable;
    struct Case {
        const char* name;
        LoadResult result;
        std::string message;
    } cases[] = {
        {"a text file", loadBytes(Bytes(40, 'a')), "my song.mid is not a Standard MIDI File"},
        {"an F7 status byte", loadBytes(smf(96, {Bytes{0x00, 0x90, 0x3C, 0x40, 0x00, 0xF7, 0x00}})),
         "my song.mid: unsupported MIDI status byte 0xF7 at byte 27"},
        {"a data byte first", loadBytes(smf(96, {Bytes{0x00, 0x3C, 0x40, 0x00}})),
         "my song.mid: a data byte before any status byte at byte 23"},
        {"a file that kept changing", unreadable,
         "my song.mid: the file kept changing or could not be read while it was loaded"},
        {"a song that loaded", loadBytes(smf(96, {})), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(refusedSongMessage("my song.mid", c.result), c.message) << c.name;
}

// The reason is the system's own text for what the platform found.
TEST(SongMessages, ANameThatCannotBeOpenedIsSaidWithTheSystemsReason) {
    const TempDir dir;
    struct Case {
        std::string path;
        SongFileStatus status;
        std::string reason;
    } cases[] = {
        {dir.file("missing.mid"), SongFileStatus::cannotOpen, std::strerror(ENOENT)},
        {dir.file("no folder/song.mid"), SongFileStatus::cannotOpen, std::strerror(ENOENT)},
        {dir.path.string(), SongFileStatus::directory, std::strerror(EISDIR)},
    };
    for (const Case& c : cases) {
        SongFile file;
        errno = 0;
        ASSERT_EQ(platformOpenSongFile(c.path.c_str(), file), c.status) << c.path;
        const int error = errno;
        EXPECT_EQ(cannotOpenMessage(c.path, c.status, error), "cannot open " + c.path + ": " + c.reason);
    }
    EXPECT_EQ(cannotOpenMessage("/dev/null", SongFileStatus::notRegular, 0),
              "cannot open /dev/null: Not a regular file (a device or a pipe)");
}

}  // namespace
