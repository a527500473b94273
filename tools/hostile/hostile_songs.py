#!/usr/bin/env python3
"""Hostile song files for the robustness tests, and the fuzzer's seed corpus.

    hostile_songs.py table OUTDIR --song SONG.mid
        Writes the table of hostile files that tests/scripts/hostile_files.sh
        feeds to the renderer, plus OUTDIR/manifest.tsv with one row per file:
        name, accepted exit statuses (e.g. "0", "2", "0|2"), an extended
        regular expression the renderer's stderr must match ("" for any).
        SONG is a real song whose damaged copies (random byte flips) join the
        table; every prefix of a small song written here joins it too.

    hostile_songs.py corpus OUTDIR
        Writes small seed files for the fuzzer: reader fixtures of every
        event kind and every way a chunk can end.

    hostile_songs.py heavy OUT.mid MINUTES TRACKS
        Writes a small song that keeps both loading phases busy: every key of
        every melodic channel held for MINUTES, in each of TRACKS tracks.

Everything is deterministic (fixed random seeds), so a failing row can be
written again and looked at.
"""

import os
import random
import struct
import sys


# ---- Building blocks ---------------------------------------------------------

def vlq(value):
    """A variable-length number: big-endian groups of 7 bits."""
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append((value & 0x7F) | 0x80)
        value >>= 7
    return bytes(reversed(groups))


def header(division, fmt=1, tracks=1):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, tracks, division)


def chunk(kind, data, declared=None):
    """A chunk whose length field is `declared` (the true length by default)."""
    length = len(data) if declared is None else declared
    return kind + struct.pack(">I", length) + data


def track(events, declared=None):
    return chunk(b"MTrk", events, declared)


def smf(division, tracks, fmt=1):
    return header(division, fmt, len(tracks)) + b"".join(track(t) for t in tracks)


def tempo(delta, microseconds):
    return vlq(delta) + b"\xFF\x51\x03" + microseconds.to_bytes(3, "big")


def note(delta_on, key, length, channel=0, velocity=100):
    """A note on after `delta_on` ticks and its note off `length` ticks later."""
    return (vlq(delta_on) + bytes([0x90 | channel, key, velocity]) +
            vlq(length) + bytes([0x80 | channel, key, 0]))


END = b"\x00\xFF\x2F\x00"

# What the renderer says of a file without a header or a track chunk.
NOT_MIDI = "is not a Standard MIDI File"


def small_song():
    """A real little song of a few hundred bytes: tempo map, two voices, a
    bend, a volume change, a drum, a text event and system exclusive."""
    melody = b"\x00\xFF\x03\x05Small" + tempo(0, 500000)
    for i, key in enumerate([60, 62, 64, 65, 67, 65, 64, 62, 60, 67, 72, 60]):
        melody += note(0, key, 120 + 10 * (i % 3))
        if i == 5:
            melody += tempo(0, 400000)
    melody += END
    bass = b"\x00\xC1\x21" + b"\x00\xB1\x07\x64" + b"\x00\xF0\x03\x7E\x01\xF7"
    for key in [36, 43, 41, 36, 43, 36]:
        bass += note(0, key, 230, channel=1)
    bass += b"\x00\xE1\x00\x50" + note(0, 48, 240, channel=1) + END
    drums = b"".join(note(0 if i == 0 else 110, 36 + (i % 3) * 2, 10, channel=9)
                     for i in range(12)) + END
    return smf(240, [melody, bass, drums])


# ---- The table ---------------------------------------------------------------

