#!/usr/bin/env bash
# The Windows renderer under Wine against the Linux renderer: for every song
# below, both run with the same options and must end with the same status
# and write the same --stats, --grid, -o (WAV) and --png outputs, byte for
# byte, and say the same on stderr (a refusal's reason, the warnings of a
# song read leniently):
#   - the demo song, at the default rate (with a picture inside the song and
#     the paused start) and at 1 and 1000 frames per second;
#   - songs from quilvane-gen-song: many tracks and notes, tempo changes,
#     running status;
#   - the rows of the hostile table (tools/hostile/hostile_songs.py) that
#     write every output: all but the prefixes of the small song, and every
#     twentieth prefix; a row refused by both (status 2) must be refused by
#     both;
#   - a missing file and a folder ("cannot open SONG: REASON").
# The memory budget is given (--memory-budget) so that both machines refuse
# the same notes. Called by CTest in the Windows build as:
# windows_outputs.sh STEPS BUILD_DIR SOURCE_DIR, with QUILVANE_HOST_BUILD
# naming the Linux build.
source "$(dirname "${BASH_SOURCE[0]}")/lib/prologue.sh"
host=${QUILVANE_HOST_BUILD:-}
[ -n "$host" ] && [ -x "$host/quilvane-render-$steps" ] || skip "no Linux build (QUILVANE_HOST_BUILD)"
linux="$host/quilvane-render-$steps"
windows="$build/quilvane-render-$steps.exe"
[ -f "$windows" ] || { echo "FAIL: $windows was not built"; exit 1; }
demo=$(ls "$source"/assets/*.mid | head -n1)
SECONDS_PER_RUN=120
compared=0

# same NAME SONG OPTIONS...: runs both renderers on SONG with OPTIONS and
# every output, and compares.
same() {
  local name=$1 song=$2; shift 2
  local side status_linux status_windows
  for side in linux windows; do mkdir -p "$work/$side"; rm -f "$work/$side"/*; done
  (cd "$work/linux" && timeout "$SECONDS_PER_RUN" "$linux" --quiet --memory-budget 256 --stats \
    --grid grid.txt -o song.wav --png picture.png "$@" "$song" >stats.json 2>errors.txt)
  status_linux=$?
  (cd "$work/windows" && timeout "$SECONDS_PER_RUN" "$build/wine-run" "$windows" --quiet \
    --memory-budget 256 --stats --grid grid.txt -o song.wav --png picture.png "$@" "$song" \
    >stats.json 2>errors.txt)
  status_windows=$?
  compared=$((compared + 1))
  if [ "$status_linux" -ne "$status_windows" ]; then
    fail "$name: status $status_windows on Windows, $status_linux on Linux: $(head -c 300 "$work/windows/errors.txt")"
    return
  fi
  local output
  for output in stats.json grid.txt song.wav picture.png errors.txt; do
    if [ -f "$work/linux/$output" ] || [ -f "$work/windows/$output" ]; then
      cmp -s "$work/linux/$output" "$work/windows/$output" ||
        fail "$name: $output differs ($(stat -c %s "$work/windows/$output" 2>/dev/null || echo no) bytes on Windows, $(stat -c %s "$work/linux/$output" 2>/dev/null || echo no) on Linux)"
    fi
  done
}

# ---- The demo ---------------------------------------------------------------------
same demo "$demo" --frame 600
same demo-paused "$demo" --frame -60 --paused --lang ru --vscale 9
same demo-1fps "$demo" --fps 1 --frame 10
same demo-1000fps "$demo" --fps 1000 --frame 20000 --vscale 2

# ---- Generated songs --------------------------------------------------------------
"$host/quilvane-gen-song" "$work/many-tracks.mid" --notes 60000 --tracks 64 --seconds 90 >/dev/null \
  && same gen-many-tracks "$work/many-tracks.mid" --frame 2000
"$host/quilvane-gen-song" "$work/dense.mid" --notes 200000 --tracks 16 --seconds 30 >/dev/null \
  && same gen-dense "$work/dense.mid" --frame 900 --lang drum
"$host/quilvane-gen-song" "$work/short.mid" --notes 3000 --tracks 2 --seconds 5 >/dev/null \
  && same gen-short-480fps "$work/short.mid" --fps 480 --frame 1200 --lang es

# ---- The hostile table --------------------------------------------------------------
python3 "$source/tools/hostile/hostile_songs.py" table "$work/hostile" \
  --song "$source/tests/fixtures/small_demo.mid" >/dev/null \
  || { echo "FAIL: the hostile file generator failed"; exit 1; }
prefixes=0
while IFS=$'\t' read -r row _ _; do
  if [[ "$row" == prefix-* ]]; then
    prefixes=$((prefixes + 1))
    [ $((prefixes % 20)) -eq 1 ] || continue
  fi
  [ -f "$work/hostile/$row" ] || [ -f "$work/hostile/$row.mid" ] || continue
  file="$work/hostile/$row"
  [ -f "$file" ] || file="$file.mid"
  same "hostile $row" "$file" --frame 30
done <"$work/hostile/manifest.tsv"

# ---- Names that cannot be opened ----------------------------------------------------
same missing "$work/missing.mid"
same folder "$work/hostile"

echo "compared the outputs of $compared runs"
finish_checks "Windows renderer outputs"
