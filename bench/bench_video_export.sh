#!/usr/bin/env bash
# The video export's own share of its time: whole runs of the renderer's
# --video on a song at the player's size, 1920x1080 and 3840x2160, once with
# a stand-in encoder that only reads its input to the end (`cat`, so what is
# timed is the renderer's own work: loading, synthesis, the sound track,
# drawing the pictures and handing them over) and once with ffmpeg and the
# default H.264 encoder. The share is the stand-in's time over the H.264
# time, both taken in the same run of this script. The pictures are handed
# over at the player's size and made into the --video-size picture by
# ffmpeg's own filters, so that scaling counts with the encoder's time, not
# the renderer's. Not run by the tests.
#
# Usage: bench/bench_video_export.sh [--renderer PROGRAM] [--song FILE]
#          [--sizes "native 1920x1080 3840x2160"] [--runs N] [-- RENDERER-OPTIONS...]
# Defaults: build/quilvane-render-19, assets/cascade.mid (the demo), all three
# sizes, one run each (with more, the shortest time of each kind counts).
# Options after -- go to every run of the renderer (for example
# --video-preset veryfast, or --threads 1).
set -u
source_dir=$(cd "$(dirname "$0")/.." && pwd)
renderer="$source_dir/build/quilvane-render-19"
song="$source_dir/assets/cascade.mid"
sizes="native 1920x1080 3840x2160"
runs=1
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --renderer) renderer=$2; shift 2 ;;
    --song) song=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$renderer" ] || { echo "no renderer at $renderer" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/standin"
printf '#!/bin/sh\nexec cat >/dev/null\n' >"$work/standin/ffmpeg"
chmod +x "$work/standin/ffmpeg"

# seconds PATH-PREFIX SIZE: the shortest of $runs whole runs, in seconds.
seconds() {
  local prefix=$1 size=$2 best="" k start end took
  local size_option=()
  [ "$size" = native ] || size_option=(--video-size "$size")
  for ((k = 0; k < runs; k++)); do
    rm -f "$work/video.mp4"
    start=$(date +%s.%N)
    PATH="$prefix$PATH" "$renderer" -q "${size_option[@]}" "${extra[@]}" \
      --video "$work/video.mp4" "$song" || { echo "the renderer failed" >&2; exit 1; }
    end=$(date +%s.%N)
    took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
    if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
  done
  echo "$best"
}

echo "renderer: $renderer ${extra[*]}"
echo "song: $song; $(nproc) cores; $runs run(s) of each, the shortest counts"
printf '%-10s %12s %12s %8s\n' size stand-in H.264 share
for size in $sizes; do
  standin=$(seconds "$work/standin:" "$size")
  encoded=$(seconds "" "$size")
  share=$(awk -v s="$standin" -v e="$encoded" 'BEGIN { printf "%.0f%%", 100 * s / e }')
  printf '%-10s %11ss %11ss %8s\n' "$size" "$standin" "$encoded" "$share"
done
