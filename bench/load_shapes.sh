#!/usr/bin/env bash
# The renderer's whole job (`--stats`: the song read, scheduled and
# deposited, then synthesized) on the shapes of black MIDI as it comes, each
# on one thread and on every core, alternately in one run, timed as a whole
# process: the wall time of each and their ratio, the CPU time of all
# threads together (user + system) and its ratio to one thread's, and the
# peak resident memory of each (the file is read by offset, so its pages are
# the system's, never the process's). Every run's statistics must be the
# one-thread run's, byte for byte.
#
# The songs are written to /tmp by quilvane-gen-song the first time (never
# kept in the project):
#   tiny       400,000 tracks of one note each (8 MB)
#   empty      400,000 empty tracks (4.8 MB)
#   thin       100 M notes in 65,535 tracks of chords of 32 keys (600 MB)
#   long       96 M notes of two seconds each in 32,000 tracks (580 MB)
#   fat        the same 100 M notes in 256 tracks (600 MB)
#   billion    a billion notes in 256 tracks of chords (6 GB; only when named)
#
#   bench/load_shapes.sh [--build DIR] [--steps 19|24] [--runs K] [--threads T] [SHAPE...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build" steps=19 runs=3 threads=$(nproc)
shapes=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --steps) steps=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    tiny|empty|thin|long|fat|billion) shapes+=("$1"); shift ;;
    *) echo "usage: $0 [--build DIR] [--steps 19|24] [--runs K] [--threads T] [tiny|empty|thin|long|fat|billion...]" >&2
       exit 2 ;;
  esac
done
[ ${#shapes[@]} -eq 0 ] && shapes=(tiny empty thin long fat)
render="$build/quilvane-render-$steps"
generate="$build/quilvane-gen-song"

# song SHAPE: prints the song's path, writing it first when it is not there.
song() {
  local path="/tmp/quilvane-bench-shape-$1.mid" args
  case "$1" in
    tiny) args=(--notes 400000 --tracks 400000 --chord 1) ;;
    empty) args=(--notes 0 --tracks 400000 --chord 1) ;;
    thin) args=(--notes 100000000 --tracks 65535 --chord 32) ;;
    long) args=(--notes 96000000 --tracks 32000 --chord 32 --note-seconds 2) ;;
    fat) args=(--notes 100000000 --tracks 256 --chord 32) ;;
    billion) args=(--notes 1000000000 --tracks 256 --chord 32) ;;
  esac
  if [ ! -s "$path" ]; then
    echo "writing $path" >&2
    "$generate" "$path" "${args[@]}" --seconds 336
  fi
  echo "$path"
}

# measure OUT COMMAND...: runs COMMAND with its stdout in OUT and prints
# "wall-seconds cpu-seconds peak-MB" of it (its children's resource use,
# from a process of its own, so that the peak is this command's alone).
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
out = sys.argv[1]
start = time.monotonic()
with open(out, "wb") as f:
    status = subprocess.run(sys.argv[2:], stdout=f).returncode
wall = time.monotonic() - start
use = resource.getrusage(resource.RUSAGE_CHILDREN)
if status != 0:
    sys.exit("the renderer ended with status %d" % status)
print("%.3f %.2f %d" % (wall, use.ru_utime + use.ru_stime, use.ru_maxrss // 1024))
PY
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "quilvane-render-$steps, 1 thread against $threads, $runs runs alternately"
printf '%-8s %-4s %10s %10s %8s %10s %10s %8s %9s %9s\n' shape run "1 thread" "$threads thr" ratio \
  "cpu 1" "cpu $threads" "cpu x" "peak 1" "peak $threads"
for shape in "${shapes[@]}"; do
  path=$(song "$shape")
  for run in $(seq 1 "$runs"); do
    read -r wall1 cpu1 peak1 < <(measure "$work/one.json" "$render" --stats --quiet --threads 1 "$path")
    read -r wallN cpuN peakN < <(measure "$work/many.json" "$render" --stats --quiet --threads "$threads" "$path")
    cmp -s "$work/one.json" "$work/many.json" || { echo "FAIL: $shape: the statistics differ"; exit 1; }
    printf '%-8s %-4s %9.2fs %9.2fs %7.2fx %9.1fs %9.1fs %7.2fx %7dMB %7dMB\n' "$shape" "$run" "$wall1" "$wallN" \
      "$(echo "$wall1 / $wallN" | bc -l)" "$cpu1" "$cpuN" "$(echo "$cpuN / $cpu1" | bc -l)" "$peak1" "$peakN"
  done
done
