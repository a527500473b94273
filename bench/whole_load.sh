#!/usr/bin/env bash
# The renderer's whole job on the heaviest songs, timed as a whole process:
# `--stats` (the song read, scheduled and deposited on every core, then
# synthesized) on one thread and on every core, alternately in one run, with
# the peak of the process's anonymous memory (RssAnon, sampled every 2 ms
# in a third run on every core, so that the sampling takes nothing from the
# timed runs; the file is read by offset, so its pages are the system's,
# never the process's) against the grid and the samples the song needs plus
# 256 MB.
#
# The song is written to /tmp by quilvane-gen-song the first time (never kept
# in the project): by default a billion notes in 256 tracks of chords of 32
# keys whose notes last a few ticks, 6 GB over 5.6 minutes.
#
#   bench/whole_load.sh [--build DIR] [--steps 19|24] [--notes N] [--runs K] [--threads T]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build" steps=19 notes=1000000000 runs=3 threads=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --steps) steps=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--steps 19|24] [--notes N] [--runs K] [--threads T]" >&2; exit 2 ;;
  esac
done
render="$build/quilvane-render-$steps"
song="/tmp/quilvane-bench-chords-$notes.mid"
if [ ! -s "$song" ]; then
  echo "writing $song"
  "$build/quilvane-gen-song" "$song" --notes "$notes" --tracks 256 --seconds 336 --chord 32
fi

# run_once THREADS [sample]: prints "seconds peak-anon-kB" of one --stats
# run; the statistics go to $stats. With `sample`, the process's RssAnon is
# read every 2 ms meanwhile (and the seconds are not worth keeping: the
# sampler's awk and sleep take a core's share from the threads); without
# it the peak is 0.
stats=$(mktemp)
trap 'rm -f "$stats"' EXIT
run_once() {
  local start end pid peak=0 value
  start=$(date +%s.%N)
  "$render" --stats --quiet --threads "$1" "$song" >"$stats" &
  pid=$!
  if [ "${2:-}" = sample ]; then
    while kill -0 "$pid" 2>/dev/null; do
      value=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
      [ -n "$value" ] && [ "$value" -gt "$peak" ] && peak=$value
      sleep 0.002
    done
  fi
  wait "$pid"
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc -l) $peak"
}

bins=$([ "$steps" = 19 ] && echo 208 || echo 256)
echo "song: $song ($(stat -c %s "$song") bytes), quilvane-render-$steps, $threads threads"
printf '%-5s %12s %12s %8s %14s %14s\n' run "1 thread" "$threads threads" ratio "peak anon MB" "allowed MB"
for run in $(seq 1 "$runs"); do
  read -r one _ < <(run_once 1)
  read -r many _ < <(run_once "$threads")
  read -r _ peak < <(run_once "$threads" sample)
  rows=$(sed -n 's/.*"rows":\([0-9]*\).*/\1/p' "$stats")
  samples=$(sed -n 's/.*"samples":\([0-9]*\).*/\1/p' "$stats")
  # A grid row: one float a bin, the note count, the tick and the tempo
  # (24 bytes with padding); a sample is a float.
  allowed=$(( (rows * (bins * 4 + 24) + samples * 4) / 1048576 + 256 ))
  printf '%-5s %11.2fs %11.2fs %7.1fx %14d %14d\n' "$run" "$one" "$many" \
    "$(echo "$one / $many" | bc -l)" $((peak / 1024)) "$allowed"
done
