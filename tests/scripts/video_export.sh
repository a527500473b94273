#!/usr/bin/env bash
# The renderer's video output end to end, checked with ffprobe and ffmpeg:
# picture count, frame rate and duration; the sound track against the WAV
# export sample for sample; decoded pictures against --png of the same frames
# pixel for pixel (lossless FFV1 in Matroska), drawn on one thread or on
# several, also scaled for sharing (--video-size, with whole factors and
# --video-fit sharp); the default H.264/AAC MP4; the encoder's preset and
# quality handed over or refused; and the failures: no ffmpeg, an encoder
# ffmpeg refuses, ffmpeg dying mid-stream or failing, a stop signal, each
# leaving no partial video and no temporary file behind.
# Called by CTest as: video_export.sh STEPS BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) when ffmpeg is not installed; scripts/test installs it.
source "$(dirname "$0")/lib/prologue.sh"
if ! command -v ffmpeg >/dev/null || ! command -v ffprobe >/dev/null; then
  skip "ffmpeg and ffprobe are not installed (Debian package ffmpeg, listed in scripts/packages.txt)"
fi
# The encoders take every core they find; at low priority they leave the CPU
# to tests that run at the same time and measure their own pace.
renice -n 10 -p $$ >/dev/null 2>&1
# The renderer keeps its temporary sound track here, so the checks can see
# that nothing is left behind.
export TMPDIR="$work/tmp"
mkdir "$TMPDIR"

# probe FILE: reads the video's facts once (pictures counted by decoding);
# fact KEY then gives one of them: video.codec_name, audio.duration,
# format.duration... Stream 0 is the pictures and stream 1 the sound, in the
# order the renderer maps them.
probe() {
  ffprobe -v error -count_frames -of flat -show_entries \
    stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames,sample_rate,channels,duration,color_space:format=duration \
    "$1" 2>/dev/null | sed -e 's/^streams\.stream\.0\./video./' -e 's/^streams\.stream\.1\./audio./' \
    >"$work/probe.txt"
}
fact() { sed -n "s/^$1=\"\{0,1\}\([^\"]*\)\"\{0,1\}\$/\1/p" "$work/probe.txt"; }
# expect_fact KEY VALUE WHAT: the probed KEY is VALUE.
expect_fact() { [ "$(fact "$1")" = "$2" ] || fail "$3: $1 is '$(fact "$1")', expected '$2'"; }
# near A B TOLERANCE: |A - B| <= TOLERANCE.
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(d <= t && -d <= t) }'; }
rows_at() { "$render" -q --stats "$@" | sed -E 's/.*"rows":([0-9]+).*/\1/'; }
tmp_is_empty() { [ -z "$(ls -A "$TMPDIR")" ]; }

"$build/quilvane-gen-song" "$work/song.mid" --notes 40 --tracks 2 --seconds 1.5 --seed 7 \
  || { echo "FAIL: song generator"; exit 1; }
song="$work/song.mid"

# same_sound VIDEO WAV: the video's sound track decodes to exactly the WAV's samples.
same_sound() {
  ffmpeg -v error -i "$1" -map 0:a:0 -f s16le -c:a pcm_s16le "$work/track.raw" -y \
    || { fail "$1: the sound track does not decode"; return; }
  tail -c +45 "$2" >"$work/wav.raw"
  cmp -s "$work/track.raw" "$work/wav.raw" || fail "$1: sound track of \
$(stat -c %s "$work/track.raw") bytes differs from the WAV export's $(stat -c %s "$work/wav.raw") data bytes"
}

