#!/usr/bin/env bash
# The real player's window on a 3840 x 2160 virtual screen under a window
# manager (evilwm, which offers full screen as a desktop's manager does), with
# SDL's disk audio driver recording what it plays:
#   - full screen in the chooser: Alt+Enter fills the screen and does not
#     confirm the chooser (no loading), Esc brings the window back at its
#     place and size with the chooser's picture one to one;
#   - full screen at the paused start and in playback (lib/key_table.sh,
#     full_screen_keys): the renderer's --paused --frame -60 picture with
#     every pixel a 3 x 3 block, centred on black (the 24-step build's
#     picture edge to edge), no cursor; Right and Space act as in the window;
#     Alt+Enter, F11 and Esc return, the window as it was;
#   - full screen while a song loads: F11 fills the screen with the loading
#     screens, and the paused start then shows scaled; Esc returns;
#   - a drop: two files dropped onto the playing window through the window
#     system's drop protocol (XDND, the X helper as the file manager; the
#     first name with blanks and characters that a URI encodes): the player
#     starts afresh (the same process, the chooser again) with the first
#     file, whose paused start is the renderer's picture of it and whose
#     sound is heard sample for sample.
# Called by CTest as: player_window.sh STEPS BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/lib/prologue.sh"
XVFB_SCREEN=3840x2160x24
source "$(dirname "$0")/lib/player_harness.sh"
source "$(dirname "$0")/lib/key_table.sh"
command -v evilwm >/dev/null || { echo "FAIL: evilwm is not installed"; exit 1; }

# The window manager, with the X server's own font for its (unused) labels.
evilwm -fn fixed >"$work/evilwm.log" 2>&1 &
wm_pid=$!
on_exit "kill $wm_pid"
manager_ready() { xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_WM_STATE_FULLSCREEN; }
for _ in $(seq 200); do manager_ready && break; sleep 0.05; done
manager_ready || { echo "FAIL: the window manager did not start: $(cat "$work/evilwm.log")"; exit 1; }

# file_size PATH
file_size() { stat -c %s "$1" 2>/dev/null || echo 0; }
lit_pixels() { "$probe" lit "$1" 2>/dev/null || echo 0; }

width=$([ "$steps" = 19 ] && echo 1040 || echo 1280)
screen_place="0,0 3840x2160"
# 3 x 3 blocks: 1040 x 720 becomes 3120 x 2160 at (360, 0); 1280 x 720
# becomes 3840 x 2160.
scaled_layout="3 $(((3840 - 3 * width) / 2)) 0"

song="$work/song.mid"
write_five_notes_song "$song"
dropped="$work/dropped song, #2 & ü.mid"
"$build/quilvane-gen-song" "$dropped" --notes 40 --tracks 2 --seconds 2 --seed 5 >/dev/null ||
  fail "the song generator failed"
"$reference_render" --quiet --paused --png "$work/dropped-paused.png" --frame -60 "$dropped" ||
  fail "the renderer could not draw the dropped song"
"$reference_render" --quiet --wav "$work/dropped.wav" "$dropped" || fail "the renderer could not render the dropped song"
key_table_pictures "$song"

# ---- Full screen in the chooser, at the paused start and in playback --------------
start_player window "$song"
if wait_for chooser; then
  w=$(window)
  sleep 0.3
  windowed=$(window_place "$w")
  "$probe" grab "$w" "$work/chooser.rgb" || fail "chooser: the window could not be grabbed"
  press alt+Return
  wait_until window_at "$w" "$screen_place" || fail "chooser: Alt+Enter did not fill the screen ($(window_place "$w"))"
  [ "$(lit_pixels "$w")" -gt 0 ] || fail "chooser: the full screen is black"
  traced loading && fail "chooser: Alt+Enter confirmed the chooser"
  press Escape
  wait_until window_at "$w" "$windowed" || fail "chooser: Esc did not bring the window back ($(window_place "$w"))"
  sleep 0.3
  "$probe" grab "$w" "$work/chooser-again.rgb"
  cmp -s "$work/chooser.rgb" "$work/chooser-again.rgb" || fail "chooser: the picture is not as it was"
  traced loading && fail "chooser: Alt+Enter or Esc confirmed the chooser"
  press Return
