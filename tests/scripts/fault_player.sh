#!/usr/bin/env bash
# The real player under faults, on a virtual X server:
#   - its window closed in every stage: the chooser, the first loading phase
#     (the song file still open), the second (the file closed, the synthesis
#     workers running), paused and playing: exit status 0 every time, and no
#     sanitizer report in a sanitizer build;
#   - no sound device (SDL's dummy driver, and a driver that does not exist):
#     the player still shows the chooser and both loading screens, loads the
#     song, shows the paused start exactly as the renderer draws it, plays at
#     the nominal rate of 60 frames per second (the frame reached after three
#     seconds of playing is found by comparing the window with the renderer's
#     pictures of the frames around it), and ends with status 0;
#   - the WAV export on a full disk (a file-size limit): it fails silently,
#     leaves no file behind, and playback keeps its pace.
# The player says what it is doing on stderr (QUILVANE_TRACE=1); the two
# loading phases are told apart by the song's file descriptor in /proc: the
# reader closes the file when it is done, and the passes between the phases
# take milliseconds, so a close sent then is taken by the synthesis, which
# takes one window event per tick. Every wait has a generous time-out.
# Called by CTest as: fault_player.sh STEPS BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/lib/prologue.sh"

# Under ThreadSanitizer every memory access is checked and the player runs
# several times slower; the checks that need it to keep real time (a
# loading screen in view 0.2 s after a stage began) are left out there,
# everything else (every stage closed, the rates, the pictures) holds.
realtime=true
case "$sanitizers" in *thread*) realtime=false ;; esac
command -v python3 >/dev/null || { echo "FAIL: python3 is not installed"; exit 1; }
TIMEOUT=120  # seconds, for every wait
source "$(dirname "$0")/lib/player_harness.sh"

# Songs: the demo (half a minute), and one that keeps both loading phases
# busy for a second or more (every key held for a quarter of an hour; four
# minutes do under ThreadSanitizer).
demo="$source/tests/fixtures/small_demo.mid"
heavy="$work/heavy.mid"
heavy_minutes=15
$realtime || heavy_minutes=4
python3 "$source/tools/hostile/hostile_songs.py" heavy "$heavy" "$heavy_minutes" 1 \
  || { echo "FAIL: the heavy song could not be written"; exit 1; }

# The song's file is open in the player (the first loading phase).
song_open() {
  local fd
  for fd in /proc/"$player_pid"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$1" ] && return 0
  done
  return 1
}
# lit_bytes FILE.rgb: a grabbed picture has a pixel that is not black.
lit_bytes() { [ -n "$(tr -d '\000' <"$1" | head -c 1 | od -An -tx1)" ]; }

# Passes the chooser, then waits for the first loading phase (the song's file
# open).
to_first_phase() {
  wait_until traced chooser || { fail "$row: no chooser"; return 1; }
  press Return
  wait_until song_open "$1" || { fail "$row: the song was never opened"; return 1; }
}

# From the first phase to the second: the file closed, and not yet paused.
song_closed() { ! song_open "$1"; }
to_second_phase() {
  wait_until song_closed "$1" || { fail "$row: the song was never closed"; return 1; }
  traced paused && { fail "$row: loading ended before the second phase was seen"; return 1; }
  return 0
}

# ---- The window closed in every stage -------------------------------------------

SDL_AUDIODRIVER=disk start_player close-chooser "$demo"
wait_until traced chooser || fail "$row: no chooser"
close_window
expect_clean_end "$row"

SDL_AUDIODRIVER=disk start_player close-reading "$heavy"
if to_first_phase "$heavy"; then close_window; fi
expect_clean_end "$row"
traced paused && fail "$row: the close was taken only after loading"

SDL_AUDIODRIVER=disk start_player close-synthesis "$heavy"
if to_first_phase "$heavy" && to_second_phase "$heavy"; then close_window; fi
expect_clean_end "$row"
traced paused && fail "$row: the close was taken only after loading"

SDL_AUDIODRIVER=disk start_player close-paused "$demo"
wait_until traced chooser && press Return
wait_until traced paused || fail "$row: never paused"
close_window
expect_clean_end "$row"

SDL_AUDIODRIVER=disk start_player close-playing "$demo"
wait_until traced chooser && press Return
wait_until traced paused && press space
wait_until traced playing || fail "$row: never playing"
sleep 0.5
close_window
expect_clean_end "$row"

# ---- The export on a full disk -------------------------------------------------------
# Writes past 64 KiB fail (a file-size limit whose signal is ignored fails
# them as a full disk does): the export fails silently and leaves no file,
# and playback goes on at its pace all the while.
rates_after_export() { sed -n '/^export failed$/,$p' "$trace" | grep -c '^rates '; }
two_rates_after_export() { [ "$(rates_after_export)" -ge 2 ]; }
export ZENITY_ANSWER="$work/full-disk" ZENITY_STATUS=0
PLAYER_FILE_LIMIT_KB=64 SDL_AUDIODRIVER=no-such-driver start_player export-full-disk "$demo"
wait_until traced chooser && press Return
wait_until traced paused && press space
if wait_until traced playing; then
  sleep 1.2  # a rate line from playing
  press s
  wait_until traced "export failed" || fail "$row: the export did not fail (or said nothing)"
  [ -e "$work/full-disk.wav" ] &&
    fail "$row: the failed export left $(stat -c %s "$work/full-disk.wav") bytes behind"
  traced exported && fail "$row: the export claims to have written the song"
  wait_until two_rates_after_export || fail "$row: playback did not go on after the export"
  # The two rate lines after the export cover the second it happened in.
  sed -n '/^export failed$/,$p' "$trace" | awk '$1 == "rates" {print $3}' | head -n 2 |
    while read -r audio; do
      [ "$audio" -ge 5700 ] && [ "$audio" -le 6300 ] ||
        echo "FAIL: $row: the audio rate was $audio hundredths around the export"
    done | tee "$work/export-rates" | grep -q . && fail "$row: the sound thread lost its pace"
