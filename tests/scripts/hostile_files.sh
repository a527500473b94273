#!/usr/bin/env bash
# The renderer against a table of hostile files: prefixes of a small real
# song (cut at every byte where it matters, at every fifth elsewhere), random
# byte flips of the demo, enormous delta times and meta lengths,
# chunk lengths past the end of the file, ten thousand empty tracks, division
# 0 and an SMPTE division, notes that would last for days, unsupported status
# bytes, an empty file, a directory, a missing path and an unreadable file;
# and the fuzzer's seeds (tests/fuzz/corpus, apart from the copies of rows of
# this table).
#
# Every row must end in bounded time (timeout) and memory (ulimit -v) with
# exit status 0 or 2; status 2 comes with a message and leaves no output file;
# status 0 leaves whole outputs: a grid file of one line per row of the
# statistics, a WAV file whose header matches its size and the statistics'
# sample count, a picture that ends with its last chunk (drawn at a frame and
# scale that change from row to row: inside the song, before it, far past
# its end), and for the short songs a lossless video (FFV1 in Matroska, one
# picture per second of song, in a run of its own) that ffprobe reads with
# the picture count of the plan, ceil((rows + 1) / 60), and no temporary
# file left behind.
# The files come from tools/hostile/hostile_songs.py; manifest.tsv lists each
# with the statuses it may end with and what stderr must say.
# Called by CTest as: hostile_files.sh STEPS BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/lib/prologue.sh"

python3 "$source/tools/hostile/hostile_songs.py" table "$work/in" --song "$source/tests/fixtures/small_demo.mid" \
  || { echo "FAIL: the hostile file generator failed"; exit 1; }

# Sanitizer builds reserve terabytes of address space for their shadow
# memory, so an address-space limit cannot apply to them; there the renderer
# is given an explicit memory budget instead.
sanitized=0
grep -Eq '^QUILVANE_SANITIZE:STRING=.+' "$build/CMakeCache.txt" 2>/dev/null && sanitized=1
LIMIT_KB=$((1536 * 1024))  # 1.5 GiB of address space
SECONDS_PER_ROW=30

# The video runs need ffmpeg and ffprobe (scripts/packages.txt lists them);
# without them the other outputs are still checked. The renderer keeps the
# video's temporary sound track in $TMPDIR, here a folder of our own.
video=1
if ! command -v ffmpeg >/dev/null || ! command -v ffprobe >/dev/null; then
  video=0
  echo "note: no ffmpeg and ffprobe, the video runs are left out"
fi
export TMPDIR="$work/tmp"
mkdir "$TMPDIR"
VIDEO_MAX_ROWS=3600  # a minute at 60 frames per second: at most 61 pictures
# Every video costs ffmpeg's start and ffprobe's (about 0.35 s on two
# cores). The seeds are ordinary songs: one of them gets its video only when
# no row before it had a grid of as many rows (the plan and the sound track
# depend on the row count). Under the sanitizers, which slow the renderer and
# not ffmpeg, one in four of the video rows is enough to run the streaming
# code on hostile grids.
video_every=1
[ "$sanitized" -eq 1 ] && video_every=4
video_turn=0
declare -A video_rows_done=()

# The outputs of every run: the grid; rows other than the prefixes (and
# every twentieth prefix) also write the song as WAV and draw a picture;
# some then make a video in a second run.
outputs=()

# The picture's frame and scale, taken in turn: inside the song (where the
# overlay shows its tick and tempo), its first frame, the paused lead-in,
# far past the end, and the extremes of the frame number.
views=("--frame 30 --vscale 5" "--frame 0 --vscale 1" "--frame -60 --vscale 10 --paused"
       "--frame 1000000 --vscale 3" "--frame 2147483647 --vscale 10" "--frame -2147483648 --vscale 1")
