#!/usr/bin/env bash
# The player with a black-MIDI song: ten million notes in 64 tracks over five
# minutes (generated here, never committed), loaded and played at 60 frames
# per second under a virtual X server. The image rate the overlay shows must
# hold 60.00: a single pass dropped within a second would show as 59.0, so
# every image rate the player traces once playback has run for two seconds
# must be at least 59.50. The player traces "rates IMAGE AUDIO" (hundredths) once a
# second when QUILVANE_TRACE=1.
# Called by CTest as: player_black_midi.sh STEPS BUILD_DIR SOURCE_DIR
set -u
steps=$1 build=$2 source=$3
player="$build/quilvane-$steps"
render="$build/quilvane-render-$steps"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

source "$source/tests/scripts/lib/player_harness.sh"
TIMEOUT=180  # loading ten million notes on a busy two-core machine

song="$work/black.mid"
"$build/quilvane-gen-song" "$song" --notes 10000000 --tracks 64 --seconds 300 --burst 0.2 \
  || { echo "FAIL: the song generator failed"; exit 1; }

# No sound device: the device thread paces the callback from the clock at the
# nominal 60 frames per second, so the audio rate is exactly the rate asked
# for and the image rate shows whether the loop kept up with every tick.
export SDL_AUDIODRIVER=no-such-driver
start_player black "$song"
wait_for chooser || fail "no chooser"
press Return
wait_for paused || fail "the song did not load"
press space
wait_for playing || fail "playback did not start"

# Wait for five rate lines after playback began; the first two still cover
# passes from before it (the chooser, the paused start).
rates_after_start() { sed -n '/^playing$/,$p' "$trace" | grep '^rates ' ; }
deadline=$((SECONDS + TIMEOUT))
while [ "$(rates_after_start | wc -l)" -lt 6 ] && [ $SECONDS -lt $deadline ]; do
  kill -0 "$player_pid" 2>/dev/null || break
  sleep 0.1
done
lines=$(rates_after_start | tail -n +3)
[ "$(echo "$lines" | grep -c '^rates ')" -ge 4 ] || fail "too few rate lines: $(cat "$trace")"
while read -r _ image audio; do
  [ -z "$image" ] && continue
  echo "image rate $image, audio rate $audio (hundredths)"
  [ "$image" -ge 5950 ] || fail "the image rate fell to $image hundredths"
  [ "$audio" -ge 5950 ] && [ "$audio" -le 6050 ] || fail "the audio rate was $audio hundredths"
done <<<"$lines"

close_window
wait_exit
[ "$status" -eq 0 ] || fail "exit status $status after closing the window"

if [ "$failures" -eq 0 ]; then echo "black-MIDI playback: the rates held 60.00"; fi
exit $((failures > 0))
