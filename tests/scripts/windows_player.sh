#!/usr/bin/env bash
# The Windows player under Wine, on a virtual X server, playing into a private
# PulseAudio server whose sink's monitor is recorded (lib/sound_server.sh):
#   - the window, seen from the Windows side: class "test2", the title, a
#     client area of the frame buffer's size, centred on the screen by its
#     first outer size;
#   - the chooser's picture equals the Linux player's, pixel for pixel, and
#     the paused start equals the Linux renderer's --paused picture of frame
#     -60 outside the two measured rate lines;
#   - Space plays, and what the sink heard is the Linux renderer's WAV sample
#     for sample, after its second of silence; S saves, through Wine's save
#     dialog, a WAV equal to the renderer's (".wav" added, an existing file
#     replaced without a question); closing the window ends with status 0;
#   - a song it cannot play says why in a message box titled "Quilvane" and
#     on stderr, the same text: an F7 status byte after the one-second wait,
#     then status 247 once the box is answered; a file that is no MIDI file
#     likewise, with status 2; a missing file at once, "cannot open SONG:
#     REASON", status 2;
#   - Wine's open dialog takes a song name typed into it; Alt+F4 closes the
#     window (status 0);
#   - in the 24-step build, the chooser's keys (the keypad's 8 and 2 as Up
#     and Down) and the keys of playback, as the table of lib/key_table.sh
#     that the Linux player runs too (a lone Alt, F10 and Alt+Space among
#     them, which must not stop playback in the system menu), and keys
#     pressed while a song loads;
#   - in the 19-step build, the PulseAudio server taken away during playback
#     and started again: the picture keeps moving and the sink hears the
#     rest of the song from where playback had got to (lib/sound_server.sh,
#     sound_outage); then taken away again, when closing the window must
#     end the player at once with status 0 (close_in_outage);
#   - closing the window ends the player within 0.3 s, with a sound device
#     and without one.
#   (The key and sound code is the same in both builds: each real-time part
#   runs in one of them.)
# Called by CTest in the Windows build as: windows_player.sh STEPS BUILD_DIR
# SOURCE_DIR, with QUILVANE_HOST_BUILD naming the Linux build (its renderer,
# player and X helper).
source "$(dirname "${BASH_SOURCE[0]}")/lib/prologue.sh"
host=${QUILVANE_HOST_BUILD:-}
[ -n "$host" ] && [ -x "$host/quilvane-render-$steps" ] || skip "no Linux build (QUILVANE_HOST_BUILD)"
windows_player="$build/quilvane-$steps.exe"
[ -f "$windows_player" ] || { echo "FAIL: $windows_player was not built"; exit 1; }
probe_windows="$build/quilvane-win32-probe.exe"
linux_player="$host/quilvane-$steps"
render="$host/quilvane-render-$steps"
command -v python3 >/dev/null || { echo "FAIL: python3 is not installed"; exit 1; }

# A Wine prefix of its own: the player's windows must be on this script's
# display.
source "$source/tests/scripts/lib/wine_prefix.sh"
private_wine_prefix

# The harness starts "$player": here the Windows player through Wine.
windows_player_as_player
QUILVANE_X11_PROBE="$host/quilvane-x11-probe"
source "$source/tests/scripts/lib/player_harness.sh"
source "$source/tests/scripts/lib/sound_server.sh"
source "$source/tests/scripts/lib/key_table.sh"
start_pulseaudio || { echo "FAIL: no PulseAudio server"; exit 1; }

# Wine's save dialog, for the key table: cancelled with Escape.
export_dialog_cancel() {
  local dialog
  dialog=$(timeout 30 xdotool search --sync --name '^Save As$' | head -n1)
  [ -n "$dialog" ] && timeout 10 xdotool windowfocus --sync "$dialog" key Escape
}
export_dialog_shown() { xdotool search --name '^Save As$' >/dev/null 2>&1; }

# answer_dialog WINDOW PATH: types the Linux PATH into a Wine file dialog as
# Windows sees it (drive Z: is the root of the file system), then Return.
answer_dialog() {
  timeout 10 xdotool windowfocus --sync "$1" type --delay 5 "Z:${2//\//\\}"
  timeout 10 xdotool windowfocus --sync "$1" key Return
}

width=$([ "$steps" = 19 ] && echo 1040 || echo 1280)
# The two rate lines of the statistics overlay (audio and image FPS, lines 3
# and 4 below the first text line at 16), measured live by the player and
# nominal in the renderer's picture; 30 cells wide.
rate_lines="0 61 210 91"

# A song of five quarter notes (1.67 s at the default tempo), and one with an
# F7 status byte.
song="$work/song.mid"
write_five_notes_song "$song"
write_f7_song "$work/f7.mid"
"$render" --quiet --wav "$work/expected.wav" "$song" || fail "the renderer could not render the song"
"$render" --quiet --paused --png "$work/paused.png" --frame -60 "$song" \
  || fail "the renderer could not draw the paused start"

