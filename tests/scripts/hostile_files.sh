#!/usr/bin/env bash
# The renderer against a table of hostile files: prefixes of a small real
# song (cut at every byte where it matters, at every fifth elsewhere), random
# byte flips of the demo, enormous delta times and meta lengths,
# chunk lengths past the end of the file, ten thousand empty tracks, division
# 0 and an SMPTE division, notes that would last for days, unsupported status
# bytes, an empty file, a directory, a missing path and an unreadable file.
#
# Every row must end in bounded time (timeout) and memory (ulimit -v) with
# exit status 0 or 2; status 2 comes with a message and leaves no output file;
# status 0 leaves whole outputs: a grid file of one line per row of the
# statistics, a WAV file whose header matches its size and the statistics'
# sample count, a picture that ends with its last chunk.
# The files come from tools/hostile/hostile_songs.py; manifest.tsv lists each
# with the statuses it may end with and what stderr must say.
# Called by CTest as: hostile_files.sh STEPS BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/lib/prologue.sh"

python3 "$source/tools/hostile/hostile_songs.py" table "$work/in" --song "$source/assets/demo.mid" \
  || { echo "FAIL: the hostile file generator failed"; exit 1; }

# Sanitizer builds reserve terabytes of address space for their shadow
# memory, so an address-space limit cannot apply to them; there the renderer
# is given an explicit memory budget instead.
sanitized=0
grep -Eq '^QUILVANE_SANITIZE:STRING=.+' "$build/CMakeCache.txt" 2>/dev/null && sanitized=1
LIMIT_KB=$((1536 * 1024))  # 1.5 GiB of address space
SECONDS_PER_ROW=30

# The outputs of every run: the grid; rows other than the prefixes (and
# every twentieth prefix) also write the song as WAV and draw a picture (at
# a frame inside the song, where the overlay shows its tick and tempo).
outputs=()

# run NAME INPUT [RUNNER...]: renders INPUT with statistics and $outputs,
# leaving the status in $status, stdout in $work/out, stderr in $work/err.
run() {
  local name=$1 input=$2; shift 2
  rm -f "$work/grid.txt" "$work/picture.png" "$work/song.wav"
  if [ "$sanitized" -eq 1 ]; then
    timeout "$SECONDS_PER_ROW" "$@" "$render" --quiet --stats --memory-budget 256 \
      "${outputs[@]}" "$input" >"$work/out" 2>"$work/err"
  else
    (ulimit -v "$LIMIT_KB" && exec timeout "$SECONDS_PER_ROW" "$@" "$render" --quiet --stats \
       "${outputs[@]}" "$input") >"$work/out" 2>"$work/err"
  fi
  status=$?
}

# wav_whole FILE SAMPLES: the file is a WAV of SAMPLES samples whose header
# announces exactly what the file holds.
wav_whole() {
  local size riff data
  size=$(stat -c %s "$1" 2>/dev/null) || return 1
  riff=$(od -An -tu4 -j4 -N4 "$1" | tr -d ' ')
  data=$(od -An -tu4 -j40 -N4 "$1" | tr -d ' ')
  [ "$(head -c 4 "$1")" = RIFF ] && [ "$size" -eq $((44 + 2 * $2)) ] &&
    [ "$riff" -eq $((size - 8)) ] && [ "$data" -eq $((size - 44)) ]
}

# png_whole FILE: the file is a PNG that ends with its IEND chunk.
png_whole() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] &&
    [ "$(tail -c 12 "$1" | od -An -tx1 | tr -d ' \n')" = "0000000049454e44ae426082" ]
}

# check NAME STATUSES PATTERN: the outcome of the last run.
check() {
  local name=$1 statuses=$2 pattern=$3
  case "|$statuses|" in
    *"|$status|"*) ;;
    *)
      if [ "$status" -eq 124 ]; then fail "$name: did not finish within $SECONDS_PER_ROW s"
      elif [ "$status" -gt 128 ]; then fail "$name: killed by signal $((status - 128)): $(head -c 400 "$work/err")"
      else fail "$name: exit status $status, expected $statuses: $(head -c 400 "$work/err")"; fi
      return ;;
  esac
  if [ -n "$pattern" ] && ! grep -Eq -- "$pattern" "$work/err"; then
    fail "$name: stderr '$(head -c 400 "$work/err")' does not match /$pattern/"
  fi
  if [ "$status" -eq 2 ]; then
    [ -s "$work/err" ] || fail "$name: refused without a message"
    [ -e "$work/grid.txt" ] && fail "$name: refused but left a grid file"
    [ -e "$work/picture.png" ] && fail "$name: refused but left a picture"
    [ -e "$work/song.wav" ] && fail "$name: refused but left a WAV file"
  else
    if [[ " ${outputs[*]} " == *" --png "* ]] && ! png_whole "$work/picture.png"; then
      fail "$name: succeeded without a whole picture"
    fi
    if [[ " ${outputs[*]} " == *" --wav "* ]]; then
      local samples
      samples=$(grep -Eo '"samples":[0-9]+' "$work/out" | cut -d: -f2)
      wav_whole "$work/song.wav" "${samples:-0}" ||
        fail "$name: succeeded without a whole WAV file of ${samples:-?} samples"
    fi
    local rows lines
    rows=$(grep -Eo '"rows":[0-9]+' "$work/out" | cut -d: -f2)
    if [ -z "$rows" ]; then fail "$name: no statistics: $(head -c 200 "$work/out")"; return; fi
    if [ ! -f "$work/grid.txt" ]; then fail "$name: succeeded without a grid file"; return; fi
    lines=$(wc -l <"$work/grid.txt")
    [ "$lines" -eq "$rows" ] || fail "$name: grid file has $lines lines for $rows rows"
  fi
}

rows=0
while IFS=$'\t' read -r name statuses pattern; do
  outputs=(--grid "$work/grid.txt")
  if [[ "$name" != prefix-* ]] || [ $((10#${name#prefix-} % 20)) -eq 0 ]; then
    outputs+=(--wav "$work/song.wav" --png "$work/picture.png" --frame 30)
  fi
  run "$name" "$work/in/$name.mid"
  check "$name" "$statuses" "$pattern"
  rows=$((rows + 1))
done <"$work/in/manifest.tsv"

# Paths that are not readable songs.
outputs=(--grid "$work/grid.txt")
mkdir "$work/dir"
run directory "$work/dir"; check directory 2 'not a regular file'
run missing "$work/missing.mid"; check missing 2 'cannot open'
cp "$source/assets/demo.mid" "$work/locked.mid"
chmod 000 "$work/locked.mid"
if [ "$(id -u)" -ne 0 ]; then
  run unreadable "$work/locked.mid"; check unreadable 2 'cannot open'
elif command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  # As root permissions do not apply: read it as nobody, which may write
  # the grid into the work directory no more than it may read the song.
  chmod 777 "$work"
  run unreadable "$work/locked.mid" setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups
  check unreadable 2 'cannot open'
  chmod 755 "$work"
else
  echo "skipped unreadable: running as root without setpriv, permissions do not apply"
fi

finish_checks "hostile files ($((rows + 3)) rows)"
