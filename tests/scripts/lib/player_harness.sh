# The harness of every script that runs the real player: sourced after
# prologue.sh. Starts a virtual X server on a free display (a screen of
# $XVFB_SCREEN, 1920x1080x24 unless the script sets another), puts a
# stand-in zenity first on PATH, and defines the steps the scripts are made
# of. Every wait is for a condition, with a generous time-out ($TIMEOUT
# seconds, 60 unless the script sets another).
#
#   start_player NAME ARGS...  starts the player with ARGS; its stderr (the
#                              trace) in $work/NAME.trace, what SDL's disk
#                              driver records in $work/NAME.raw; the sound
#                              driver is $SDL_AUDIODRIVER (disk by default);
#                              with PLAYER_FILE_LIMIT_KB set, every file it
#                              writes stops growing there, as on a full disk
#   alive                      the player still runs
#   wait_until COMMAND...      waits until COMMAND succeeds (false when the
#                              player ended first or the time ran out)
#   traced LINE, traced_twice LINE, wait_for LINE
#                              the player has traced LINE (once, twice); waits
#   wait_exit                  waits for the player to end; sets $status
#   expect_clean_end NAME      wait_exit, then status 0 and no sanitizer report
#   window, press KEY, close_window, close_if_shown
#                              the player's window; taps KEY in it; closes it
#                              as a window manager's close button does (if it
#                              is still there)
#   window_place WINDOW        the window's place and size, "X,Y WxH"
#   show_traces                prints every trace (after a failure)
# The X helper ($probe) is built by CMake with the tests (a script may name
# another build's in QUILVANE_X11_PROBE first).
probe="${QUILVANE_X11_PROBE:-$build/quilvane-x11-probe}"
[ -x "$player" ] || { echo "FAIL: $player was not built"; exit 1; }
[ -x "$probe" ] || { echo "FAIL: $probe was not built (it needs libx11-dev)"; exit 1; }
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

player_pid=""
on_exit '[ -n "$player_pid" ] && kill -9 "$player_pid"'

# A virtual screen on a free display number of the server's choosing.
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1920x1080x24}" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
on_exit "kill $xvfb_pid"
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# A stand-in zenity: notes its arguments, answers $ZENITY_ANSWER and exits
# with $ZENITY_STATUS.
mkdir -p "$work/bin" "$work/empty"
cat >"$work/bin/zenity" <<'ZENITY'
#!/bin/sh
printf '%s\n' "$@" >"$ZENITY_LOG"
[ -n "${ZENITY_ANSWER:-}" ] && printf '%s\n' "$ZENITY_ANSWER"
exit "${ZENITY_STATUS:-0}"
ZENITY
chmod +x "$work/bin/zenity"
export PATH="$work/bin:$PATH"

# The software renderer straight into the window: under Xvfb an OpenGL path
# would run through a software rasteriser with a thread per core.
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-disk} SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0
export QUILVANE_TRACE=1
export ZENITY_LOG="$work/zenity.log"
TIMEOUT=${TIMEOUT:-60}

start_player() {
  local name=$1; shift
  trace="$work/$name.trace"
  row=$name
  if [ -n "${PLAYER_FILE_LIMIT_KB:-}" ]; then
    # A file-size limit with its signal ignored: a write past it fails, as
    # on a full disk, instead of ending the process.
    SDL_DISKAUDIOFILE="$work/$name.raw" PATH="${PLAYER_PATH:-$PATH}" \
      bash -c 'trap "" XFSZ; ulimit -f "$0"; exec "$@"' "$PLAYER_FILE_LIMIT_KB" "$player" "$@" 2>"$trace" &
  else
    SDL_DISKAUDIOFILE="$work/$name.raw" PATH="${PLAYER_PATH:-$PATH}" "$player" "$@" 2>"$trace" &
  fi
  player_pid=$!
}

alive() { [ -n "$player_pid" ] && kill -0 "$player_pid" 2>/dev/null; }

wait_until() {
  local deadline=$((SECONDS + TIMEOUT))
  while [ $SECONDS -lt $deadline ]; do
    "$@" && return 0
    alive || { "$@"; return; }
    sleep 0.01
  done
  return 1
}

traced() { grep -qx -- "$1" "$trace" 2>/dev/null; }
traced_twice() { [ "$(grep -cx -- "$1" "$trace" 2>/dev/null)" -ge 2 ]; }
wait_for() { wait_until traced "$1"; }

wait_exit() {
  local deadline=$((SECONDS + TIMEOUT))
  while alive && [ $SECONDS -lt $deadline ]; do sleep 0.02; done
  if alive; then
    kill -9 "$player_pid"
    fail "${row:-player}: the player did not end"
  fi
  wait "$player_pid"
  status=$?
  player_pid=""
}

expect_clean_end() {
  wait_exit
  [ "$status" -eq 0 ] || fail "$1: exit status $status, not 0"
  if grep -Eq 'Sanitizer|runtime error' "$trace"; then
    fail "$1: a sanitizer report:"
    grep -E -A20 'Sanitizer|runtime error' "$trace" | head -40
  fi
}

# The player's window (empty when there is none after 30 s).
window() { timeout 30 xdotool search --sync --name '^Quilvane 1\.10\.0 Beta Preview$' 2>/dev/null | head -n1; }

press() {
  local w
  w=$(window)
  [ -n "$w" ] || { fail "${row:-player}: no window to press $1 in"; return 1; }
  timeout 10 xdotool windowfocus --sync "$w" key "$1"
}

close_window() {
  local w
  w=$(window)
  [ -n "$w" ] || { fail "${row:-player}: no window to close"; return 1; }
  "$probe" close "$w"
}

# Closes the window if it is still shown (a close already sent may be on
# its way).
close_if_shown() {
  local w
  w=$(xdotool search --name '^Quilvane 1\.10\.0 Beta Preview$' 2>/dev/null | head -n1)
  [ -z "$w" ] || "$probe" close "$w"
}

window_place() {
  xdotool getwindowgeometry "$1" 2>/dev/null |
    sed -n 's/^ *Position: \([-0-9]*,[-0-9]*\).*/\1/p; s/^ *Geometry: \([0-9]*x[0-9]*\).*/\1/p' | paste -sd' '
}

show_traces() {
  local t
  for t in "$work"/*.trace; do echo "--- $(basename "$t")"; head -80 "$t"; done
}