# The Linux player's chooser, for comparison (the player ends with the window).
linux_chooser() {
  local trace="$work/linux.trace" pid w
  SDL_AUDIODRIVER=dummy "$linux_player" "$song" 2>"$trace" &
  pid=$!
  for _ in $(seq 600); do grep -qx chooser "$trace" && break; sleep 0.05; done
  sleep 0.3
  w=$(timeout 30 xdotool search --sync --pid "$pid" --name '^Quilvane' | head -n1)
  [ -n "$w" ] && "$probe" grab "$w" "$work/linux-chooser.rgb" && "$probe" close "$w"
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
linux_chooser
[ -s "$work/linux-chooser.rgb" ] || fail "the Linux player's chooser could not be grabbed"

# ---- A whole run ----------------------------------------------------------------
start_player run "$song"
if wait_for chooser; then
  sleep 0.3
  "$build/wine-run" "$probe_windows" window >"$work/window.txt" 2>&1 || fail "run: no window of class test2"
  grep -qx 'class test2' "$work/window.txt" || fail "run: the window's class is not test2"
  grep -qx 'title Quilvane 1.10.0 Beta Preview' "$work/window.txt" || fail "run: wrong title"
  grep -qx "client $width 720" "$work/window.txt" || fail "run: the client area is not ${width}x720"
  read -r _ screen_w screen_h < <(grep '^screen ' "$work/window.txt")
  read -r _ left top _ _ < <(grep '^outer ' "$work/window.txt")
  # Centred by the outer size it was created with (the frame buffer's size).
  [ "${left:-}" = $(((${screen_w:-0} - width) / 2)) ] && [ "${top:-}" = $(((${screen_h:-0} - 720) / 2)) ] \
    || fail "run: not centred: $(tr '\n' ' ' <"$work/window.txt")"
  "$probe" grab "$(window)" "$work/chooser.rgb" || fail "run: the chooser could not be grabbed"
  python3 "$source/tests/scripts/lib/pictures.py" compare "$work/chooser.rgb" "$width" 720 \
    "$work/linux-chooser.rgb" >"$work/chooser.txt" || fail "run: the chooser differs from the Linux player's: $(cat "$work/chooser.txt")"
  press Return
else
  fail "run: no chooser"
fi
if wait_for paused; then
  sleep 0.3
  "$probe" grab "$(window)" "$work/paused.rgb" || fail "run: the paused start could not be grabbed"
  # shellcheck disable=SC2086
  python3 "$source/tests/scripts/lib/pictures.py" compare "$work/paused.rgb" "$width" 720 \
    "$work/paused.png" $rate_lines >"$work/paused.txt" \
    || fail "run: the paused start differs from the renderer's: $(cat "$work/paused.txt")"
  start_recording "$work/heard.raw"
  wait_until recorded_at_least "$work/heard.raw" 9600
  press space
  wait_for playing || fail "run: Space did not start playback"
  # The second of silence, the song (1.67 s and the fade-out) and a second more.
  target=$(($(stat -c %s "$work/heard.raw") + 4 * 96000))
  wait_until recorded_at_least "$work/heard.raw" "$target"
  stop_recording
  "$probe" heard "$work/heard.raw" "$work/expected.wav" >"$work/heard.txt" \
    || fail "run: the sink did not hear the song: $(cat "$work/heard.txt")"
  echo "run: $(tail -n1 "$work/heard.txt")"
  # S: Wine's save dialog takes a name typed without ".wav", which is added;
  # the file there is replaced without a question by the renderer's WAV.
  echo "not a WAV file" >"$work/exported.wav"
  press s
  save=$(timeout 30 xdotool search --sync --name '^Save As$' | head -n1)
  if [ -n "$save" ]; then
    sleep 0.3
    answer_dialog "$save" "$work/exported"
    wait_for exported || fail "run: S did not export"
    cmp -s "$work/exported.wav" "$work/expected.wav" \
      || fail "run: the exported WAV differs from the renderer's ($(stat -c %s "$work/exported.wav") bytes)"
  else
    fail "run: S showed no save dialog"
  fi
else
  fail "run: did not reach the paused start"
fi
# Timed: closing ends the player within 0.3 s, here and without a sound
# device (close_in_outage). (The window is not destroyed on the way: Wine's
# X11 driver would wait two seconds for a window manager to withdraw it, and
# Xvfb has none.)
close_allowed_ms=300
close_sent=$(now_ms)
close_window
wait_exit
close_ms=$(($(now_ms) - close_sent))
[ "$status" -eq 0 ] || fail "run: closing the window gave exit status $status, not 0"
[ "$close_ms" -le "$close_allowed_ms" ] ||
  fail "run: the player took $close_ms ms to end after its window was closed, not $close_allowed_ms or less"
echo "run: ended $close_ms ms after its window was closed"

# ---- Songs it cannot play -----------------------------------------------------------
# answer_message NAME: waits for the player's failure message box, answers
# it with OK and leaves its text in $message_text (empty when none came).
answer_message() {
  local deadline=$((SECONDS + TIMEOUT))
  message_text=""
  while alive && [ $SECONDS -lt $deadline ]; do
    if "$build/wine-run" "$probe_windows" message >"$work/$1.message" 2>/dev/null; then
      message_text=$(sed -n 's/^text //p' "$work/$1.message")
      return
    fi
    sleep 0.1
  done
}

# refused NAME SONG STATUS TEXT WAIT: leaves the chooser with SONG; the box
# must come (after the one-second wait when WAIT is 1) with TEXT, which
# stderr says too, and answering it must end the player with STATUS.
refused() {
  local name=$1 song=$2 expected=$3 text=$4 wait=$5 loading_at shown_ms
  start_player "$name" "$song"
  wait_for chooser && press Return
  if ! wait_for loading; then
    fail "$name: did not leave the chooser"
    kill -9 "$player_pid" 2>/dev/null
    return
  fi
  loading_at=$(date +%s%N)
  answer_message "$name"
  shown_ms=$((($(date +%s%N) - loading_at) / 1000000))
  [ "$message_text" = "$text" ] || fail "$name: the message box said '$message_text', not '$text'"
  [ "$wait" -eq 0 ] || [ "$shown_ms" -ge 1000 ] || fail "$name: the box came after $shown_ms ms, before the one-second wait"
  wait_exit
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, not $expected"
  grep -qxF -- "$text" "$trace" || fail "$name: stderr does not say '$text'"
}
echo "These are the notes of my song, not a MIDI file." >"$work/text.mid"
refused f7 "$work/f7.mid" 247 "$work/f7.mid: unsupported MIDI status byte 0xF7 at byte 23" 1
refused not-midi "$work/text.mid" 2 "$work/text.mid is not a Standard MIDI File" 1
refused missing "$work/missing.mid" 2 "cannot open $work/missing.mid: No such file or directory" 0

# ---- The open dialog --------------------------------------------------------------
start_player dialog
wait_for chooser && press Return
dialog=$(timeout 30 xdotool search --sync --name '^Open$' | head -n1)
if [ -n "$dialog" ]; then
  sleep 0.3
  answer_dialog "$dialog" "$song"
  wait_for paused || fail "dialog: the song typed into the open dialog did not load"
else
  fail "dialog: no open dialog"
fi
press alt+F4
wait_exit
[ "$status" -eq 0 ] || fail "dialog: Alt+F4 gave exit status $status, not 0"

# ---- The keys of playback, and the sound server taken away --------------------
# A song of four seconds (six where the server is taken away); the chooser is
# left with the keypad's Enter.
long_song="$work/long.mid"
"$host/quilvane-gen-song" "$long_song" --notes 520 --tracks 3 --seconds 4 --seed 7 >/dev/null ||
  fail "the song generator failed"
"$render" --quiet --wav "$work/long.wav" "$long_song" || fail "the renderer could not render the long song"
[ "$steps" = 24 ] && key_table_pictures "$long_song"
if [ "$steps" = 19 ]; then
  outage_song="$work/outage.mid"
  "$host/quilvane-gen-song" "$outage_song" --notes 780 --tracks 3 --seconds 6 --seed 7 >/dev/null ||
    fail "the song generator failed"
  "$render" --quiet --wav "$work/outage.wav" "$outage_song" || fail "the renderer could not render the outage song"
fi
start_player keys "${outage_song:-$long_song}"
wait_for chooser && { [ "$steps" = 19 ] || chooser_keys keys; press KP_Enter; }
if ! wait_for paused; then
  fail "keys: the keypad's Enter did not leave the chooser"
  close_window
  wait_exit
elif [ "$steps" = 19 ]; then
  # Wine's waveOut does not wait for a sink that starts a new stream late, as
  # the null sink does when the server has just started: its clock runs on,
  # and the sink misses up to a block (two seconds) of what it was given and
  # repeats some of it in a rewind. The sound must be heard whole from no
  # later than that after the open, so the song is long enough for a second
  # and more of it to follow.
  sound_outage keys start_pulseaudio "$work/outage.wav" 6 2000
  close_in_outage closed-in-outage "$long_song" "$close_allowed_ms"
else
  before_full_screen=$failures
  run_key_table keys
  # Full screen, from the paused start the table ends at.
  [ "$failures" -eq "$before_full_screen" ] && full_screen_keys keys
  close_window
  wait_exit
  [ "$status" -eq 0 ] || fail "keys: exit status $status, not 0"
  # Keys pressed while a song loads: sixteen minutes of dense notes in three
  # tracks load for a second and a half or more under Wine (the keys take a
  # second), with less memory than a longer song.
  heavy="$work/heavy.mid"
  python3 "$source/tools/hostile/hostile_songs.py" heavy "$heavy" 16 3 || fail "the heavy song could not be written"
  loading_keys loading-keys "$heavy"
fi

[ "$failures" -eq 0 ] || show_traces
finish_checks "Windows player under Wine"
