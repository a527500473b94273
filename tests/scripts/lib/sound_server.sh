# Private sound servers for the scripts that play through a real one:
# sourced after prologue.sh, it defines
#   start_pulseaudio   starts its own PulseAudio daemon (no default script,
#                      never idle out) in a private runtime folder, with one
#                      null sink "quilvane" at 48000 Hz, one channel, s16le,
#                      and the native protocol; points PULSE_SERVER and
#                      XDG_RUNTIME_DIR at it; stops it (and only it) when the
#                      script ends. False when it does not come up. The sink
#                      is left as users meet it: with no client that holds it
#                      at a low latency it plays in blocks of two seconds,
#                      and a stream that connects then is first asked for
#                      sound when the block ends, up to two seconds later.
#   start_pipewire     the same with PipeWire: its own session bus, the
#                      pipewire daemon, the wireplumber session manager (it
#                      links the streams) and pipewire-pulse, which the
#                      player reaches as a PulseAudio server; the null sink is
#                      made through it and made the default.
#   stop_sound_server  stops what start_* started (the script's end does too).
#   before_server pulseaudio|pipewire
#                      points PULSE_SERVER and XDG_RUNTIME_DIR where that
#                      start_* puts its server, before it runs: a player
#                      started now finds no server (and none of the user's),
#                      and finds this one there once it is started.
#   start_recording FILE   records the sink's monitor with parec, at its
#                      default latency, as raw 48000 Hz mono s16le into FILE,
#                      until stop_recording.
#   stop_recording     waits until what the sink played until a moment ago
#                      is in the file (parec's default latency holds it back
#                      for up to two seconds), then stops the recorder.
#   recorded_at_least FILE BYTES   the recording holds BYTES or more.
#   foreign_lines      prints the lines of the player's stderr ($trace) that
#                      neither the trace nor the player's sound-device lines
#                      wrote (a sound library's messages).
#   sound_outage NAME START SONG.wav SONG_SECONDS [START_LOSS_MS]
#                      with the player (player_harness.sh) playing, or at
#                      the paused start, and the server that START starts
#                      running: restarts the song, takes the server away a
#                      little into it, checks that the picture keeps moving,
#                      starts the server again with START and checks that
#                      the sink then hears the rest of the song sample for
#                      sample from where playback had got to when the
#                      device opened again (within a few tenths of a second
#                      either way, and START_LOSS_MS more for a sound path
#                      that loses the start of a stream on a sink that starts
#                      it late), that the player said once that the sound
#                      had gone and once that it was back, with no other
#                      line on stderr, and that closing the window ends the
#                      player with status 0.
#   close_in_outage NAME SONG [MILLISECONDS]
#                      with the server running and no player: a new run of
#                      the player that plays SONG (nobody recording: the
#                      device must not be given up meanwhile), the server
#                      taken away during playback and not started again;
#                      closing the window while there is no device must end
#                      the player at once (within MILLISECONDS, 1000 unless
#                      given) with status 0.
pulse_pid=""
sound_pids=()
record_pid=""

before_server() {
  local runtime="$work/pulse-runtime"
  [ "$1" = pipewire ] && runtime="$work/pipewire-runtime"
  mkdir -p "$runtime"
  chmod 700 "$runtime"
  export XDG_RUNTIME_DIR="$runtime" PULSE_SERVER="unix:$runtime/pulse/native"
}

start_pulseaudio() {
  command -v pulseaudio >/dev/null && command -v parec >/dev/null && command -v pactl >/dev/null ||
    { echo "pulseaudio, parec or pactl is not installed"; return 1; }
  local runtime="$work/pulse-runtime"
  mkdir -p "$runtime" "$work/pulse-home"
  chmod 700 "$runtime"
  XDG_RUNTIME_DIR="$runtime" HOME="$work/pulse-home" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
      --load="module-null-sink sink_name=quilvane rate=48000 channels=1 format=s16le" \
      --load="module-native-protocol-unix" 2>"$work/pulseaudio.log" &
  pulse_pid=$!
  export XDG_RUNTIME_DIR="$runtime" PULSE_SERVER="unix:$runtime/pulse/native"
  local _ up=false
  for _ in $(seq 600); do
    pactl info >/dev/null 2>&1 && { up=true; break; }
    kill -0 "$pulse_pid" 2>/dev/null || break
    sleep 0.05
  done
  $up || { echo "the PulseAudio daemon did not come up: $(tail -5 "$work/pulseaudio.log")"; return 1; }
}

