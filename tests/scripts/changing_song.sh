#!/usr/bin/env bash
# A song file that changes while the renderer reads it, on one thread and on
# several: cut short a moment into --stats (a download that failed, a share
# that went away), or copied over by another song. The renderer must never
# end by a signal, and what it loads is always the song of one moment: the
# file as it was left (the cut file, the other song), or, when it kept
# changing, a refusal with status 2; never a mixture of the two.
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

# Another song of about the same size for the copies.
"$generator" "$work/other.mid" --notes 5000000 --tracks 40 --seconds 200 --seed 9 ||
  fail "the generator failed"
"$render" --stats --quiet "$work/other.mid" >"$work/other.json" || fail "the other song: status $?"

# row NAME THREADS DELAY EXPECTED CHANGE...: loads song.mid (the whole song)
# with --stats, runs CHANGE after DELAY seconds, and holds the statistics to
# EXPECTED's, the whole song's (read before the change) or a status 2
# refusal for a file that kept changing.
row() {
  local name=$1 threads=$2 delay=$3 expected=$4; shift 4
  cp "$work/whole.mid" "$work/song.mid"
  "$render" --stats --quiet --threads "$threads" "$work/song.mid" >"$work/out.json" 2>"$work/err" &
  local pid=$!
  sleep "$delay"
  "$@"
  wait "$pid"
  local status=$?
  if [ "$status" -eq 2 ] && grep -q 'kept changing' "$work/err"; then
    echo "$name: refused, it kept changing"
  elif [ "$status" -ne 0 ]; then
    fail "$name: exit status $status: $(head -c 300 "$work/err")"
  elif cmp -s "$work/out.json" "$work/$expected.json"; then
    echo "$name: loaded as $expected"
  elif cmp -s "$work/out.json" "$work/whole.json"; then
    echo "$name: read whole before the change"
  else
    fail "$name: statistics of neither the song it was left as nor a refusal: $(head -c 300 "$work/out.json")"
  fi
}

for threads in 1 4; do
  for delay in 0.02 0.15; do
    row "$threads threads, cut after $delay s" "$threads" "$delay" cut truncate -s "$cut_size" "$work/song.mid"
  done
  row "$threads threads, copied over after 0.05 s" "$threads" 0.05 other cp "$work/other.mid" "$work/song.mid"
done
finish_checks "changing song file"