else
  fail "window: no chooser"
fi
if wait_for paused; then
  full_screen_keys window
else
  fail "window: did not reach the paused start"
fi

# ---- A drop -------------------------------------------------------------------------
first_pid=$player_pid
press space
wait_for playing || fail "drop: Space did not play"
if "$probe" drop "$(window)" "$dropped" "$song" >"$work/drop.txt"; then
  wait_until traced_twice chooser || fail "drop: the player did not start afresh ($(tr '\n' ' ' <"$work/drop.txt"))"
  traced dropped || fail "drop: no \"dropped\" in the trace"
  [ "$player_pid" = "$first_pid" ] && alive || fail "drop: the player did not go on in the same process"
  sleep 0.3
  press Return
  if wait_until traced_twice paused; then
    "$probe" await "$(window)" "$work/dropped-paused.png" 5000 0 61 315 91 >"$work/drop-await.txt" ||
      fail "drop: the paused start is not the dropped song's ($(cat "$work/drop-await.txt") pixels differ)"
    started=$(file_size "$work/window.raw")
    press space
    # The second of silence, the song (2 s and the fade-out) and a little more.
    deadline=$((SECONDS + TIMEOUT))
    while [ "$(file_size "$work/window.raw")" -lt $((started + 4 * 96000)) ] && [ $SECONDS -lt $deadline ]; do
      sleep 0.05
    done
    "$probe" heard "$work/window.raw" "$work/dropped.wav" >"$work/drop-heard.txt" ||
      fail "drop: the dropped song was not heard: $(cat "$work/drop-heard.txt")"
  else
    fail "drop: the new start did not reach the paused start"
  fi
else
  fail "drop: $(cat "$work/drop.txt")"
fi
close_window
expect_clean_end window

# ---- Full screen while a song loads --------------------------------------------------
# Dense notes that keep both loading phases busy for a few seconds.
heavy="$work/heavy.mid"
heavy_minutes=25
case "$sanitizers" in *thread*) heavy_minutes=6 ;; esac
python3 "$source/tools/hostile/hostile_songs.py" heavy "$heavy" "$heavy_minutes" 1 ||
  fail "the heavy song could not be written"
"$reference_render" --quiet --paused --png "$work/heavy-paused.png" --frame -60 "$heavy" ||
  fail "the renderer could not draw the heavy song"
start_player loading "$heavy"
wait_for chooser && { sleep 0.3; windowed=$(window_place "$(window)"); press Return; }
if wait_for loading; then
  press F11
  wait_until window_at "$(window)" "$screen_place" || fail "loading: F11 did not fill the screen"
  [ "$(lit_pixels "$(window)")" -gt 0 ] || fail "loading: the loading screen does not show in full screen"
  traced paused && echo "note: the song had loaded before the full screen could be seen"
  if wait_for paused; then
    # shellcheck disable=SC2086
    "$probe" await-scaled "$(window)" "$work/heavy-paused.png" 10000 $scaled_layout 0 61 315 91 >"$work/heavy.txt" ||
      fail "loading: the paused start is not the renderer's in 3 x 3 blocks ($(cat "$work/heavy.txt") pixels differ)"
    press Escape
    wait_until window_at "$(window)" "$windowed" || fail "loading: Esc did not bring the window back"
    "$probe" await "$(window)" "$work/heavy-paused.png" 5000 0 61 315 91 >"$work/heavy.txt" ||
      fail "loading: back in the window, the picture is not one to one ($(cat "$work/heavy.txt") pixels differ)"
  else
    fail "loading: the song did not load"
  fi
else
  fail "loading: did not leave the chooser"
fi
close_window
expect_clean_end loading

[ "$failures" -eq 0 ] || show_traces
finish_checks "player window"