else
  fail "$row: never playing"
fi
close_window
expect_clean_end "$row"
unset ZENITY_ANSWER ZENITY_STATUS

# ---- No sound device ----------------------------------------------------------------

# The renderer's picture of the demo at frame F, paused: $work/frame-F.png.
picture() {
  [ -f "$work/frame-$1.png" ] ||
    "$reference_render" --quiet --paused --png "$work/frame-$1.png" --frame "$1" "$demo" ||
    fail "the renderer could not draw frame $1"
}

# best_frame FIRST LAST SOURCE: the frame among FIRST..LAST whose picture is
# closest to SOURCE (the window, or a grabbed .rgb), as "FRAME DIFFERENT_PIXELS".
best_frame() {
  local first=$1 last=$2 source=$3 f files=()
  for f in $(seq "$first" "$last"); do picture "$f"; files+=("$work/frame-$f.png"); done
  "$probe" match "$source" "${files[@]}" | awk -v first="$first" '$1 == "best" {print first + $2, $3}'
}

pixels=$(( ($([ "$steps" = 19 ] && echo 1040 || echo 1280)) * 720 ))
for driver in dummy no-such-driver; do
  # Without a driver the device thread calls back from the clock: within 5%
  # of 60 frames per second. SDL's dummy driver takes 512 samples every
  # 10 ms (its delay is rounded down to whole milliseconds), 51200 a second,
  # and the player follows the device: 64 frames per second, within 10% of
  # nominal.
  if [ "$driver" = dummy ]; then rate_low=5400 rate_high=6800; else rate_low=5700 rate_high=6300; fi
  # The screens of a song that takes a while to load; the window is closed
  # during synthesis (the rows below load and play the demo).
  SDL_AUDIODRIVER="$driver" start_player "$driver-screens" "$heavy"
  if wait_until traced chooser; then
    sleep 0.2
    "$probe" grab "$(window)" "$work/chooser.rgb"
    [ "$("$probe" lit "$(window)")" -gt 0 ] || fail "$row: the chooser is black"
    if to_first_phase "$heavy"; then
      sleep 0.2
      "$probe" grab "$(window)" "$work/first.rgb"
      if $realtime; then
        cmp -s "$work/chooser.rgb" "$work/first.rgb" && fail "$row: no first loading screen"
        [ "$("$probe" lit "$(window)")" -gt 0 ] || fail "$row: the first loading screen is black"
      fi
      if to_second_phase "$heavy"; then
        sleep 0.05
        "$probe" grab "$(window)" "$work/second.rgb"
        close_window
        if $realtime; then
          cmp -s "$work/first.rgb" "$work/second.rgb" && fail "$row: no second loading screen"
          lit_bytes "$work/second.rgb" || fail "$row: the second loading screen is black"
        fi
      fi
    fi
  else
    fail "$row: no chooser"
  fi
  alive && close_if_shown
  expect_clean_end "$row"
  traced paused && fail "$row: the close was taken only after loading"

  # The paused start, then three seconds of playing at the nominal rate.
  SDL_AUDIODRIVER="$driver" start_player "$driver-rate" "$demo"
  wait_until traced chooser && press Return
  if wait_until traced paused; then
    sleep 0.3
    read -r frame different <<<"$(best_frame -62 -58 "$(window)")"
    [ "${frame:-}" = -60 ] || fail "$row: the paused start looks like frame ${frame:-?}, not -60"
    # The rate figures of the overlay may differ from the renderer's.
    [ "${different:-$pixels}" -lt $((pixels / 100)) ] ||
      fail "$row: the paused start differs from the renderer's in ${different:-?} pixels"
    press space
    started=$(date +%s%N)
    wait_until traced playing || fail "$row: Space did not start playback"
    sleep 3
    press space
    stopped=$(date +%s%N)
    wait_until traced_twice paused || fail "$row: Space did not pause"
    sleep 0.3
    "$probe" grab "$(window)" "$work/played.rgb"
    elapsed_ms=$(( (stopped - started) / 1000000 ))
    expected=$(( -60 + 60 * elapsed_ms / 1000 ))
    read -r frame different <<<"$(best_frame $((expected - 30)) $((expected + 30)) "$work/played.rgb")"
    if [ -z "${frame:-}" ] || [ "${different:-$pixels}" -ge $((pixels / 100)) ]; then
      fail "$row: after $elapsed_ms ms of playing the picture is no frame near $expected"
    else
      # Frames per second, in hundredths, over the time between the keys.
      rate=$(( (frame + 60) * 100000 / elapsed_ms ))
      echo "$row: frame $frame after $elapsed_ms ms: $((rate / 100)).$(printf %02d $((rate % 100))) frames per second"
      [ "$rate" -ge "$rate_low" ] && [ "$rate" -le "$rate_high" ] ||
        fail "$row: played at $rate hundredths of a frame per second, not $rate_low to $rate_high"
    fi
  else
    fail "$row: loading did not finish without a sound device"
  fi
  close_window
  expect_clean_end "$row"
done

[ "$failures" -eq 0 ] || show_traces
finish_checks "player faults"