start_pipewire() {
  local tool
  for tool in pipewire wireplumber pipewire-pulse dbus-daemon parec pactl; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; return 1; }
  done
  local runtime="$work/pipewire-runtime"
  mkdir -p "$runtime" "$work/pipewire-home"
  chmod 700 "$runtime"
  export XDG_RUNTIME_DIR="$runtime" HOME="$work/pipewire-home" PULSE_SERVER="unix:$runtime/pulse/native"
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus-address" \
    2>"$work/dbus.log" &
  sound_pids+=($!)
  local _
  for _ in $(seq 600); do [ -s "$work/bus-address" ] && break; sleep 0.05; done
  [ -s "$work/bus-address" ] || { echo "no session bus: $(cat "$work/dbus.log")"; return 1; }
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus-address")
  pipewire 2>"$work/pipewire.log" &
  sound_pids+=($!)
  # The session manager and the PulseAudio server connect to PipeWire's
  # socket: it must be there first.
  for _ in $(seq 600); do [ -S "$runtime/pipewire-0" ] && break; sleep 0.05; done
  [ -S "$runtime/pipewire-0" ] || { echo "pipewire did not come up: $(tail -3 "$work/pipewire.log")"; return 1; }
  wireplumber 2>"$work/wireplumber.log" &
  sound_pids+=($!)
  pipewire-pulse 2>"$work/pipewire-pulse.log" &
  sound_pids+=($!)
  for _ in $(seq 600); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  pactl info >/dev/null 2>&1 || { echo "pipewire-pulse did not come up: $(tail -3 "$work/pipewire-pulse.log")"; return 1; }
  # The null sink is made once the session manager has set up the graph.
  local made=false
  for _ in $(seq 100); do
    if pactl load-module module-null-sink sink_name=quilvane rate=48000 channels=1 format=s16le \
      >/dev/null 2>&1; then
      made=true
      break
    fi
    sleep 0.1
  done
  $made && pactl set-default-sink quilvane || { echo "no null sink in PipeWire"; return 1; }
  # The session manager links new streams to the default sink; it must have
  # seen the sink first.
  for _ in $(seq 600); do
    pactl list short sinks | grep -q quilvane && return 0
    sleep 0.05
  done
  echo "the null sink did not appear"
  return 1
}

