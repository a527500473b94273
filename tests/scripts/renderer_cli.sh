#!/usr/bin/env bash
# The offline renderer's command line: statistics and grid output for the
# bundled demo, and clear refusals (exit status 2, a message, no output file)
# for bad options and bad files.
# Called by CTest as: renderer_cli.sh STEPS BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/lib/prologue.sh"

# expect STATUS PATTERN -- ARGS: the renderer exits with STATUS and prints
# PATTERN (an extended regular expression) on stderr.
expect() {
  local status=$1 pattern=$2; shift 3
  "$render" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "$* exited $got, expected $status: $(cat "$work/err")"
  grep -Eq -- "$pattern" "$work/err" || fail "$* printed '$(cat "$work/err")', expected /$pattern/"
}

# The committed demo song is exactly what its generator writes.
"$build/quilvane-gen-small-demo" "$work/demo.mid" || fail "demo generator failed"
cmp -s "$work/demo.mid" "$source/tests/fixtures/small_demo.mid" || fail "tests/fixtures/small_demo.mid differs from its generator"

# Statistics of the demo: one JSON object with the loading figures.
"$render" --quiet --stats "$source/tests/fixtures/small_demo.mid" >"$work/stats.json" || fail "stats run failed"
python3 - "$work/stats.json" <<'PY' || fail "stats JSON is not as expected: $(cat "$work/stats.json")"
import json, sys
s = json.load(open(sys.argv[1]))
assert s["division"] == 480 and s["framesPerSecond"] == 60 and s["samplesPerFrame"] == 800, s
assert s["notes"] > 100 and s["rows"] > 20 * 60 and s["endTick"] == 12 * 1920, s
assert isinstance(s["gridPeak"], float) and s["gridPeak"] > 0, s
PY

# The grid as text: one line per row, index, tick, tempo, running total, cells.
"$render" --quiet --grid "$work/grid.txt" "$source/tests/fixtures/small_demo.mid" || fail "grid run failed"
python3 - "$work/grid.txt" "$work/stats.json" <<'PY' || fail "grid text is not as expected"
import json, sys
lines = open(sys.argv[1]).read().split("\n")
assert lines[-1] == ""
lines = lines[:-1]
s = json.load(open(sys.argv[2]))
assert len(lines) == s["rows"]
total = 0
for i, line in enumerate(lines):
    f = line.split("\t")
    assert len(f) == 5 and int(f[0]) == i, line
    assert int(f[3]) >= total
    total = int(f[3])
    bins = [int(c.split(":")[0]) for c in f[4].split(" ") if c]
    assert bins == sorted(set(bins)), line
    assert all(float(c.split(":")[1]) > 0 for c in f[4].split(" ") if c)
assert total == s["notes"]
PY

# A different rate: 1 frame per second still loads.
"$render" --quiet --stats --fps 1 "$source/tests/fixtures/small_demo.mid" | grep -q '"samplesPerFrame":48000' \
  || fail "--fps 1 did not give 48000 samples per frame"

# Refusals.
write_f7_song "$work/f7.mid"
write_data_first_song "$work/data.mid"
mkdir "$work/dir"
cp "$source/tests/fixtures/small_demo.mid" "$work/locked.mid"; chmod 000 "$work/locked.mid"
expect 2 'unsupported MIDI status byte 0xF7 at byte 23' -- --quiet "$work/f7.mid"
expect 2 'a data byte before any status byte at byte 23' -- --quiet "$work/data.mid"
# A name that cannot be opened, with the system's reason; a named pipe is
# told apart at once, never waited on.
mkfifo "$work/pipe.mid"
expect 2 "^cannot open $work/missing.mid: No such file or directory\$" -- --quiet "$work/missing.mid"
expect 2 "^cannot open $work/dir: Is a directory\$" -- --quiet "$work/dir"
expect 2 '^cannot open /dev/null: Not a regular file \(a device or a pipe\)$' -- --quiet /dev/null
expect 2 "^cannot open $work/pipe.mid: Not a regular file" -- --quiet "$work/pipe.mid"
if [ "$(id -u)" -ne 0 ]; then
  expect 2 "^cannot open $work/locked.mid: Permission denied\$" -- --quiet "$work/locked.mid"
