#!/usr/bin/env bash
# The player as a user meets a large song: the time from Enter on the rate
# chooser to the paused start (the song read on every core and synthesized),
# on a virtual X server, optionally from a cold page cache (--cold: the
# song's pages dropped first, with posix_fadvise, which needs no
# privileges). The player's state lines (QUILVANE_TRACE) tell when it
# reaches the chooser and the paused start; its sound goes nowhere.
#
#   bench/player_start.sh [--build DIR] [--steps 19|24] [--runs K] [--cold] SONG.mid
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build" steps=19 runs=1 cold=0 song=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --steps) steps=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cold) cold=1; shift ;;
    *) song=$1; shift ;;
  esac
done
[ -s "$song" ] || { echo "usage: $0 [--build DIR] [--steps 19|24] [--runs K] [--cold] SONG.mid" >&2; exit 2; }
player="$build/quilvane-$steps"
work=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")" QUILVANE_TRACE=1 SDL_AUDIODRIVER=dummy

# wait_for LINE: waits for the player's state line LINE.
wait_for() { until grep -qx "$1" "$work/trace"; do kill -0 "$pid" || return 1; sleep 0.005; done; }

echo "quilvane-$steps, $song ($(stat -L -c %s "$song") bytes)$([ "$cold" = 1 ] && echo ", cold page cache")"
for run in $(seq 1 "$runs"); do
  if [ "$cold" = 1 ]; then
    python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
os.close(fd)' "$song"
  fi
  "$player" "$song" 2>"$work/trace" &
  pid=$!
  wait_for chooser
  window=$(xdotool search --sync --pid "$pid" | head -n1)
  start=$(date +%s.%N)
  xdotool windowfocus --sync "$window" key Return
  wait_for paused
  end=$(date +%s.%N)
  printf 'run %d: %.2f s from Enter to the paused start\n' "$run" "$(echo "$end - $start" | bc -l)"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
done
