#!/usr/bin/env bash
# The real player under a virtual X server, with SDL's disk audio driver
# recording what it plays and a stand-in zenity answering its dialogs:
#   - a whole run: Enter in the chooser, the paused start, Space, about three
#     seconds of playing, S (export), closing the window: exit status 0, the
#     exported WAV equals the renderer's byte for byte, and the recording is
#     the song after its second of silence;
#   - the exit statuses, each with what stderr says: an F7 status byte (247,
#     after about a second), a data byte before any status byte and a file
#     that is no MIDI file (2, after the same wait), a missing file and a
#     directory (2 at once, "cannot open SONG: REASON"), a cancelled open
#     dialog (0), no dialog program at all (0 and a hint on stderr), and a
#     song chosen in the open dialog;
#   - a song cut short loads and plays, saying once on stderr what was
#     forgiven, one line a kind;
#   - a run without a sound device, paced by the clock instead;
#   - the window: its title, size and place;
#   - keys pressed while a song loads act on nothing: Enter held from the
#     chooser into the loading (long enough to repeat), Space and S tapped
#     while it loads; the song then waits paused, with no dialog;
#   - the keys of playback, as the table of lib/key_table.sh that the
#     Windows player runs too: each row's picture or trace line, and before
#     it the chooser's Up and Down and the keypad's 8 and 2 (not under
#     ThreadSanitizer: the keys are the main thread's alone).
# The player says what it is doing on stderr (QUILVANE_TRACE=1); every wait
# is for a condition, with a generous time-out.
# Called by CTest as: player_e2e.sh STEPS BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/player_harness.sh"
source "$(dirname "$0")/lib/key_table.sh"

# The export dialog is the stand-in zenity, which answers at once.
export_dialog_cancel() { :; }
export_dialog_shown() { [ -e "$ZENITY_LOG" ]; }

# file_size PATH
file_size() { stat -c %s "$1" 2>/dev/null || echo 0; }

# A song of five quarter notes (1.67 s at the default tempo), and songs that
# the reader must refuse.
song="$work/song.mid"
write_five_notes_song "$song"
write_f7_song "$work/f7.mid"
write_data_first_song "$work/data.mid"
echo "These are the notes of my song, not a MIDI file." >"$work/text.mid"
mkdir "$work/folder.mid"

"$render" --quiet --wav "$work/expected.wav" "$song" || fail "the renderer could not render the song"

# ---- A whole run -------------------------------------------------------------
echo "not a WAV file" >"$work/exported.wav"  # replaced without a question
export ZENITY_ANSWER="$work/exported" ZENITY_STATUS=0  # ".wav" is added
start_player run "$song"
wait_for chooser || fail "run: no chooser"
# The window: a client area of the frame buffer's size (1040 or 1280 by 720),
# centred on the 1920 x 1080 screen, of a fixed size.
width=$([ "$steps" = 19 ] && echo 1040 || echo 1280)
window=$(xdotool search --sync --name '^Quilvane 1\.10\.0 Beta Preview$' | head -n1)
geometry=$(xdotool getwindowgeometry "$window" | tr -s ' \n' ' ')
case "$geometry" in
  *"Position: $(((1920 - width) / 2)),180 "*"Geometry: ${width}x720"*) ;;
  *) fail "run: the window is not centred at ${width}x720: $geometry" ;;
esac
press Return
wait_for paused || fail "run: did not reach the paused start"
press space
wait_for playing || fail "run: Space did not start playback"
# About three seconds: the second of silence, the song and a little more.
started=$(file_size "$work/run.raw")
deadline=$((SECONDS + TIMEOUT))
while [ "$(file_size "$work/run.raw")" -lt $((started + 3 * 96000)) ] && [ $SECONDS -lt $deadline ]; do
  sleep 0.05
done
press s
wait_for exported || fail "run: S did not export"
close_window
wait_exit
[ "$status" -eq 0 ] || fail "run: closing the window gave exit status $status, not 0"
cmp -s "$work/exported.wav" "$work/expected.wav" \
  || fail "run: the exported WAV differs from the renderer's ($(file_size "$work/exported.wav") bytes)"
grep -qx -- '--save' "$ZENITY_LOG" || fail "run: the export dialog was not a save dialog"
grep -q 'WAV files' "$ZENITY_LOG" || fail "run: the export dialog has no WAV filter"
grep -qx -- '--confirm-overwrite' "$ZENITY_LOG" && fail "run: the export dialog asks before replacing"
"$probe" heard "$work/run.raw" "$work/expected.wav" || fail "run: the recording is not the song"

# ---- Exit statuses ------------------------------------------------------------
# run_to_exit NAME EXPECTED ARGS...: passes the chooser with Enter and expects
# the player to end with EXPECTED; sets $waited_ms, the time from the key to
# the end (timed from before the key: a busy machine may notice the end late,
# never early).
run_to_exit() {
  local name=$1 expected=$2 pressed_at; shift 2
  start_player "$name" "$@"
  wait_for chooser || fail "$name: no chooser"
  pressed_at=$(date +%s%N)
  press Return
  wait_for loading || fail "$name: did not leave the chooser"
  wait_exit
  waited_ms=$((($(date +%s%N) - pressed_at) / 1000000))
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, expected $expected"
}

# said NAME LINE: the player's stderr holds LINE, exactly once.
said() {
  [ "$(grep -cxF -- "$2" "$work/$1.trace")" -eq 1 ] ||
    fail "$1: stderr does not say '$2' once: $(grep -v '^rates ' "$work/$1.trace" | head -c 600)"
}

