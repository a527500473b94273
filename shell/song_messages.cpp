// The programs' texts about a song that could not be opened, was refused or
// was loaded leniently.
#include "shell/song_messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// "at byte N" of a refused load.
std::string atByte(const LoadResult& result) {
    return " at byte " + std::to_string(result.byteOffset);
}

// "track T" or "track T and N more tracks", T counted from 1.
std::string tracksNamed(const DamageSeen& seen) {
    std::string text = "track " + std::to_string(seen.firstTrack + 1);
    // The caller skips kinds with no tracks, so `seen.tracks` is at least 1 here; a 0 would wrap
    // to a huge count. With firstTrack 2 and tracks 3 the text is "track 3 and 2 more tracks".
    const uint64_t more = seen.tracks - 1;
    if (more == 1) text += " and 1 more track";
    if (more > 1) text += " and " + std::to_string(more) + " more tracks";
    return text;
}

}  // namespace

std::string cannotOpenMessage(const std::string& path, SongFileStatus status, int error) {
    // This text stands for every status the two tests below do not pick out, so a new failure
    // status would get it too.
    const char* reason = "Not a regular file (a device or a pipe)";
    // `error` matters only here: it must be the errno copied straight after the failed open,
    // before another library call can change it.
    if (status == SongFileStatus::cannotOpen) reason = std::strerror(error);
    if (status == SongFileStatus::directory) reason = std::strerror(EISDIR);
    return "cannot open " + path + ": " + reason;
}

std::string refusedSongMessage(const std::string& path, const LoadResult& result) {
    switch (result.outcome) {
        case LoadOutcome::completed:
            return "";
        case LoadOutcome::unreadable:
            return path + ": the file kept changing or could not be read while it was loaded";
        case LoadOutcome::notMidi:
            return path + " is not a Standard MIDI File";
        case LoadOutcome::unsupportedStatus:
            break;
    }
    // A MIDI status byte has its top bit set, so 0 is free to mean that none had come yet.
    // refusedStatus makes the same test for the exit status; keep the two in step.
    if (result.statusByte == 0) return path + ": a data byte before any status byte" + atByte(result);
    char status[8];
    std::snprintf(status, sizeof status, "0x%02X", result.statusByte);
    return path + ": unsupported MIDI status byte " + status + atByte(result);
}

std::vector<std::string> songDamageWarnings(const std::string& path, const SongDamage& damage) {
    // Each kind in its order, said of one track and of several.
    struct Kind {
        // A pointer to member, so that one loop can read each kind's record out of `damage`.
        DamageSeen SongDamage::*seen;
        const char* one;
        const char* several;
    };
    // Row order is the order of the warnings, and a kind without a row is never reported. Each
    // text begins with a space because it follows the track names directly.
    static const Kind KINDS[] = {
        {&SongDamage::pastFileEnd,
         " runs past the end of the file (the file may be cut short); it was read to where the "
         "file ends",
         " run past the end of the file (the file may be cut short); they were read to where "
         "the file ends"},
        {&SongDamage::cutInsideEvent,
         " ends in the middle of an event; that event and the notes still sounding there were "
         "left out",
         " end in the middle of an event; those events and the notes still sounding there were "
         "left out"},
        {&SongDamage::afterEnd, " has events after its end-of-track event; they were kept",
         " have events after their end-of-track event; they were kept"},
    };
    std::vector<std::string> lines;
    for (const Kind& kind : KINDS) {
        const DamageSeen& seen = damage.*kind.seen;
        // Damage that touched no track adds no line, so a clean load returns an empty list.
        if (seen.tracks == 0) continue;
        lines.push_back(path + ": warning: " + tracksNamed(seen) +
                        (seen.tracks == 1 ? kind.one : kind.several));
    }
    return lines;
}