def table_rows(song):
    """(name, bytes, statuses, stderr pattern) for every hostile file."""
    rows = []

    def add(name, data, statuses="0", pattern=""):
        rows.append((name, data, statuses, pattern))

    # Prefixes of a small real song: cut at each byte through the header and
    # the first events and over the last bytes (where the tracks end), at
    # every fifth byte in between. (The unit tests load every prefix of real
    # songs in-process.)
    small = small_song()
    for n in range(len(small) + 1):
        if n <= 40 or n >= len(small) - 12 or n % 5 == 0:
            if n < 8:  # not even the header chunk's header: no MIDI file
                add("prefix-%04d" % n, small[:n], "2", NOT_MIDI)
            else:
                add("prefix-%04d" % n, small[:n])

    # Random byte flips of a real song: a few bytes or many, xor or replace.
    rng = random.Random(19)
    for i in range(40):
        damaged = bytearray(song)
        for _ in range(rng.choice([1, 1, 2, 3, 8, 64])):
            at = rng.randrange(len(damaged))
            damaged[at] = rng.randrange(256) if i % 2 else damaged[at] ^ (1 << rng.randrange(8))
        add("flip-%02d" % i, bytes(damaged), "0|2")
    rng = random.Random(24)
    add("random-bytes", bytes(rng.randrange(256) for _ in range(1 << 16)), "0|2")
    add("random-after-header", header(96) + b"MTrk\x00\x01\x00\x00" +
        bytes(rng.randrange(256) for _ in range(1 << 16)), "0|2")

    # Delta times and meta lengths far beyond 64 bits, or just below.
    huge = b"\xFF" * 12 + b"\x7F"
    add("enormous-delta", smf(96, [huge + b"\x90\x3C\x40" + huge + b"\x80\x3C\x00" + END]))
    add("enormous-delta-before-end", smf(96, [note(0, 60, 10) + huge + b"\xFF\x2F\x00"]))
    add("delta-near-2-64", smf(96, [vlq((1 << 64) - 1) + b"\x90\x3C\x40" + note(0, 62, 5)]))
    add("enormous-meta-length", smf(96, [note(0, 60, 10) + b"\x00\xFF\x01" + huge + b"abc"]))
    add("meta-length-4GiB", smf(96, [b"\x00\xFF\x01" + vlq(0xFFFFFFFF) + b"x" * 100 + END]))
    add("sysex-without-end", smf(96, [note(0, 60, 10) + b"\x00\xF0" + b"\x01" * 100000]))

    # Chunk lengths that lie about the file.
    add("track-length-past-end", header(96) + track(note(0, 60, 10) + END, 0xFFFFFFFF),
        "0", "warning: track 1 runs past the end of the file")
    add("track-length-past-end-2", header(96) + track(note(0, 60, 10) + END) +
        track(note(0, 64, 10), 0x7FFFFFF0), "0", "warning: track 2 runs past the end of the file")
    add("unknown-chunk-4GiB", header(96) + chunk(b"XFIH", b"abc", 0xFFFFFFFF) +
        track(note(0, 60, 10) + END))
    add("header-length-not-6", chunk(b"MThd", b"\x00\x01\x00\x01\x00\x60\x00", 7) +
        track(note(0, 60, 10) + END))
    add("header-cut-short", b"MThd\x00\x00\x00\x06\x00\x01")
    add("only-chunk-header", b"MTrk\x00\x00\x00\x00")
    add("seven-bytes", b"MThd\x00\x00\x00", "2", NOT_MIDI)
    add("text-file", b"These are the notes of my song, not a MIDI file.\n" * 40, "2", NOT_MIDI)

    # Many tracks, many events.
    add("empty-tracks-10000", header(96, 1, 10000) + track(b"") * 10000)
    add("end-only-tracks-10000", header(96, 1, 10000) + track(END) * 10000)
    add("tempo-changes-100000", smf(96, [b"".join(tempo(1, 200000 + i) for i in range(100000)) +
                                         note(0, 60, 96) + END]))
    add("notes-100000-one-tick", smf(96, [b"".join(note(0, 36 + i % 80, 1) for i in range(100000)) +
                                          END]))
    add("held-chord-then-end-many", smf(96, [b"".join(
        bytes([0x00, 0x90 | c, k, 100]) for c in range(16) for k in range(128)) +
        b"\x0A\xFF\x2F\x00" + b"".join(END for _ in range(2000))]),
        "0", "warning: track 1 has events after its end-of-track event")

    # Division 0 (every note refused), SMPTE-looking division, tempo 0.
    add("division-0", smf(0, [note(0, 60, 96) + END]))
    add("division-smpte", smf(0xE728, [note(0, 60, 96) + END]))
    add("division-1-tempo-max", smf(1, [tempo(0, 0xFFFFFF) + note(0, 60, 1) + END]))
    add("tempo-0", smf(96, [tempo(0, 0) + note(0, 60, 96) + END]))

    # Notes that would last for days: refused, the song is what is left.
    add("note-lasting-days", smf(1, [tempo(0, 0xFFFFFF) + note(0, 60, 100000) + END]),
        "0", "refused")
    add("note-lasting-years", smf(96, [tempo(0, 0xFFFFFF) + note(0, 60, 0xFFFFFFF) + END]),
        "0", "refused")
    add("note-lasting-days-among-others", smf(96, [
        note(0, 60, 96) + tempo(0, 0xFFFFFF) + note(0, 64, 0xFFFFFF) + note(0, 67, 96) + END]),
        "0", "refused")
    # About ten hours at 60 frames per second: well within the machine's
    # memory but not within the address-space limit (or the memory budget)
    # the table runs under.
    add("note-lasting-hours", smf(1, [tempo(0, 0xFFFFFF) + note(0, 60, 2200) + END]),
        "0", "refused")
    # A thousand tracks, each one note of two minutes, all sounding at once:
    # bounded work.
    add("long-notes-1000", smf(96, [tempo(0, 500000)] +
                                  [note(0, 30 + i % 90, 96 * 2 * 120) for i in range(1000)]))

    # Refusals: unsupported status bytes, a data byte before any status.
    add("status-f7", smf(96, [b"\x00\xF7\x00\x00"]), "2", "unsupported MIDI status byte 0xF7")
    add("status-f1-late", smf(96, [note(0, 60, 10) * 50 + b"\x00\xF1\x00\x00"]), "2",
        "unsupported MIDI status byte 0xF1")
    add("data-before-status", smf(96, [b"\x00\x3C\x40\x00"]), "2",
        "a data byte before any status byte")

    # The empty file.
    add("empty", b"", "2", NOT_MIDI)
    return rows