fi
expect 2 'divisor of 48000' -- --quiet --fps 7 "$source/tests/fixtures/small_demo.mid"
expect 2 'divisor of 48000' -- --quiet --fps 0 "$source/tests/fixtures/small_demo.mid"
expect 2 '.' -- --quiet --vscale 11 "$source/tests/fixtures/small_demo.mid"
expect 2 '.' -- --quiet --lang xx "$source/tests/fixtures/small_demo.mid"
expect 2 '.' -- --quiet
# At a high frame rate a song that would not fit the memory budget is
# measured and refused before anything is loaded.
expect 2 'needs [0-9.]+ GiB of memory at 48000 frames per second' -- --quiet --fps 48000 \
  --memory-budget 100 --grid "$work/toolarge.txt" "$source/tests/fixtures/small_demo.mid"
[ -e "$work/toolarge.txt" ] && fail "a song refused for memory left an output file"
"$render" --quiet --stats --fps 1000 --memory-budget 100 "$source/tests/fixtures/small_demo.mid" >/dev/null \
  || fail "a song within the budget at 1000 fps was refused"
"$render" --quiet --grid "$work/nogrid.txt" "$work/f7.mid" 2>/dev/null
[ -e "$work/nogrid.txt" ] && fail "a refused song left an output file"
# A song of thirteen hours (one note of 2800 ticks of 16.8 s) does not fit a
# WAV file: at 1 frame per second (a small grid) it is refused after loading,
# before the synthesis and before any output is written, also when a grid or
# a video comes first. The stand-in ffmpeg notes if it is ever started.
printf 'MThd\0\0\0\6\0\0\0\1\0\1MTrk\0\0\0\24\0\377\121\3\377\377\377\0\220\74\100\225\160\200\74\0\0\377\57\0' \
  >"$work/thirteen-hours.mid"
mkdir "$work/bin"
printf '#!/bin/sh\n: >"%s/ffmpeg-started"\n' "$work" >"$work/bin/ffmpeg"
chmod +x "$work/bin/ffmpeg"
long=(--quiet --fps 1 --memory-budget 12000)
PATH="$work/bin:$PATH" expect 2 'too long for a WAV file: 2254[0-9]{6} samples \(13\.0 hours\)' -- "${long[@]}" \
  --grid "$work/long.txt" -o "$work/long.wav" "$work/thirteen-hours.mid"
PATH="$work/bin:$PATH" expect 2 'too long for a (WAV file|sound track)' -- "${long[@]}" \
  --grid "$work/long.txt" --video "$work/long.mkv" -o "$work/long.wav" "$work/thirteen-hours.mid"
PATH="$work/bin:$PATH" expect 2 'too long for a sound track' -- "${long[@]}" \
  --png "$work/long.png" --video "$work/long.mkv" "$work/thirteen-hours.mid"
for f in long.txt long.wav long.mkv long.png ffmpeg-started; do
  [ -e "$work/$f" ] && fail "a song too long for WAV left $f"
done

# An empty file is no MIDI file: refused before anything is written; a
# header without tracks is a song without notes.
: >"$work/empty.mid"
expect 2 'empty.mid is not a Standard MIDI File' -- --wav "$work/empty.wav" "$work/empty.mid"
[ -e "$work/empty.wav" ] && fail "a file that is no MIDI file left a WAV file"
printf 'MThd\0\0\0\6\0\1\0\0\0\140' >"$work/header-only.mid"
"$render" --quiet --stats "$work/header-only.mid" 2>"$work/err" >/dev/null
[ -s "$work/err" ] && fail "a song without tracks said: $(cat "$work/err")"

# A song read leniently loads and says once what was forgiven, one line a
# kind, with the track counted from 1, also with --quiet and when it is
# measured before loading (above 60 fps); a whole song says nothing. Here
# the small song cut inside its second track (bytes 894 to 1575).
head -c 1200 "$source/tests/fixtures/small_demo.mid" >"$work/cut.mid"
for fps in 60 1000; do
  "$render" --quiet --fps "$fps" --stats --wav "$work/cut.wav" "$work/cut.mid" >/dev/null 2>"$work/err" \
    || fail "the cut song was refused at $fps fps: $(cat "$work/err")"
  printf '%s: warning: track 2 %s\n' "$work/cut.mid" \
    "runs past the end of the file (the file may be cut short); it was read to where the file ends" \
    "$work/cut.mid" "ends in the middle of an event; that event and the notes still sounding there were left out" \
    >"$work/expected-err"
  cmp -s "$work/err" "$work/expected-err" || fail "the cut song at $fps fps said '$(cat "$work/err")'"
done
"$render" --quiet --stats "$source/tests/fixtures/small_demo.mid" 2>"$work/err" >/dev/null
[ -s "$work/err" ] && fail "the whole small song said: $(cat "$work/err")"
"$render" --quiet --stats "$work/header-only.mid" | grep -q '"gridPeak":null' || fail "header-only stats"

finish_checks "renderer command line"
