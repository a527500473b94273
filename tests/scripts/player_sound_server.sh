#!/usr/bin/env bash
# The real player through real sound servers: a private PulseAudio daemon,
# then a private PipeWire (with its session manager and pipewire-pulse), each
# with a null sink at 48000 Hz mono s16le, started and stopped here, and left
# as users meet them (a null sink that nobody holds at a low latency starts a
# new stream up to two seconds late); the sound driver SDL picks; the sink's
# monitor recorded with parec at its default latency. The recording must hold
# the renderer's WAV of the song sample for sample (after the second of
# silence before the song, and nothing but silence after it), and the audio
# rate the player traces, averaged over the run, must lie within 0.5% of 60
# frames per second: the server's clock paces the player.
# In the 24-step build, first a run that nobody records, begun before the
# PulseAudio server: the player says once that there is no sound device and
# nothing else comes to stderr (no sound library's messages) while it tries
# again; the server then starts, the device opens, and the song plays
# through its sink without the device ever being given up, at 60 frames per
# second.
# In the 19-step build (the device code is the same in both), the server is
# taken away during playback and started again (lib/sound_server.sh,
# sound_outage): the picture keeps moving, the sink hears the rest of the
# song from where playback had got to, the player says once that the sound
# went and once that it came back and nothing else, and closing the window
# ends the player with status 0; and once more without starting the server
# again, where closing the window must end the player at once with 0.
# Called by CTest as: player_sound_server.sh STEPS BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/player_harness.sh"
unset SDL_AUDIODRIVER  # the driver SDL picks, as for a user
source "$(dirname "$0")/lib/sound_server.sh"

# A song of a few seconds, notes all over the keyboard; longer where the
# outage follows, so that the sound comes back well before its end.
outage=false
[ "$steps" = 19 ] && outage=true
song_length=3
$outage && song_length=4
song="$work/song.mid"
"$build/quilvane-gen-song" "$song" --notes $((song_length * 130)) --tracks 3 --seconds "$song_length" \
  --seed 7 >/dev/null || fail "the song generator failed"
"$render" --quiet --wav "$work/expected.wav" "$song" || fail "the renderer could not render the song"
song_seconds=$(python3 -c 'import os,sys; print((os.path.getsize(sys.argv[1]) - 44) / 96000)' "$work/expected.wav")

# check_rate NAME TRACE: the audio rate over a run, from the rate lines after
# playback began (the first one still covers the paused start), within 0.5%
# of 60 frames per second.
check_rate() {
  local name=$1 rates average
  rates=$(sed -n '/^playing$/,$p' "$2" | awk '$1 == "rates" {print $3}' | tail -n +2)
  if [ -z "$rates" ]; then
    fail "$name: no rate lines while playing"
    return
  fi
  average=$(printf '%s\n' $rates | awk '{sum += $1; n += 1} END {printf "%d", sum / n}')
  echo "$name: audio rate averaged over $(printf '%s\n' $rates | wc -l) seconds: $average hundredths"
  [ "$average" -ge 5970 ] && [ "$average" -le 6030 ] ||
    fail "$name: the audio rate averaged $average hundredths, not within 0.5% of 6000"
}

# unheard_run NAME SERVER: the player begun before the server (pulseaudio or
# pipewire), then played through its sink with nobody recording it.
unheard_run() {
  local name=$1 server=$2
  before_server "$server"
  start_player "$name" "$song"
  wait_for chooser || { outage_failed "$name: no chooser"; return; }
  press Return
  wait_for paused || { outage_failed "$name: the song did not load"; return; }
  # Long enough for a try to open the device again.
  sleep 1.3
  [ "$(trace_count "$(sound_line none)")" -eq 1 ] ||
    fail "$name: not one line for no sound device at the start: $(grep -c "^quilvane-$steps: " "$trace")"
  [ -z "$(foreign_lines)" ] ||
    fail "$name: other lines on stderr without a sound server: $(foreign_lines | sort | uniq -c | sort -rn | head -n 5)"
  "start_$server" || { outage_failed "$name: the sound server did not start"; return; }
  wait_for "sound device open" || { outage_failed "$name: the player did not open the sound device"; return; }
  press space
  wait_for playing || { outage_failed "$name: Space did not start playback"; return; }
  sleep "$(python3 -c "print(1.0 + $song_seconds + 0.5)")"
  close_window
  wait_exit
  [ "$status" -eq 0 ] || fail "$name: closing the window gave exit status $status, not 0"
  ! traced "sound device lost" || fail "$name: the player gave its sound device up"
  [ "$(trace_count "$(sound_line back)")" -eq 1 ] ||
    fail "$name: not one line for the sound device open: $(grep -c "^quilvane-$steps: " "$trace")"
  [ -z "$(foreign_lines)" ] ||
    fail "$name: other lines on stderr: $(foreign_lines | sort | uniq -c | sort -rn | head -n 5)"
  check_rate "$name" "$trace"
  stop_sound_server
}

# play_through NAME START: plays the song through the server now running
# (started by START) and checks what its sink heard and the rate the player
# kept; then the outage, where it runs.
play_through() {
  local name=$1 start=$2
  start_recording "$work/$name.raw"
  start_player "$name" "$song"
  wait_for chooser || fail "$name: no chooser"
  press Return
  wait_for paused || fail "$name: the song did not load"
  press space
  wait_for playing || fail "$name: Space did not start playback"
  # The second of silence, the song, and some silence after it (the
  # recording is then stopped only once it holds all the sink played).
  sleep "$(python3 -c "print(1.0 + $song_seconds + 0.5)")"
  local rates_trace="$work/$name-rates.trace"
  cp "$trace" "$rates_trace"
  if ! $outage; then
    close_window
    wait_exit
    [ "$status" -eq 0 ] || fail "$name: closing the window gave exit status $status, not 0"
  fi
  stop_recording
  "$probe" heard "$work/$name.raw" "$work/expected.wav" >"$work/$name-heard.txt" ||
    fail "$name: the recording is not the song: $(cat "$work/$name-heard.txt")"
  echo "$name: $(tail -n1 "$work/$name-heard.txt")"
  ! grep -qx "sound device lost" "$rates_trace" || fail "$name: the player gave its sound device up"
  check_rate "$name" "$rates_trace"
  if $outage; then
    sound_outage "$name" "$start" "$work/expected.wav" "$song_seconds"
    close_in_outage "$name-closed" "$song"
  fi
}

for server in pulseaudio pipewire; do
  # The sink that starts a new stream late: PulseAudio's null sink.
  $outage || [ "$server" != pulseaudio ] || unheard_run "$server-unheard" "$server"
  if "start_$server"; then
    play_through "$server" "start_$server"
  else
    fail "$server could not be started"
  fi
  stop_sound_server
done

[ "$failures" -eq 0 ] || { show_traces; tail -n 5 "$work"/*.log; }
finish_checks "player through PulseAudio and PipeWire"