def write_table(outdir, song_path):
    with open(song_path, "rb") as f:
        song = f.read()
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "manifest.tsv"), "w") as manifest:
        for name, data, statuses, pattern in table_rows(song):
            with open(os.path.join(outdir, name + ".mid"), "wb") as f:
                f.write(data)
            manifest.write("%s\t%s\t%s\n" % (name, statuses, pattern))


# ---- The fuzzer's seeds --------------------------------------------------------

def corpus_rows():
    tempo_track = tempo(0, 1680000)
    rows = {
        "small-song": small_song(),
        "one-note": smf(96, [tempo_track + note(0, 60, 5) + END]),
        "end-as-last-byte": smf(96, [tempo_track + b"\x00\x90\x3C\x40\x05\xFF\x2F\x00"]),
        "running-status": smf(96, [b"\x00\x90\x3C\x40\x05\x3E\x40\x05\x3C\x00\x05\x3E\x00" + END]),
        "note-on-velocity-0": smf(96, [b"\x00\x90\x3C\x40\x05\x90\x3C\x00" + END]),
        "controllers": smf(96, [b"\x00\xB0\x07\x40" + note(0, 60, 5) + b"\x00\x90\x3E\x40" +
                                b"\x05\xB0\x7B\x00\x00\xB3\x01\x02" + END]),
        "pitch-bend": smf(96, [b"\x00\xE0\x7F\x7F" + note(0, 127, 5) + b"\x00\xE0\x00\x00" +
                               note(0, 0, 5) + END]),
        "program-and-pressure": smf(96, [b"\x00\xC0\x05\x00\xD0\x40\x00\xA0\x3C\x10" +
                                         note(0, 60, 5) + END]),
        "percussion": smf(96, [note(0, 36, 5, channel=9) + note(0, 38, 5) + END]),
        "sysex": smf(96, [b"\x00\xF0\x02\x01\xF7\x05\x3C\x40\xF7" + note(0, 60, 5) + END]),
        "meta-running-status": smf(96, [note(0, 60, 5) + b"\x00\xFF\x01\x00\x00\x2F\x00"]),
        "tempo-changes": smf(96, [tempo(0, 500000) + note(0, 60, 20) + tempo(0, 250000) +
                                  tempo(0, 300000) + note(10, 64, 30) + END,
                                  tempo(0, 100000) + note(5, 67, 40) + END]),
        "two-headers": smf(96, [note(0, 60, 10) + END]) + smf(192, [note(0, 72, 10) + END]),
        "format-2": smf(96, [note(0, 60, 10) + END, tempo(0, 100000) + note(0, 62, 10) + END], 2),
        "unknown-chunk": header(96) + chunk(b"XFIH", b"abc") + track(note(0, 60, 10) + END),
        "track-past-end": header(96) + track(note(0, 60, 10) + END, 0x7F00000F),
        "meta-length-top-bit": smf(96, [note(0, 60, 5) + b"\x00\xFF\x01\x81",
                                        note(0, 64, 4) + END]),
        "delta-cut": smf(96, [note(0, 60, 5) + b"\x00\x90\x3C\x40\x81"]),
        "status-f7": smf(96, [b"\x00\xF7\x00"]),
        "data-before-status": smf(96, [b"\x00\x3C\x40\x00"]),
        "division-0": smf(0, [note(0, 60, 96) + END]),
        "division-smpte": smf(0xE728, [note(0, 60, 96) + END]),
        "long-note": smf(1, [tempo(0, 0xFFFFFF) + note(0, 60, 200) + END]),
        "tempo-0": smf(96, [tempo(0, 0) + note(0, 60, 96) + note(0, 62, 96) + END]),
        "empty-tracks": header(96, 1, 20) + track(b"") * 20,
        "empty": b"",
    }
    return rows