view_turn=0
picture_outputs() {
  # shellcheck disable=SC2206
  outputs+=(--wav "$work/song.wav" --png "$work/picture.png" ${views[view_turn % ${#views[@]}]})
  view_turn=$((view_turn + 1))
}
video_outputs=(--video "$work/video.mkv" --video-codec ffv1 --video-fps 1)

# run NAME INPUT [RUNNER...]: renders INPUT with statistics and $outputs,
# leaving the status in $status, stdout in $work/out, stderr in $work/err.
run() {
  local name=$1 input=$2; shift 2
  rm -f "$work/grid.txt" "$work/picture.png" "$work/song.wav" "$work/video.mkv"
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

# video_whole FILE PICTURES: the file is a whole Matroska video of PICTURES
# FFV1 pictures with a FLAC sound track (every packet read by ffprobe).
video_whole() {
  local streams
  streams=$(ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets \
    -of csv=p=0 "$1" 2>&1) || return 1
  [ "$(sed -n 1p <<<"$streams")" = "ffv1,$2" ] && [[ "$(sed -n 2p <<<"$streams")" == flac,* ]]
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
    [ -e "$work/video.mkv" ] && fail "$name: refused but left a video"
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
    if [[ " ${outputs[*]} " == *" --video "* ]]; then
      local pictures=$(((rows + 1 + 59) / 60))  # ceiling: one picture per 60 frames
      video_whole "$work/video.mkv" "$pictures" ||
        fail "$name: succeeded without a whole video of $pictures pictures: $(ffprobe -v error \
          -count_packets -show_entries stream=codec_name,nb_read_packets -of csv=p=0 "$work/video.mkv" 2>&1 | head -c 300)"
    fi
    if [[ " ${outputs[*]} " == *" --grid "* ]]; then
      if [ ! -f "$work/grid.txt" ]; then fail "$name: succeeded without a grid file"; return; fi
      lines=$(wc -l <"$work/grid.txt")
      [ "$lines" -eq "$rows" ] || fail "$name: grid file has $lines lines for $rows rows"
    fi
  fi
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$name: left $(ls "$TMPDIR") in TMPDIR"
  rm -rf "${TMPDIR:?}"/*
}

# row NAME INPUT STATUSES PATTERN PICTURE VIDEO: one row: the grid (with the
# WAV and a picture when PICTURE is 1), then, when VIDEO is 1 (or 2 and the
# row count is new) and the song is short or refused, the video in a run of
# its own.
row() {
  local name=$1 input=$2 statuses=$3 pattern=$4
  outputs=(--grid "$work/grid.txt")
  [ "$5" -eq 1 ] && picture_outputs
  run "$name" "$input"
  check "$name" "$statuses" "$pattern"
  [ "$6" -ge 1 ] && [ "$video" -eq 1 ] || return 0
  local kind=refused
  if [ "$status" -eq 0 ]; then
    kind=$(grep -Eo '"rows":[0-9]+' "$work/out" | cut -d: -f2)
    [ "${kind:-0}" -le "$VIDEO_MAX_ROWS" ] || return 0
  fi
  [ "$6" -eq 2 ] && [ -n "${video_rows_done[$kind]:-}" ] && return 0
  video_rows_done[$kind]=1
  video_turn=$((video_turn + 1))
  [ $((video_turn % video_every)) -eq 0 ] || return 0
  outputs=("${video_outputs[@]}")
  run "$name" "$input"
  check "$name (video)" "$statuses" "$pattern"
  videos=$((videos + 1))
}

# The table: every row writes a grid; all but most prefixes also the WAV and
# a picture; the video for every row but the prefixes and the byte flips
# (near-copies of each other), and for one in a hundred prefixes and one in
# ten flips.
rows=0 videos=0
while IFS=$'\t' read -r name statuses pattern; do
  picture=1 video_row=1
  case "$name" in
    prefix-*)
      [ $((10#${name#prefix-} % 20)) -eq 0 ] || picture=0
      [ $((10#${name#prefix-} % 100)) -eq 0 ] || video_row=0 ;;
    flip-*) [ $((10#${name#flip-} % 10)) -eq 0 ] || video_row=0 ;;
  esac
  row "$name" "$work/in/$name.mid" "$statuses" "$pattern" "$picture" "$video_row"
  rows=$((rows + 1))
done <"$work/in/manifest.tsv"

# The fuzzer's seeds: loaded or refused, every output whole.
for seed in "$source"/tests/fuzz/corpus/*.mid; do
  name=$(basename "$seed" .mid)
  [[ "$name" == hostile-* ]] && continue  # rows of the table above
  row "seed $name" "$seed" "0|2" "" 1 2
  rows=$((rows + 1))
done

# Paths that are not readable songs.
outputs=(--grid "$work/grid.txt")
mkdir "$work/dir"
run directory "$work/dir"; check directory 2 '^cannot open .*: Is a directory$'
run missing "$work/missing.mid"; check missing 2 '^cannot open .*: No such file or directory$'
cp "$source/tests/fixtures/small_demo.mid" "$work/locked.mid"
chmod 000 "$work/locked.mid"
if [ "$(id -u)" -ne 0 ]; then
  run unreadable "$work/locked.mid"; check unreadable 2 '^cannot open .*: Permission denied$'
elif command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  # As root permissions do not apply: read it as nobody, which may write
  # the grid into the work directory no more than it may read the song.
  chmod 777 "$work"
  run unreadable "$work/locked.mid" setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups
  check unreadable 2 '^cannot open .*: Permission denied$'
  chmod 755 "$work"
else
  echo "skipped unreadable: running as root without setpriv, permissions do not apply"
fi

finish_checks "hostile files ($((rows + 3)) rows, $videos videos)"
