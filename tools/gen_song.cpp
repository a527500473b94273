// quilvane-gen-song: writes a large generated song for benchmarks and stress
// tests, e.g. ten million notes in 64 tracks over five minutes; with --chord,
// a song of chords written one track at a time (a billion notes in 256
// tracks is 6 GB on disk and needs only one track's bytes in memory).
#include <CLI/CLI.hpp>
#include <cstdio>

#include "tools/songgen/midi_writer.h"

int main(int argc, char** argv) {
    DenseSongParameters p;
    std::string out;
    CLI::App app{"Generates a large Standard MIDI File (many notes, running status, tempo changes)."};
    app.allow_windows_style_options(false);  // a "/path" is a file name everywhere
    app.add_option("out", out, "the MIDI file to write")->required();
    app.add_option("--notes", p.noteCount, "number of notes");
    app.add_option("--tracks", p.trackCount,
                   "number of tracks (past 65535 with --chord only: the header then says 65535)")
        ->check(CLI::Range(1, 100000000));
    app.add_option("--seconds", p.seconds, "length of the song in seconds")
        ->check(CLI::Range(0.001, 1e7));
    app.add_option("--division", p.division, "ticks per quarter note")->check(CLI::Range(1, 32767));
    app.add_option("--tempo-changes", p.tempoChanges, "set-tempo events in the first track");
    app.add_option("--burst", p.burstShare, "share of notes packed into short bursts (0..1)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--max-note-ticks", p.maxNoteTicks, "longest note in ticks")
        ->check(CLI::Range(1u, 100000000u));
    app.add_option("--seed", p.seed, "random seed");
    uint32_t chord = 0;
    app.add_option("--chord", chord,
                   "write chords of this many distinct keys whose notes last a few ticks "
                   "(one set-tempo event; --burst, --tempo-changes and --max-note-ticks do not apply)")
        ->check(CLI::Range(1u, 128u));
    double noteSeconds = 0.0;
    app.add_option("--note-seconds", noteSeconds,
                   "with --chord: every note lasts this long (default: a few ticks)")
        ->check(CLI::Range(0.0, 1e5));
    CLI11_PARSE(app, argc, argv);
    if (chord == 0 && p.trackCount > 65535) {
        std::fprintf(stderr, "--tracks past 65535 needs --chord\n");
        return 2;
    }
    if (chord > 0) {
        ChordSongParameters c;
        c.noteCount = p.noteCount;
        c.trackCount = p.trackCount;
        c.chordSize = chord;
        c.seconds = p.seconds;
        c.division = p.division;
        c.seed = p.seed;
        c.noteSeconds = noteSeconds;
        if (!writeChordSong(out, c)) {
            std::fprintf(stderr, "%s: cannot write\n", out.c_str());
            return 1;
        }
        return 0;
    }
    if (!writeBytesToFile(out, generateDenseSong(p))) {
        std::fprintf(stderr, "%s: cannot write\n", out.c_str());
        return 1;
    }
    return 0;
}