def write_corpus(outdir):
    os.makedirs(outdir, exist_ok=True)
    for name, data in corpus_rows().items():
        with open(os.path.join(outdir, name + ".mid"), "wb") as f:
            f.write(data)


# ---- A song that is slow to load and to synthesize ----------------------------

def heavy_song(minutes, tracks):
    """Every key of every melodic channel held for `minutes` in each of
    `tracks` tracks, each channel bent differently so that the notes fill
    nearly every pitch bin: reading deposits each note into every frame of
    the song, and synthesis has nearly every bin sounding in every frame. A
    small file that keeps both loading phases busy for seconds."""
    ticks = minutes * 60 * 2 * 96  # at 120 beats per minute and division 96
    channels = [c for c in range(16) if c != 9]
    body = tempo(0, 500000)
    for i, c in enumerate(channels):
        bend = i * 16383 // (len(channels) - 1)
        body += bytes([0x00, 0xE0 | c, bend & 0x7F, bend >> 7])
    ons = b"".join(bytes([0x00, 0x90 | c, k, 100]) for c in channels for k in range(128))
    offs = vlq(ticks) + b"".join(
        bytes([0x80 | c, k, 0]) + b"\x00" for c in channels for k in range(128))[:-1]
    track_data = body + ons + offs + END
    return smf(96, [track_data] * tracks)


def main(argv):
    if len(argv) == 5 and argv[1] == "table" and argv[3] == "--song":
        write_table(argv[2], argv[4])
    elif len(argv) == 3 and argv[1] == "corpus":
        write_corpus(argv[2])
    elif len(argv) == 5 and argv[1] == "heavy":
        with open(argv[2], "wb") as f:
            f.write(heavy_song(int(argv[3]), int(argv[4])))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
