#!/usr/bin/env bash
# The real player through real sound servers: a private PulseAudio daemon,
# then a private PipeWire (with its session manager and pipewire-pulse), each
# with a null sink at 48000 Hz mono s16le, started and stopped here; SDL's
# pulseaudio driver; the sink's monitor recorded with parec. The recording
# must hold the renderer's WAV of the song sample for sample (after the
# second of silence before the song, and nothing but silence after it), and
# the audio rate the player traces, averaged over the run, must lie within
# 0.5% of 60 frames per second: the server's clock paces the player.
# Then, in the same run (in the 19-step build only: the device code is the
# same in both), the server is taken away during playback and started again
# (lib/sound_server.sh, sound_outage): the picture keeps moving, the sink
# hears the rest of the song from where playback had got to, and closing the
# window ends the player with status 0; and once more without starting the
# server again, where closing the window must end the player at once with 0.
# Called by CTest as: player_sound_server.sh STEPS BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/lib/prologue.sh"
export SDL_AUDIODRIVER=pulseaudio
source "$(dirname "$0")/lib/player_harness.sh"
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
  # The second of silence, the song, and some silence after it.
  sleep "$(python3 -c "print(1.0 + $song_seconds + 1.5)")"
  local rates_trace="$work/$name-rates.trace"
  cp "$trace" "$rates_trace"
  if ! $outage; then
    close_window
    wait_exit
    [ "$status" -eq 0 ] || fail "$name: closing the window gave exit status $status, not 0"
  fi
  stop_recording
  "$probe" heard "$work/$name.raw" "$work/expected.wav" || fail "$name: the recording is not the song"
  # The audio rate over the run, from the rate lines after playback began
  # (the first one still covers the paused start).
  local rates average
  rates=$(sed -n '/^playing$/,$p' "$rates_trace" | awk '$1 == "rates" {print $3}' | tail -n +2)
  if [ -z "$rates" ]; then
    fail "$name: no rate lines while playing"
    return
  fi
  average=$(printf '%s\n' $rates | awk '{sum += $1; n += 1} END {printf "%d", sum / n}')
  echo "$name: audio rate averaged over $(printf '%s\n' $rates | wc -l) seconds: $average hundredths"
  [ "$average" -ge 5970 ] && [ "$average" -le 6030 ] ||
    fail "$name: the audio rate averaged $average hundredths, not within 0.5% of 6000"
  if $outage; then
    sound_outage "$name" "$start" "$work/expected.wav" "$song_seconds"
    close_in_outage "$name-closed" "$song"
  fi
}

if start_pulseaudio; then
  play_through pulseaudio start_pulseaudio
else
  fail "the PulseAudio daemon could not be started"
fi
stop_sound_server

if start_pipewire; then
  play_through pipewire start_pipewire
else
  fail "PipeWire could not be started"
fi
stop_sound_server

[ "$failures" -eq 0 ] || { show_traces; tail -n 5 "$work"/*.log; }
finish_checks "player through PulseAudio and PipeWire"