# A refused song: the last loading screen (the status byte as its progress)
# stays in view during the one-second wait, in place of the chooser.
start_player f7 "$work/f7.mid"
wait_for chooser || fail "f7: no chooser"
"$probe" grab "$(window)" "$work/f7-chooser.rgb"
# Timed from before the key: a busy machine may notice the trace late, never
# early, so the wait measured is never shorter than the player's.
pressed_at=$(date +%s%N)
press Return
wait_for loading || fail "f7: did not leave the chooser"
sleep 0.5
"$probe" grab "$(window)" "$work/f7-wait.rgb"
wait_exit
[ "$status" -eq 247 ] || fail "f7: exit status $status, expected 247"
waited_ms=$((($(date +%s%N) - pressed_at) / 1000000))
[ "$waited_ms" -ge 1000 ] || fail "f7: ended after $waited_ms ms, not after a one-second wait"
cmp -s "$work/f7-chooser.rgb" "$work/f7-wait.rgb" && fail "f7: the window kept the chooser through the wait"
[ -s "$work/f7-wait.rgb" ] || fail "f7: the window could not be grabbed during the wait"
said f7 "$work/f7.mid: unsupported MIDI status byte 0xF7 at byte 23"
run_to_exit data-byte 2 "$work/data.mid"
said data-byte "$work/data.mid: a data byte before any status byte at byte 23"
run_to_exit not-midi 2 "$work/text.mid"
said not-midi "$work/text.mid is not a Standard MIDI File"
[ "$waited_ms" -ge 1000 ] || fail "not-midi: ended after $waited_ms ms, not after a one-second wait"
# A song that cannot be opened is a failure, said at once.
run_to_exit missing 2 "$work/missing.mid"
said missing "cannot open $work/missing.mid: No such file or directory"
run_to_exit folder 2 "$work/folder.mid"
said folder "cannot open $work/folder.mid: Is a directory"

export ZENITY_ANSWER="" ZENITY_STATUS=1
run_to_exit cancelled 0
grep -q 'MIDI files' "$ZENITY_LOG" || fail "cancelled: the open dialog has no MIDI filter"
grep -qx -- '--save' "$ZENITY_LOG" && fail "cancelled: the open dialog is a save dialog"

PLAYER_PATH="$work/empty" run_to_exit no-dialog 0
grep -q 'argument' "$work/no-dialog.trace" || fail "no-dialog: no hint that the song can be an argument"

export ZENITY_ANSWER="$song" ZENITY_STATUS=0
start_player chosen
wait_for chooser || fail "chosen: no chooser"
press Return
wait_for paused || fail "chosen: the song chosen in the dialog did not load"
close_window
wait_exit
[ "$status" -eq 0 ] || fail "chosen: exit status $status, not 0"

# ---- A song cut short ---------------------------------------------------------
# Cut inside its last event: it loads, plays and says so once, one line a
# kind; a whole song says nothing (the run above).
head -c $(($(stat -c %s "$song") - 6)) "$song" >"$work/cut.mid"
start_player cut "$work/cut.mid"
wait_for chooser && press Return
wait_for paused || fail "cut: the song cut short did not load"
press space
wait_for playing || fail "cut: Space did not start playback"
close_window
wait_exit
[ "$status" -eq 0 ] || fail "cut: exit status $status, not 0"
said cut "$work/cut.mid: warning: track 1 runs past the end of the file (the file may be cut short); it was read to where the file ends"
said cut "$work/cut.mid: warning: track 1 ends in the middle of an event; that event and the notes still sounding there were left out"
[ "$(grep -c 'warning' "$work/cut.trace")" -eq 2 ] || fail "cut: more warnings than the two kinds"
grep -q 'warning' "$work/run.trace" && fail "run: a whole song gave a warning: $(grep warning "$work/run.trace")"

# ---- Keys pressed while the song loads ------------------------------------------
# A small song that keeps both loading phases busy for a few seconds; the
# window system repeats a held key after 200 ms, as a user's held key would.
# (Under ThreadSanitizer, which runs the player several times slower, a
# shorter one does.)
heavy="$work/heavy.mid"
heavy_minutes=25
case "$sanitizers" in *thread*) heavy_minutes=6 ;; esac
python3 "$source/tools/hostile/hostile_songs.py" heavy "$heavy" "$heavy_minutes" 1 ||
  fail "the heavy song could not be written"
rm -f "$ZENITY_LOG"
loading_keys loading-keys "$heavy"

# ---- The keys of playback -----------------------------------------------------
# The chooser is left with the keypad's Enter; every export is cancelled.
# (Not under ThreadSanitizer: the keys are the main thread's alone.)
case "$sanitizers" in
  *thread*) ;;
  *)
    key_table_pictures "$song"
    export ZENITY_ANSWER="" ZENITY_STATUS=1
    start_player keys "$song"
    wait_for chooser && { chooser_keys keys; press KP_Enter; }
    if wait_for paused; then
      run_key_table keys
    else
      fail "keys: the keypad's Enter did not leave the chooser"
    fi
    close_window
    wait_exit
    [ "$status" -eq 0 ] || fail "keys: exit status $status, not 0"
    ;;
esac

# ---- Without a sound device ------------------------------------------------
# The callbacks then come from the clock: loading and playback still advance.
SDL_AUDIODRIVER=no-such-driver start_player silent "$song"
wait_for chooser || fail "silent: no chooser"
press Return
wait_for paused || fail "silent: loading did not finish without a sound device"
press space
wait_for playing || fail "silent: Space did not start playback"
close_window
wait_exit
[ "$status" -eq 0 ] || fail "silent: exit status $status, not 0"

[ "$failures" -eq 0 ] || show_traces
finish_checks "player end-to-end"
