#!/usr/bin/env bash
# A song file that changes while the renderer reads it: cut short a moment
# into --stats (a download that failed, a share that went away), on one
# thread and on several. The renderer must never end by a signal: it loads
# the file as it was cut (the same statistics as the cut file read whole),
# or, when the cut came only after it had read every byte, the whole song.
# Called by CTest as: changing_song.sh STEPS BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/lib/prologue.sh"
generator="$build/quilvane-gen-song"
[ -x "$generator" ] || skip "no song generator in $build"

# About 45 MB, cut to 8 MB.
"$generator" "$work/whole.mid" --notes 6000000 --tracks 64 --seconds 240 --burst 0.2 ||
  fail "the generator failed"
cut_size=8000000
head -c "$cut_size" "$work/whole.mid" >"$work/cut.mid"
"$render" --stats --quiet "$work/whole.mid" >"$work/whole.json" || fail "the whole song: status $?"
"$render" --stats --quiet "$work/cut.mid" >"$work/cut.json" || fail "the cut song: status $?"

for threads in 1 4; do
  for delay in 0.02 0.15; do
    row="$threads threads, cut after $delay s"
    cp "$work/whole.mid" "$work/song.mid"
    "$render" --stats --quiet --threads "$threads" "$work/song.mid" >"$work/out.json" 2>"$work/err" &
    pid=$!
    sleep "$delay"
    truncate -s "$cut_size" "$work/song.mid"
    wait "$pid"
    status=$?
    if [ "$status" -ne 0 ]; then
      fail "$row: exit status $status: $(head -c 300 "$work/err")"
    elif cmp -s "$work/out.json" "$work/cut.json"; then
      echo "$row: loaded as the cut file"
    elif cmp -s "$work/out.json" "$work/whole.json"; then
      echo "$row: read whole before the cut"
    else
      fail "$row: statistics of neither the cut nor the whole song: $(head -c 300 "$work/out.json")"
    fi
  done
done
finish_checks "changing song file"
