# The harness shared by the player's end-to-end scripts: sourced after
# `steps`, `build`, `source`, `player`, `render` and `fail` are set. Builds the
# X helper, starts a virtual X server on a free display, puts a stand-in
# zenity first on PATH, and defines start_player, wait_for, wait_exit, press
# and close_window. Every wait is for a condition, with a generous time-out.
[ -x "$player" ] || { echo "FAIL: $player was not built"; exit 1; }
for tool in Xvfb xdotool c++; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=""
player_pid=""
cleanup() {
  [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

c++ -std=c++17 -O2 -o "$work/helper" "$source/tests/fixtures/player_e2e_helper.cpp" -lX11 \
  || { echo "FAIL: the test helper does not build"; exit 1; }

# A virtual screen on a free display number of the server's choosing.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# A stand-in zenity: notes its arguments, answers $ZENITY_ANSWER and exits
# with $ZENITY_STATUS.
mkdir -p "$work/bin" "$work/empty"
cat >"$work/bin/zenity" <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >"$ZENITY_LOG"
[ -n "${ZENITY_ANSWER:-}" ] && printf '%s\n' "$ZENITY_ANSWER"
exit "${ZENITY_STATUS:-0}"
EOF
chmod +x "$work/bin/zenity"
export PATH="$work/bin:$PATH"

# The software renderer straight into the window: under Xvfb an OpenGL path
# would run through a software rasteriser with a thread per core.
export SDL_AUDIODRIVER=disk SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0
export QUILVANE_TRACE=1
export ZENITY_LOG="$work/zenity.log"
TIMEOUT=60  # seconds, for every wait

# start_player NAME ARGS...: starts the player with its trace in $work/NAME.trace.
start_player() {
  local name=$1; shift
  trace="$work/$name.trace"
  export SDL_DISKAUDIOFILE="$work/$name.raw"
  PATH="${PLAYER_PATH:-$PATH}" "$player" "$@" 2>"$trace" &
  player_pid=$!
}

# wait_for LINE: waits until the player has traced LINE (false when it ended
# first or the time ran out).
wait_for() {
  local deadline=$((SECONDS + TIMEOUT))
  while [ $SECONDS -lt $deadline ]; do
    grep -qx -- "$1" "$trace" 2>/dev/null && return 0
    kill -0 "$player_pid" 2>/dev/null || { grep -qx -- "$1" "$trace"; return; }
    sleep 0.02
  done
  return 1
}

# wait_exit: waits for the player to end and sets $status.
wait_exit() {
  local deadline=$((SECONDS + TIMEOUT))
  while kill -0 "$player_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.02; done
  if kill -0 "$player_pid" 2>/dev/null; then
    kill "$player_pid"
    fail "the player did not end"
  fi
  wait "$player_pid"
  status=$?
  player_pid=""
}

# press KEY: gives the player's window the keyboard and taps KEY.
press() {
  local window
  window=$(timeout 60 xdotool search --sync --name '^Quilvane 1\.10\.0 Beta Preview$' | head -n1)
  xdotool windowfocus --sync "$window" key "$1"
}

# close_window: what a window manager's close button does.
close_window() {
  local window
  window=$(xdotool search --name '^Quilvane 1\.10\.0 Beta Preview$' | head -n1)
  "$work/helper" close "$window"
}