stop_sound_server() {
  local i
  [ -n "$pulse_pid" ] && { kill "$pulse_pid"; wait "$pulse_pid"; } 2>/dev/null
  pulse_pid=""
  for ((i = ${#sound_pids[@]} - 1; i >= 0; i--)); do kill "${sound_pids[i]}" 2>/dev/null; done
  for ((i = ${#sound_pids[@]} - 1; i >= 0; i--)); do wait "${sound_pids[i]}" 2>/dev/null; done
  sound_pids=()
  unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS
}
on_exit stop_sound_server

record_file=""
record_began=0

start_recording() {
  record_file=$1
  record_began=$(now_ms)
  parec --device=quilvane.monitor --format=s16le --rate=48000 --channels=1 --raw >"$1" &
  record_pid=$!
  on_exit '[ -n "$record_pid" ] && kill "$record_pid"'
}

recorded_at_least() { [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -ge "$2" ]; }

stop_recording() {
  [ -n "$record_pid" ] || return 0
  # The sink plays on without a pause, so the file is to hold 96000 bytes a
  # second from the recorder's start to a fifth of a second ago (the
  # recorder's connecting comes off that fifth).
  local due=$(((($(now_ms) - record_began - 200) * 96) / 2 * 2)) deadline=$((SECONDS + 20))
  while ! recorded_at_least "$record_file" "$due" && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
  recorded_at_least "$record_file" "$due" ||
    fail "the recording stopped growing at $(stat -c %s "$record_file") bytes, short of $due"
  kill "$record_pid" 2>/dev/null
  wait "$record_pid" 2>/dev/null
  record_pid=""
}

foreign_lines() {
  grep -v -x -E -e 'chooser|loading|paused|playing|exported|export cancelled|export failed' \
    -e 'sound device (lost|open)|rates [0-9]+ [0-9]+' \
    -e "$(sound_line gone)|$(sound_line back)|$(sound_line none)" "$trace"
}

# sound_line gone|back|none: the player's line when the sound goes, when it
# is back, when there is none at the start.
sound_line() {
  case $1 in
    gone) echo "quilvane-$steps: the sound device is gone; playing on silently until it is back" ;;
    back) echo "quilvane-$steps: the sound device is open; playing with sound" ;;
    none) echo "quilvane-$steps: no sound device could be opened; playing silently until one can" ;;
  esac
}

# trace_count LINE: how many times the player has traced LINE.
trace_count() { grep -cx -- "$1" "$trace" 2>/dev/null; }
# traced_more LINE COUNT: LINE traced more than COUNT times.
traced_more() { [ "$(trace_count "$1")" -gt "$2" ]; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# outage_failed MESSAGE: a failed check that ends the run: the player is
# closed (or killed), so that no later step takes its window for the next
# player's.
outage_failed() {
  fail "$1"
  close_if_shown
  wait_exit
}

sound_outage() {
  local name=$1 start=$2 song_wav=$3 song_seconds=$4 start_loss_ms=${5:-0}
  local into_ms=500 lost_before opened_before began killed opened w
  # From the paused start again, then a little into the song. Space only
  # once Home has been taken: in one pass Space would come first and pause.
  local playing_before paused_before gone_before back_before
  if [ "$(grep -x -e playing -e paused "$trace" | tail -n1)" = playing ]; then
    paused_before=$(trace_count paused)
    press Home
    wait_until traced_more paused "$paused_before" || { outage_failed "$name: Home did not pause"; return; }
  fi
  playing_before=$(trace_count playing)
  press space
  wait_until traced_more playing "$playing_before" || { outage_failed "$name: Space did not play again"; return; }
  began=$(now_ms)
  sleep "$(python3 -c "print((1000 + $into_ms) / 1000)")"
  lost_before=$(trace_count "sound device lost")
  opened_before=$(trace_count "sound device open")
  gone_before=$(trace_count "$(sound_line gone)")
  back_before=$(trace_count "$(sound_line back)")
  stop_sound_server
  killed=$(now_ms)
  wait_until traced_more "sound device lost" "$lost_before" ||
    { outage_failed "$name: the player did not notice that the server went"; return; }
  # Without a device the picture keeps moving, on the clock.
  w=$(window)
  "$probe" grab "$w" "$work/$name-outage-1.rgb"
  sleep 0.3
  "$probe" grab "$w" "$work/$name-outage-2.rgb"
  cmp -s "$work/$name-outage-1.rgb" "$work/$name-outage-2.rgb" &&
    fail "$name: the picture stood still while there was no sound server"
  "$start" || { outage_failed "$name: the sound server did not start again"; return; }
  start_recording "$work/$name-resumed.raw"
  wait_until traced_more "sound device open" "$opened_before" ||
    { outage_failed "$name: the player did not open the sound device again"; return; }
  opened=$(now_ms)
  # The rest of the song: until the recording holds its end (the sink may
  # take up to two seconds to start the new stream, with the picture waiting
  # for it, and the recorder as long to hand on what the sink played).
  local deadline=$((SECONDS + 30))
  until "$probe" resumed "$work/$name-resumed.raw" "$song_wav" 0 "$song_seconds" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] && alive || break
    sleep 0.2
  done
  # One line said the sound had gone and one that it was back, and nothing
  # else came to the terminal meanwhile (no sound library's messages).
  [ "$(trace_count "$(sound_line gone)")" -eq $((gone_before + 1)) ] &&
    [ "$(trace_count "$(sound_line back)")" -eq $((back_before + 1)) ] ||
    fail "$name: not one line for the sound gone and one for it back: $(grep -c "^quilvane-$steps: " "$trace") lines about the sound device"
  if ${sound_library_quiet:-true} && [ -n "$(foreign_lines)" ]; then
    fail "$name: other lines on stderr: $(foreign_lines | sort | uniq -c | sort -rn | head -n 5)"
  fi
  close_window
  wait_exit
  [ "$status" -eq 0 ] || fail "$name: closing the window after the outage gave exit status $status, not 0"
  stop_recording
  # Playback went on at its own pace while there was no server, so the
  # sound came back at the frame playback had got to when the device was
  # opened again: no earlier than the time since the song began, less what
  # the player may lose while it finds out that the device has gone (a
  # quarter of a second at most, where the device says so only when asked)
  # and some slack, and no later than that time (the open is traced and seen
  # after it happened; the device that starts late holds the picture back
  # with it), plus some slack for the song's own silence there and the
  # recording's start, and what the sound path itself loses.
  local after before
  after=$(python3 -c "print(($into_ms + $opened - $killed - 900) / 1000)")
  before=$(python3 -c "print(($opened - $began - 1000 + 300 + $start_loss_ms) / 1000)")
  "$probe" resumed "$work/$name-resumed.raw" "$song_wav" "$after" "$before" >"$work/$name-resumed.txt" ||
    fail "$name: after the outage the sink did not hear the rest of the song: $(cat "$work/$name-resumed.txt")"
  echo "$name: server gone $((opened - killed)) ms, device open again $(((opened - began - 1000))) ms into the song; $(tail -n1 "$work/$name-resumed.txt")"
}

close_in_outage() {
  local name=$1 song=$2 allowed=${3:-1000} lost_at closed_at
  start_player "$name" "$song"
  wait_for chooser || { outage_failed "$name: no chooser"; return; }
  press Return
  wait_for paused || { outage_failed "$name: the song did not load"; return; }
  press space
  wait_for playing || { outage_failed "$name: Space did not start playback"; return; }
  sleep 0.5
  # Nobody records the sink, which starts the new stream late: no reason to
  # give the device up before the server goes.
  ! traced "sound device lost" || fail "$name: the player gave its sound device up while the server ran"
  stop_sound_server
  wait_for "sound device lost" || { outage_failed "$name: the player did not notice that the server went"; return; }
  lost_at=$(now_ms)
  close_window
  while alive && [ $(($(now_ms) - lost_at)) -lt $((allowed + 5000)) ]; do sleep 0.01; done
  closed_at=$(now_ms)
  wait_exit
  [ "$status" -eq 0 ] || fail "$name: closing the window without a sound device gave exit status $status, not 0"
  [ $((closed_at - lost_at)) -le "$allowed" ] ||
    fail "$name: the player took $((closed_at - lost_at)) ms to end after the window was closed without a device"
  echo "$name: closed without a sound device, ended within $((closed_at - lost_at)) ms"
}
