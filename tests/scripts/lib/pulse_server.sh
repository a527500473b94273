# A private PulseAudio server for the scripts that listen to a real player:
# sourced after prologue.sh. The server runs in the foreground of its own
# process (never as a daemon of the user's session), with a folder of its own
# for its socket and state, and only these modules: one null sink at 48000 Hz,
# mono, signed 16-bit (the player's own format, so nothing is resampled or
# converted on the way) and the native protocol on a private socket. The
# sink's monitor is what a recording hears. Only the processes started here
# are stopped, when the script ends.
#
#   start_pulse                  starts the server; exports PULSE_SERVER
#   start_recording FILE         records the sink's monitor into FILE (raw
#                                mono signed 16-bit little-endian samples)
#   stop_recording               stops the recording
#   recorded_bytes FILE          the size of a recording so far
#   recorded_at_least FILE BYTES the recording holds BYTES or more (for
#                                wait_until)
for tool in pulseaudio parec pactl; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

pulse_dir="$work/pulse"
pulse_pid=""
record_pid=""

start_pulse() {
  mkdir -p "$pulse_dir/runtime" "$pulse_dir/home"
  chmod 700 "$pulse_dir/runtime"
  cat >"$pulse_dir/server.pa" <<PULSE
load-module module-null-sink sink_name=capture rate=48000 channels=1 format=s16le
load-module module-native-protocol-unix socket=$pulse_dir/runtime/native auth-anonymous=1
set-default-sink capture
PULSE
  HOME="$pulse_dir/home" XDG_RUNTIME_DIR="$pulse_dir/runtime" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
    -F "$pulse_dir/server.pa" --log-target="file:$pulse_dir/server.log" </dev/null >/dev/null 2>&1 &
  pulse_pid=$!
  on_exit "kill $pulse_pid"
  export PULSE_SERVER="unix:$pulse_dir/runtime/native"
  local _
  for _ in $(seq 200); do
    pactl info >/dev/null 2>&1 && return 0
    kill -0 "$pulse_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "FAIL: the PulseAudio server did not start: $(tail -5 "$pulse_dir/server.log" 2>/dev/null)"
  exit 1
}

start_recording() {
  parec -d capture.monitor --format=s16le --rate=48000 --channels=1 --raw >"$1" 2>/dev/null &
  record_pid=$!
  on_exit "kill $record_pid"
}

stop_recording() {
  [ -n "$record_pid" ] || return 0
  kill "$record_pid" 2>/dev/null
  wait "$record_pid" 2>/dev/null
  record_pid=""
}

recorded_bytes() { stat -c %s "$1" 2>/dev/null || echo 0; }
recorded_at_least() { [ "$(recorded_bytes "$1")" -ge "$2" ]; }
