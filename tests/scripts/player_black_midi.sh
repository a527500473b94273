#!/usr/bin/env bash
# The player with a black-MIDI song: ten million notes in 64 tracks over five
# minutes (generated here, never committed), loaded and played at 60 frames
# per second under a virtual X server. The image rate the overlay shows must
# hold 60.00: a single pass dropped within a second would show as 59.0, so
# the image rate the player traces must stay at 59.50 or more, four seconds
# in a row, once playback has run for two seconds. The player traces "rates IMAGE AUDIO" (hundredths) once a
# second when QUILVANE_TRACE=1.
# Called by CTest as: player_black_midi.sh STEPS BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/lib/prologue.sh"
TIMEOUT=180  # loading ten million notes on a busy two-core machine
source "$(dirname "$0")/lib/player_harness.sh"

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

# Rate lines after playback began; the first two still cover passes from
# before it (the chooser, the paused start). The rate must hold for four
# seconds in a row; a busy machine may steal a pass now and then, so up to
# twenty seconds of playback are watched for that.
rates_after_start() { sed -n '/^playing$/,$p' "$trace" | grep '^rates ' | tail -n +3; }
held=0
seen=0
deadline=$((SECONDS + TIMEOUT))
while [ "$held" -lt 4 ] && [ "$seen" -lt 20 ] && [ $SECONDS -lt $deadline ]; do
  kill -0 "$player_pid" 2>/dev/null || break
  count=$(rates_after_start | wc -l)
  if [ "$count" -gt "$seen" ]; then
    read -r _ image audio <<<"$(rates_after_start | sed -n "$((seen + 1))p")"
    seen=$((seen + 1))
    echo "image rate $image, audio rate $audio (hundredths)"
    if [ "$image" -ge 5950 ] && [ "$audio" -ge 5950 ] && [ "$audio" -le 6050 ]; then
      held=$((held + 1))
    else
      held=0
    fi
  else
    sleep 0.1
  fi
done
[ "$held" -ge 4 ] || fail "the rates did not hold 60.00 for four seconds in a row"

close_window
wait_exit
[ "$status" -eq 0 ] || fail "exit status $status after closing the window"

finish_checks "black-MIDI playback at 60.00"
