#!/usr/bin/env bash
# The Windows player's window under Wine on a 3840 x 2160 virtual screen:
#   - full screen: F11 at the paused start makes the window a borderless one
#     over the whole screen showing the Linux renderer's --paused --frame
#     -60 picture with every pixel a 3 x 3 block (StretchBlt), centred on
#     black, without a cursor; Esc brings the window back at its place and
#     size with the picture one to one;
#   - a drop: two files dropped onto the window through the X drop protocol
#     (the X helper as the file manager; Wine hands the drop to the window
#     as WM_DROPFILES): the player starts a new process of itself with the
#     first file and ends with status 0; the new process shows the chooser,
#     then the dropped song's paused start, and closing its window ends it.
# Called by CTest in the Windows build as: windows_window.sh STEPS BUILD_DIR
# SOURCE_DIR, with QUILVANE_HOST_BUILD naming the Linux build (its renderer,
# song generator and X helper).
source "$(dirname "${BASH_SOURCE[0]}")/lib/prologue.sh"
host=${QUILVANE_HOST_BUILD:-}
[ -n "$host" ] && [ -x "$host/quilvane-render-$steps" ] || skip "no Linux build (QUILVANE_HOST_BUILD)"
windows_player="$build/quilvane-$steps.exe"
[ -f "$windows_player" ] || { echo "FAIL: $windows_player was not built"; exit 1; }
render="$host/quilvane-render-$steps"

source "$source/tests/scripts/lib/wine_prefix.sh"
private_wine_prefix

# The harness starts "$player": here the Windows player through Wine.
windows_player_as_player
QUILVANE_X11_PROBE="$host/quilvane-x11-probe"
XVFB_SCREEN=3840x2160x24
source "$source/tests/scripts/lib/player_harness.sh"

width=$([ "$steps" = 19 ] && echo 1040 || echo 1280)
rate_lines="0 61 315 91"  # the two measured rate lines, in the picture's pixels

song="$work/song.mid"
write_five_notes_song "$song"
dropped="$work/dropped song #2.mid"
"$host/quilvane-gen-song" "$dropped" --notes 40 --tracks 2 --seconds 2 --seed 5 >/dev/null ||
  fail "the song generator failed"
"$render" --quiet --paused --png "$work/paused.png" --frame -60 "$song" || fail "the renderer could not draw the song"
"$render" --quiet --paused --png "$work/dropped.png" --frame -60 "$dropped" ||
  fail "the renderer could not draw the dropped song"

window_at() { [ "$(window_place "$1")" = "$2" ]; }
window_gone() { ! xdotool search --name '^Quilvane 1\.10\.0 Beta Preview$' >/dev/null 2>&1; }
# in_time COMMAND...: waits until COMMAND succeeds, whatever runs meanwhile
# (the harness's wait_until gives up once the player it started has ended).
in_time() {
  local deadline=$((SECONDS + TIMEOUT))
  while [ $SECONDS -lt $deadline ]; do "$@" && return 0; sleep 0.05; done
  return 1
}

# ---- Full screen ---------------------------------------------------------------
start_player window "$song"
wait_for chooser && { sleep 0.3; press Return; }
if wait_for paused; then
  sleep 0.3
  windowed=$(window_place "$(window)")
  press F11
  wait_until window_at "$(window)" "0,0 3840x2160" || fail "F11 did not fill the screen ($(window_place "$(window)"))"
  "$probe" await-scaled "$(window)" "$work/paused.png" 5000 3 $(((3840 - 3 * width) / 2)) 0 $rate_lines \
    >"$work/scaled.txt" || fail "the paused start is not the renderer's in 3 x 3 blocks ($(cat "$work/scaled.txt") pixels differ)"
  [ "$("$probe" cursor "$(window)")" = hidden ] || fail "the cursor shows in full screen"
  press Escape
  wait_until window_at "$(window)" "$windowed" || fail "Esc did not bring the window back ($(window_place "$(window)"))"
  # shellcheck disable=SC2086
  "$probe" await "$(window)" "$work/paused.png" 5000 $rate_lines >"$work/back.txt" ||
    fail "back in the window, the picture is not one to one ($(cat "$work/back.txt") pixels differ)"
  [ "$("$probe" cursor "$(window)")" = shown ] || fail "no cursor over the window"
else
  fail "window: did not reach the paused start"
fi

# ---- A drop ------------------------------------------------------------------------
if "$probe" drop "$(window)" "$dropped" "$song" >"$work/drop.txt"; then
  wait_exit
  [ "$status" -eq 0 ] || fail "drop: the player ended with status $status, not 0"
  # The new process writes its trace where the first did.
  if in_time traced_twice chooser; then
    traced dropped || fail "drop: no \"dropped\" in the trace"
    sleep 0.3
    # The new process, to follow it (it is Wine's child, not ours).
    player_pid=$(xdotool getwindowpid "$(window)" 2>/dev/null)
    [ -n "$player_pid" ] || fail "drop: the new player's window names no process"
    press Return
    if wait_until traced_twice paused; then
      # shellcheck disable=SC2086
      "$probe" await "$(window)" "$work/dropped.png" 5000 $rate_lines >"$work/drop-await.txt" ||
        fail "drop: the paused start is not the dropped song's ($(cat "$work/drop-await.txt") pixels differ)"
    else
      fail "drop: the new start did not reach the paused start"
    fi
    close_window
    in_time window_gone || fail "drop: closing the new player's window did not close it"
    in_time eval '! kill -0 "$player_pid" 2>/dev/null' || fail "drop: closing the new player's window did not end it"
  else
    fail "drop: no new start (no chooser again)"
  fi
else
  fail "drop: $(cat "$work/drop.txt")"
  close_window
  wait_exit
fi

[ "$failures" -eq 0 ] || show_traces
finish_checks "Windows player's window under Wine"
