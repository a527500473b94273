#!/usr/bin/env bash
# A song larger than the machine's memory, read from a cold page cache: the
# renderer's `--stats` on every core against `cat` reading the same file to
# /dev/null, each after the file's pages were dropped from the cache,
# alternately in one run; the ratio of their wall times, and the renderer's
# peak resident memory.
#
# The song is written to /tmp by quilvane-gen-song the first time (never
# kept in the project): by default five billion notes in 1,024 tracks of
# chords of 32 keys, 30 GB, more than the 24 GB of the development machine
# (a song the page cache cannot hold, so that every run reads the disk).
# The file's pages are dropped with posix_fadvise(DONTNEED), which needs no
# privileges; as root the whole page cache is dropped too.
#
#   bench/cold_load.sh [--build DIR] [--steps 19|24] [--notes N] [--tracks K] [--runs R] [--threads T]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build" steps=19 notes=5000000000 tracks=1024 runs=3 threads=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --steps) steps=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --tracks) tracks=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--steps 19|24] [--notes N] [--tracks K] [--runs R] [--threads T]" >&2; exit 2 ;;
  esac
done
render="$build/quilvane-render-$steps"
song="/tmp/quilvane-bench-cold-$notes-$tracks.mid"
if [ ! -s "$song" ]; then
  echo "writing $song"
  "$build/quilvane-gen-song" "$song" --notes "$notes" --tracks "$tracks" --seconds 336 --chord 32
fi

# cold: drops the song's pages from the page cache.
cold() {
  sync
  python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
os.close(fd)' "$song"
  if [ "$(id -u)" -eq 0 ] && [ -w /proc/sys/vm/drop_caches ]; then echo 1 >/proc/sys/vm/drop_caches; fi
}

# measure COMMAND...: "wall-seconds peak-MB" of COMMAND, stdout discarded.
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
status = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode
wall = time.monotonic() - start
if status != 0:
    sys.exit("%s ended with status %d" % (sys.argv[1], status))
print("%.2f %d" % (wall, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024))
PY
}

echo "song: $song ($(stat -c %s "$song") bytes), quilvane-render-$steps on $threads threads, memory $(free -g | awk '/^Mem:/ {print $2}') GB"
printf '%-5s %10s %10s %8s %10s\n' run cat render ratio "peak MB"
for run in $(seq 1 "$runs"); do
  cold
  read -r catTime _ < <(measure cat "$song")
  cold
  read -r renderTime peak < <(measure "$render" --stats --quiet --threads "$threads" "$song")
  printf '%-5s %9.2fs %9.2fs %7.2fx %10d\n' "$run" "$catTime" "$renderTime" \
    "$(echo "$renderTime / $catTime" | bc -l)" "$peak"
done