# same_pictures VIDEO STEP J... -- PNG-OPTIONS...: picture j of the video equals
# --png --frame j*STEP with the same options, pixel for pixel. The pictures are
# decoded in one pass and so are the PNGs, then compared as one stream.
same_pictures() {
  local video=$1 step=$2; shift 2
  local indices=() select=""
  while [ "$1" != "--" ]; do indices+=("$1"); select+="${select:++}eq(n\\,$1)"; shift; done
  shift
  rm -f "$work"/frame_*.png
  local k
  for k in "${!indices[@]}"; do
    "$render" -q "$@" --png "$(printf '%s/frame_%02d.png' "$work" "$k")" \
      --frame $((indices[k] * step)) "$song" || fail "--png --frame $((indices[k] * step))"
  done
  ffmpeg -v error -i "$video" -map 0:v:0 -vf "select=$select" -vsync passthrough \
    -f rawvideo -pix_fmt rgb24 "$work/pictures.rgb" -y || fail "$video: the pictures do not decode"
  ffmpeg -v error -i "$work/frame_%02d.png" -f rawvideo -pix_fmt rgb24 "$work/frames.rgb" -y
  local picture_bytes=$(($(stat -c %s "$work/frames.rgb") / ${#indices[@]}))
  local decoded=$(($(stat -c %s "$work/pictures.rgb") / picture_bytes))
  if [ "$decoded" -ne "${#indices[@]}" ]; then
    fail "$video: $decoded of the ${#indices[@]} pictures ${indices[*]} decoded"
    return
  fi
  local first
  first=$(cmp "$work/pictures.rgb" "$work/frames.rgb" | sed -nE 's/.* byte ([0-9]+).*/\1/p')
  if [ -n "$first" ]; then
    local j=${indices[$(((first - 1) / picture_bytes))]}
    fail "$video: picture $j differs from --png --frame $((j * step))"
  fi
}

native_width=$((steps == 19 ? 1040 : 1280))

# ---- Lossless, one picture per song frame ----------------------------------------
rows=$(rows_at --fps 20 "$song")
"$render" -q --fps 20 --video "$work/a.mkv" --video-codec ffv1 --wav "$work/a.wav" "$song" \
  || fail "the FFV1 video was not written"
tmp_is_empty || fail "a finished video left $(ls "$TMPDIR") in TMPDIR"
probe "$work/a.mkv"
expect_fact video.codec_name ffv1 a.mkv
expect_fact video.width "$native_width" "a.mkv (the player's own size by default)"
expect_fact video.height 720 a.mkv
expect_fact audio.codec_name flac a.mkv
expect_fact video.r_frame_rate 20/1 a.mkv
expect_fact video.nb_read_frames $((rows + 1)) "a.mkv (rows + 1 pictures)"
# Both tracks last (rows + 1) / 20 seconds; Matroska stores milliseconds.
near "$(fact format.duration)" "$(awk -v n=$((rows + 1)) 'BEGIN { print n / 20 }')" 0.001 \
  || fail "a.mkv: lasts $(fact format.duration) s, expected $((rows + 1))/20 s"
same_sound "$work/a.mkv" "$work/a.wav"
same_pictures "$work/a.mkv" 1 0 1 $((rows / 2)) $((rows - 1)) "$rows" -- --fps 20

# Drawn on one thread instead of several (and at another vertical scale),
# the pictures are still those of --png.
"$render" -q --fps 20 --threads 1 --vscale 1 --video "$work/a1.mkv" --video-codec ffv1 "$song" \
  || fail "the FFV1 video on one thread was not written"
same_pictures "$work/a1.mkv" 1 0 1 $((rows / 2)) "$rows" -- --fps 20 --vscale 1

# ---- Every second frame of a faster song, another scale and language ----------------
# 60 frames per second shown at 30: picture j is frame 2j. rows + 1 is odd here,
# so the last picture shows the fade-out frame alone.
rows=$(rows_at --fps 60 "$song")
[ $(((rows + 1) % 2)) -eq 1 ] || fail "fixture: rows + 1 = $((rows + 1)) should be odd at 60 fps"
count=$(((rows + 2) / 2))
"$render" -q --fps 60 --video-fps 30 --vscale 3 --lang ru --video "$work/b.mkv" --video-codec ffv1 \
  --wav "$work/b.wav" "$song" || fail "the 30-of-60 video was not written"
probe "$work/b.mkv"
expect_fact video.r_frame_rate 30/1 b.mkv
expect_fact video.nb_read_frames "$count" "b.mkv (ceil((rows + 1) / 2) pictures)"
same_sound "$work/b.mkv" "$work/b.wav"
same_pictures "$work/b.mkv" 2 0 1 $((count - 1)) -- --fps 60 --vscale 3 --lang ru

# ---- The default: H.264 and AAC in MP4 ---------------------------------------------
# At 120 frames per second the video shows 60 by default (every second frame).
rows=$(rows_at --fps 120 "$song")
"$render" -q --fps 120 --video "$work/c.mp4" --wav "$work/c.wav" "$song" || fail "the MP4 was not written"
probe "$work/c.mp4"
expect_fact video.codec_name h264 c.mp4
expect_fact video.pix_fmt yuv420p c.mp4
expect_fact audio.codec_name aac c.mp4
expect_fact audio.sample_rate 48000 c.mp4
expect_fact audio.channels 1 c.mp4
expect_fact video.r_frame_rate 60/1 c.mp4
expect_fact video.nb_read_frames $(((rows + 2) / 2)) "c.mp4 (ceil((rows + 1) / 2) pictures)"
# AAC codes whole blocks of 1024 samples: the sound lasts as long as the WAV
# to within one block.
wav_seconds=$(awk -v b="$(stat -c %s "$work/c.wav")" 'BEGIN { print (b - 44) / 2 / 48000 }')
near "$(fact audio.duration)" "$wav_seconds" 0.0214 \
  || fail "c.mp4: the sound lasts $(fact audio.duration) s, the WAV $wav_seconds s"
# The lit keys of a picture, decoded with the colour matrix the file
# declares, come back in the colours drawn: over the inside of the coloured
# keys (away from edges, where 4:2:0 blurs the colour) no channel is off by
# more than 6 code values on average. Coding shifts them by up to about 5; a
# picture converted with one matrix and tagged with another is off by 10 in
# green, swapped channels by far more.
matrix=$(fact video.color_space)
width=$(fact video.width)
"$render" -q --fps 120 --png "$work/c.png" --frame 80 "$song"
ffmpeg -v error -i "$work/c.mp4" -vf "select=eq(n\,40),scale=in_color_matrix=$matrix:in_range=tv" \
  -vsync passthrough -frames:v 1 -f rawvideo -pix_fmt rgb24 "$work/picture.rgb" -y
ffmpeg -v error -i "$work/c.png" -f rawvideo -pix_fmt rgb24 "$work/frame.rgb" -y
python3 - "$work/picture.rgb" "$work/frame.rgb" "$width" <<'PY' \
  || fail "c.mp4: the colours of picture 40 (matrix '$matrix') are not those of its PNG"
import sys
decoded, drawn, width = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read(), int(sys.argv[3])
pixel = lambda data, x, y: data[3 * (y * width + x):3 * (y * width + x) + 3]
bias, count = [0, 0, 0], 0
for y in range(662, 718):  # the keyboard bands
    for x in range(2, width - 2):
        p = pixel(drawn, x, y)
        if max(p) - min(p) <= 64:
            continue  # grey: the same under every matrix
        if any(pixel(drawn, x + dx, y + dy) != p for dy in range(-2, 3) for dx in range(-2, 3)):
            continue
        count += 1
        for c, (got, want) in enumerate(zip(pixel(decoded, x, y), p)):
            bias[c] += got - want
assert count >= 50, f"fixture: only {count} coloured key pixels"
bias = [b / count for b in bias]
assert max(abs(b) for b in bias) <= 6, f"mean error per channel {bias} over {count} key pixels"
PY

# ---- Scaled for sharing: a whole factor, nearest neighbour, centred on black --------
# 2600x1500 holds the picture twice over in both builds (2080 or 2560 wide,
# 1440 high): picture j is --png --frame j with every pixel a 2 x 2 block, at
# ((2600 - 2 * width) / 2, 30), and black around it.
rows=$(rows_at --fps 10 "$song")
"$render" -q --fps 10 --video "$work/g.mkv" --video-codec ffv1 --video-size 2600x1500 "$song" \
  || fail "the 2600x1500 video was not written"
probe "$work/g.mkv"
expect_fact video.width 2600 g.mkv
expect_fact video.height 1500 g.mkv
expect_fact video.nb_read_frames $((rows + 1)) "g.mkv (rows + 1 pictures)"
j=$((rows / 2))
"$render" -q --fps 10 --png "$work/g.png" --frame "$j" "$song" || fail "--png --frame $j"
ffmpeg -v error -i "$work/g.mkv" -map 0:v:0 -vf "select=eq(n\,$j)" -vsync passthrough -frames:v 1 \
  -f rawvideo -pix_fmt rgb24 "$work/g.rgb" -y || fail "g.mkv: picture $j does not decode"
ffmpeg -v error -i "$work/g.png" -f rawvideo -pix_fmt rgb24 "$work/g-native.rgb" -y
python3 - "$work/g.rgb" "$work/g-native.rgb" "$native_width" <<'PY' \
  || fail "g.mkv: picture $j is not --png --frame $j scaled twice and centred on black"
import sys
video, native, w = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read(), int(sys.argv[3])
W, H, h, s = 2600, 1500, 720, 2
left, top = (W - s * w) // 2, (H - s * h) // 2
assert len(native) == 3 * w * h and len(video) == 3 * W * H, (len(native), len(video))
expected = bytearray(bytes(3 * W) * top)
for y in range(h):
    row = native[3 * w * y:3 * w * (y + 1)]
    wide = b"".join(row[3 * x:3 * x + 3] * s for x in range(w))
    expected += (bytes(3 * left) + wide + bytes(3 * (W - left - s * w))) * s
expected += bytes(3 * W) * (H - top - s * h)
if video != bytes(expected):
    at = next(i for i in range(len(video)) if video[i] != expected[i]) // 3
    sys.exit(f"first differing pixel ({at % W}, {at // W})")
PY

# ---- Sharp: as large as fits, columns crisp ------------------------------------------
# At 1920x1080 neither build's picture fits twice; sharp shows it 1.5 times as
# large (1560 or 1920 wide, 1080 high), centred. Every pixel of --png whose
# neighbours all have its colour comes back exactly at the middle of its
# place; only where colours meet may they blend. Outside the picture all is
# black, and the bottom row is the keyboard's.
"$render" -q --fps 10 --video "$work/s.mkv" --video-codec ffv1 --video-size 1920x1080 \
  --video-fit sharp "$song" || fail "the sharp 1920x1080 video was not written"
probe "$work/s.mkv"
expect_fact video.width 1920 s.mkv
expect_fact video.height 1080 s.mkv
ffmpeg -v error -i "$work/s.mkv" -map 0:v:0 -vf "select=eq(n\,$j)" -vsync passthrough -frames:v 1 \
  -f rawvideo -pix_fmt rgb24 "$work/s.rgb" -y || fail "s.mkv: picture $j does not decode"
python3 - "$work/s.rgb" "$work/g-native.rgb" "$native_width" <<'PY' \
  || fail "s.mkv: picture $j is not --png --frame $j 1.5 times as large"
import sys
video, native, w = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read(), int(sys.argv[3])
W, H, h = 1920, 1080, 720
shown = w * 3 // 2
left = (W - shown) // 2
vrow = lambda y: video[3 * W * y:3 * W * (y + 1)]
nrow = lambda y: native[3 * w * y:3 * w * (y + 1)]
for y in range(H):
    r = vrow(y)
    if r[:3 * left] != bytes(3 * left) or r[3 * (left + shown):] != bytes(3 * (W - left - shown)):
        sys.exit(f"not black outside the picture in row {y}")
checked = 0
for y in range(1, h - 1):
    above, here, below, out = nrow(y - 1), nrow(y), nrow(y + 1), vrow((6 * y + 3) // 4)
    for x in range(1, w - 1):
        p = here[3 * x:3 * x + 3]
        block = p * 3
        if here[3 * x - 3:3 * x + 6] != block or above[3 * x - 3:3 * x + 6] != block \
                or below[3 * x - 3:3 * x + 6] != block:
            continue
        X = left + (6 * x + 3) // 4  # floor(1.5 x + 0.75), the middle of its place
        if out[3 * X:3 * X + 3] != p:
            sys.exit(f"native ({x}, {y}) {p.hex()} shows as {out[3 * X:3 * X + 3].hex()} at ({X}, {(6 * y + 3) // 4})")
        checked += 1
assert checked > w * h // 2, f"fixture: only {checked} pixels amid their own colour"
# The bottom row shows the native one (filling the height), which is never black.
here, out = nrow(h - 1), vrow(H - 1)
for x in range(1, w - 1):
    p = here[3 * x:3 * x + 3]
    if here[3 * x - 3:3 * x + 6] == p * 3 and out[3 * (left + (6 * x + 3) // 4):][:3] != p:
        sys.exit(f"the bottom row differs from the picture's at native column {x}")
PY

# ---- The user's name taken as given -------------------------------------------------
(cd "$work" && "$render" -q --fps 10 --video=-odd:name.mkv --video-codec ffv1 "$song") \
  || fail "a name starting with '-' and holding ':' was refused"
probe "$work/-odd:name.mkv"
expect_fact video.nb_read_frames $(($(rows_at --fps 10 "$song") + 1)) "-odd:name.mkv"

# ---- Refusals and failures ------------------------------------------------------------
# expect STATUS PATTERN -- ARGS: the renderer (with PATH=$ffmpeg_path when
# that is set) exits with STATUS, prints PATTERN on stderr and leaves no
# temporary file.
expect() {
  local status=$1 pattern=$2; shift 3
  PATH="${ffmpeg_path:-$PATH}" "$render" -q "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "$* exited $got, expected $status: $(cat "$work/err")"
  grep -Eq -- "$pattern" "$work/err" || fail "$* printed '$(cat "$work/err")', expected /$pattern/"
  tmp_is_empty || fail "$* left $(ls "$TMPDIR") in TMPDIR"
  rm -f "$TMPDIR"/*
}
mkdir "$work/nobin" "$work/fake"
# No ffmpeg: refused before anything else, even before the song is opened.
ffmpeg_path="$work/nobin" expect 1 'ffmpeg was not found' -- --video "$work/d.mp4" "$work/missing.mid"
[ -e "$work/d.mp4" ] && fail "a video without ffmpeg left a file"
expect 2 'must divide' -- --fps 20 --video-fps 7 --video "$work/d.mp4" "$song"
expect 2 'not a size WxH' -- --video "$work/d.mp4" --video-size 1920 "$song"
expect 2 'smaller than the picture' -- --video "$work/d.mp4" --video-size 1000x700 "$song"
expect 2 'must be even' -- --video "$work/d.mp4" --video-size 2601x1500 "$song"
[ -e "$work/d.mp4" ] && fail "a refused video left a file"
# Presets and qualities the chosen encoder does not take, for every encoder
# that has them: refused before the song is read or any output written.
while IFS='|' read -r video pattern options; do
  # shellcheck disable=SC2086 # the options are words
  expect 2 "$pattern" -- --wav "$work/d.wav" --video "$work/$video" $options "$work/missing.mid"
  [ -e "$work/d.wav" ] || [ -e "$work/$video" ] && fail "refused ($options): an output was written"
done <<'TABLE'
d.mp4|not a preset of libx264 \(ultrafast,|--video-preset turbo
d.mkv|--video-crf 52: libx264 takes 0 to 51|--video-preset veryfast --video-crf 52
d.mp4|not a preset of libx265|--video-codec libx265 --video-preset 4
d.mp4|libx265 takes 0 to 51|--video-codec libx265 --video-crf 60
d.webm|not a preset of libvpx-vp9 \(0, 1,|--video-preset medium
d.webm|libvpx-vp9 takes 0 to 63|--video-crf 64
d.mkv|not a preset of libaom-av1|--video-codec libaom-av1 --video-preset 9
d.mkv|libaom-av1 takes 0 to 63|--video-codec libaom-av1 --video-preset 8 --video-crf 64
d.mkv|not a preset of libsvtav1|--video-codec libsvtav1 --video-preset 14
d.mkv|libsvtav1 takes 1 to 63|--video-codec libsvtav1 --video-crf 0
d.mkv|ffv1 has no presets|--video-codec ffv1 --video-preset fast
d.mkv|ffv1 has no presets|--video-codec ffv1 --video-crf 10
d.mkv|video-fit|--video-size 1920x1080 --video-fit round
TABLE
# What the renderer accepts, each encoder takes: the ends of its presets and
# of its quality scale (all but the slowest AV1 presets, which take seconds
# a picture) make a video of that codec. Encoders this ffmpeg lacks are left
# out.
encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null)
while IFS='|' read -r encoder codec video options; do
  grep -q " $encoder " <<<"$encoders" || continue
  rm -f "$work/$video"
  # shellcheck disable=SC2086 # the options are words
  "$render" -q --fps 10 --video-fps 1 --video "$work/$video" --video-codec "$encoder" $options \
    "$song" 2>"$work/err" || fail "$encoder $options was refused by ffmpeg: $(tail -3 "$work/err")"
  probe "$work/$video"
  expect_fact video.codec_name "$codec" "$video ($encoder $options)"
done <<'TABLE'
libx264|h264|t.mp4|--video-preset ultrafast --video-crf 51
libx264|h264|t.mkv|--video-preset placebo --video-crf 0
libx265|hevc|t.mp4|--video-preset ultrafast --video-crf 0
libx265|hevc|t.mp4|--video-preset placebo --video-crf 51
libvpx-vp9|vp9|t.webm|--video-preset 8 --video-crf 63
libvpx-vp9|vp9|t.webm|--video-preset 0 --video-crf 0
libaom-av1|av1|t.mkv|--video-preset 8 --video-crf 63
libsvtav1|av1|t.mkv|--video-preset 13 --video-crf 1
TABLE
# An encoder ffmpeg does not have: no file, and a file already there untouched.
expect 1 'ffmpeg failed' -- --fps 10 --video "$work/d.mkv" --video-codec no-such-encoder "$song"
[ -e "$work/d.mkv" ] && fail "a refused encoder left a file"
echo "an earlier video" >"$work/kept.mkv"
expect 1 'ffmpeg failed' -- --fps 10 --video "$work/kept.mkv" --video-codec no-such-encoder "$song"
[ "$(cat "$work/kept.mkv" 2>/dev/null)" = "an earlier video" ] || fail "a refused encoder destroyed an existing file"
# A directory named as the output stays.
mkdir "$work/dir.mkv"
expect 1 'ffmpeg failed' -- --fps 10 --video "$work/dir.mkv" --video-codec ffv1 "$song"
[ -d "$work/dir.mkv" ] || fail "a failed video removed a directory"

# Stand-ins for ffmpeg that write a partial output (the file: argument) and then
# misbehave: stop reading after a few bytes (the renderer must report the broken
# pipe, not die of SIGPIPE), or read everything and fail.
fake() {
  {
    echo '#!/bin/sh'
    echo 'for a; do last=$a; done'
    echo 'echo partial >"${last#file:}"'
    echo "printf '%s\n' \"\$@\" >\"$work/fake.args\""
    echo "$1"
  } >"$work/fake/ffmpeg"
  chmod +x "$work/fake/ffmpeg"
}
fake 'head -c 100 >/dev/null; exit 0'
ffmpeg_path="$work/fake:$PATH" expect 1 'ffmpeg stopped reading after 0 of' -- --fps 10 --video "$work/e.mkv" "$song"
[ -e "$work/e.mkv" ] && fail "ffmpeg stopping early left the partial video"
grep -q "^file:$TMPDIR/" "$work/fake.args" || fail "the sound track was not handed over from TMPDIR"
# The preset and the quality reach the encoder in place of the defaults.
fake 'cat >/dev/null; exit 0'
PATH="$work/fake:$PATH" "$render" -q --fps 10 --video "$work/p.mp4" --video-preset veryfast \
  --video-crf 20 "$song" || fail "a video with --video-preset and --video-crf was not written"
[ "$(grep -A1 -x -- -preset "$work/fake.args" | tail -1)" = veryfast ] || fail "-preset veryfast did not reach ffmpeg: $(tr '\n' ' ' <"$work/fake.args")"
[ "$(grep -A1 -x -- -crf "$work/fake.args" | tail -1)" = 20 ] || fail "-crf 20 did not reach ffmpeg"
[ "$(grep -c -x -- -preset "$work/fake.args")" -eq 1 ] || fail "ffmpeg got more than one -preset"
fake 'cat >/dev/null; exit 3'
ffmpeg_path="$work/fake:$PATH" expect 1 'exit status 3' -- --fps 10 --video "$work/e.mkv" "$song"
[ -e "$work/e.mkv" ] && fail "a failed ffmpeg left the partial video"

# The pictures are lent to ffmpeg (their pages go into the pipe uncopied), so
# a picture's buffer may be drawn into again only once ffmpeg has read it. A
# stand-in that reads in small sips with pauses lags far behind the drawing
# threads; every picture it gets, on four threads and on one, is still the
# one --png draws for its frame.
rows=$(rows_at --fps 10 "$song")
[ "$rows" -gt 12 ] || fail "fixture: $rows rows at 10 fps, too few to reuse every buffer"
for frame in $(seq 0 "$rows"); do
  "$render" -q --fps 10 --png "$(printf '%s/lent_%03d.png' "$work" "$frame")" --frame "$frame" \
    "$song" || fail "--png --frame $frame"
done
ffmpeg -v error -i "$work/lent_%03d.png" -f rawvideo -pix_fmt bgr24 "$work/lent-expected.raw" -y
# The stand-in records what it reads and passes it on to the slow sips.
for threads in 4 1; do
  fake "tee \"$work/lent.raw\" | python3 -c 'import sys, time
while sys.stdin.buffer.raw.read(65536): time.sleep(0.0005)'"
  PATH="$work/fake:$PATH" "$render" -q --fps 10 --threads "$threads" --video "$work/l.mp4" "$song" \
    || fail "the video lent to a slow reader on $threads thread(s) was not written"
  cmp -s "$work/lent.raw" "$work/lent-expected.raw" \
    || fail "a slow reader got other pictures than --png on $threads thread(s): $(cmp "$work/lent.raw" "$work/lent-expected.raw" 2>&1 | head -1)"
done

# A stop signal while ffmpeg holds the stream: the renderer stops ffmpeg (the
# stand-in notes the SIGTERM it gets, and gives up by itself after 5 seconds)
# and removes the partial video and the sound track.
fake "trap 'echo stopped >\"$work/stopped\"; kill \$!; exit 1' TERM; : >\"$work/started\"; sleep 5 & wait"
PATH="$work/fake:$PATH" "$render" -q --fps 10 --video "$work/f.mkv" "$song" 2>"$work/err" &
pid=$!
for _ in $(seq 200); do [ -e "$work/started" ] && break; sleep 0.05; done
kill -TERM "$pid"
wait "$pid"
got=$?
[ "$got" -eq 1 ] || fail "a stopped video exited $got, expected 1: $(cat "$work/err")"
grep -q 'interrupted by signal 15' "$work/err" || fail "a stopped video printed '$(cat "$work/err")'"
[ -e "$work/f.mkv" ] && fail "a stopped video left the partial video"
tmp_is_empty || fail "a stopped video left $(ls "$TMPDIR") in TMPDIR"
[ -e "$work/stopped" ] || fail "the renderer did not stop ffmpeg"

finish_checks "video export"
