#!/usr/bin/env bash
# The renderer's outputs (the grid as text, the song as WAV, written by the
# same writer as the player's export, the picture as PNG) when writing
# fails: a full disk (/dev/full), a disk that fills up half-way (a file size
# limit, ulimit -f, with SIGXFSZ ignored so that writes fail with EFBIG as on
# a full disk), a directory without write permission and a directory that
# does not exist; and a stop signal (SIGINT, SIGTERM, SIGHUP) while the grid
# or the WAV is being written.
# Each must end with exit status 1 and a message, and leave no file behind
# that claims to be whole; a device named as the output is left alone.
# Called by CTest as: fault_outputs.sh STEPS BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/lib/prologue.sh"
song="$source/tests/fixtures/small_demo.mid"

# The outputs the renderer writes, as option and file name.
outputs=("--grid grid.txt" "--wav song.wav" "--png picture.png")

# expect_failure ROW OUTPUT_PATH PATTERN [RUNNER...] -- OPTION: one output
# option aimed at OUTPUT_PATH must fail with status 1 and PATTERN on stderr,
# and OUTPUT_PATH must not be a regular file afterwards.
expect_failure() {
  local row=$1 path=$2 pattern=$3; shift 3
  local runner=()
  while [ "$1" != "--" ]; do runner+=("$1"); shift; done
  local option=$2
  "${runner[@]}" "$render" --quiet "$option" "$path" "$song" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq 1 ] || fail "$row $option: exit status $status, expected 1: $(head -c 300 "$work/err")"
  grep -Eq -- "$pattern" "$work/err" || fail "$row $option: stderr '$(head -c 300 "$work/err")' does not match /$pattern/"
  [ -f "$path" ] && fail "$row $option: left $path behind"
  return 0
}

for entry in "${outputs[@]}"; do
  option=${entry%% *} name=${entry#* }

  # A full disk: the device stays a device.
  expect_failure "full disk" /dev/full 'No space left on device' -- "$option"
  [ -c /dev/full ] || fail "/dev/full is no longer a device"

  # The disk fills up after a few kilobytes (a picture holds about ten): the
  # partial file is removed.
  expect_failure "disk full half-way" "$work/$name" 'File too large' \
    bash -c 'trap "" XFSZ; ulimit -f 4; exec "$@"' limit -- "$option"

  # A directory that does not exist.
  expect_failure "missing directory" "$work/no-such-dir/$name" 'cannot create' -- "$option"

  # A directory without write permission (as root permissions do not apply:
  # write as nobody when possible).
  mkdir -p "$work/locked"
  chmod 555 "$work/locked"
  if [ "$(id -u)" -ne 0 ]; then
    expect_failure "read-only directory" "$work/locked/$name" 'cannot create' -- "$option"
  elif command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
    expect_failure "read-only directory" "$work/locked/$name" 'cannot create' \
      setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups -- "$option"
  else
    echo "skipped read-only directory: running as root without setpriv"
  fi
done

# interrupt SIGNAL OPTION SONG: the renderer writing OPTION to a regular file
# gets SIGNAL while it holds the file open. To catch it there, the script
# waits for the file to appear, freezes the renderer (SIGSTOP) and sends the
# signal only when the file is still open (else it tries again); the
# renderer must then remove the partial file and end with status 1. Started
# with the stop signals at their defaults: a background job of a script
# would otherwise ignore SIGINT, and an ignored signal stays ignored.
interrupt() {
  local signal=$1 option=$2 input=$3 path="$work/interrupted" attempt pid open fd status=0
  for attempt in 1 2 3; do
    rm -f "$path"
    env --default-signal=INT,TERM,HUP "$render" --quiet "$option" "$path" "$input" \
      >"$work/out" 2>"$work/err" &
    pid=$!
    while [ ! -e "$path" ] && kill -0 "$pid" 2>/dev/null; do :; done
    kill -STOP "$pid" 2>/dev/null
    open=0
    for fd in /proc/"$pid"/fd/*; do [ "$fd" -ef "$path" ] && open=1; done
    [ "$open" -eq 1 ] && kill "-$signal" "$pid"
    kill -CONT "$pid" 2>/dev/null
    wait "$pid"
    status=$?
    [ "$open" -eq 1 ] && break
  done
  local row="SIG$signal during $option"
  [ "$open" -eq 1 ] || { fail "$row: the renderer always finished before it could be stopped"; return; }
  [ "$status" -eq 1 ] || fail "$row: exit status $status, expected 1: $(head -c 300 "$work/err")"
  grep -q "interrupted by signal $(kill -l "$signal")" "$work/err" ||
    fail "$row: stderr '$(head -c 300 "$work/err")' does not name the signal"
  [ -e "$path" ] && fail "$row: left the partial file behind"
  return 0
}
# Outputs that take a moment to write: a minute of every key held (13 MB of
# grid text) and five minutes of sound (31 MB of WAV).
python3 "$source/tools/hostile/hostile_songs.py" heavy "$work/heavy.mid" 1 1
"$build/quilvane-gen-song" "$work/long.mid" --notes 100 --tracks 1 --seconds 300 --seed 3 >/dev/null
for signal in INT TERM HUP; do
  interrupt "$signal" --grid "$work/heavy.mid"
  interrupt "$signal" --wav "$work/long.mid"
done

finish_checks "output faults"
