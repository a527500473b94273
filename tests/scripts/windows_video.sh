#!/usr/bin/env bash
# --video of the Windows renderer under Wine against the Linux renderer, each
# with a stand-in encoder of ours found on PATH as ffmpeg (there is no
# Windows ffmpeg here): on Windows quilvane-win32-child.exe copied as
# ffmpeg.exe, on Linux a shell script doing the same. Each stand-in records
# its argument vector, the pictures streamed to it and the sound track it
# was given. Both renderers must send the same arguments (apart from the
# temporary sound track's name), the same pictures byte for byte and the same
# sound track, and end with status 0; when the encoder fails, both end with
# status 1 and leave no video.
# Called by CTest in the Windows build as: windows_video.sh STEPS BUILD_DIR
# SOURCE_DIR, with QUILVANE_HOST_BUILD naming the Linux build.
source "$(dirname "${BASH_SOURCE[0]}")/lib/prologue.sh"
host=${QUILVANE_HOST_BUILD:-}
[ -n "$host" ] && [ -x "$host/quilvane-render-$steps" ] || skip "no Linux build (QUILVANE_HOST_BUILD)"
linux="$host/quilvane-render-$steps"
windows="$build/quilvane-render-$steps.exe"
[ -f "$windows" ] && [ -f "$build/quilvane-win32-child.exe" ] || { echo "FAIL: the Windows programs were not built"; exit 1; }

# A song of five quarter notes (1.67 s at the default tempo).
song="$work/song.mid"
write_five_notes_song "$song"

# The stand-ins, each in a folder of its own that goes first on PATH.
mkdir -p "$work/linux-bin" "$work/windows-bin"
cat >"$work/linux-bin/ffmpeg" <<'STANDIN'
#!/usr/bin/env bash
for a in "$@"; do printf '%s:%s\n' "${#a}" "$a"; done >"$QUILVANE_STANDIN/args.txt"
args=("$@")
for ((k = 0; k + 3 < ${#args[@]}; k++)); do
  if [ "${args[k]}" = -f ] && [ "${args[k + 1]}" = wav ] && [ "${args[k + 2]}" = -i ]; then
    cp "${args[k + 3]#file:}" "$QUILVANE_STANDIN/sound.wav"
  fi
done
cat >"$QUILVANE_STANDIN/pictures.raw"
last=${args[${#args[@]} - 1]}
echo "stand-in video" >"${last#file:}"
exit "${QUILVANE_STANDIN_STATUS:-0}"
STANDIN
chmod +x "$work/linux-bin/ffmpeg"
cp "$build/quilvane-win32-child.exe" "$work/windows-bin/ffmpeg.exe"
windows_path() { echo "Z:${1//\//\\}"; }

# both NAME STATUS OPTIONS...: renders the song's video with OPTIONS on both
# systems (the encoder ending with STATUS) into $work/NAME-linux and
# $work/NAME-windows; each renderer's status in $status_linux and
# $status_windows.
both() {
  local name=$1 encoder_status=$2; shift 2
  local side
  for side in linux windows; do mkdir -p "$work/$name-$side/out"; done
  (cd "$work/$name-linux/out" && PATH="$work/linux-bin:$PATH" QUILVANE_STANDIN="$work/$name-linux" \
    QUILVANE_STANDIN_STATUS=$encoder_status TMPDIR="$work/$name-linux" \
    "$linux" --quiet "$@" --video video.mp4 "$song" 2>"$work/$name-linux/errors.txt")
  status_linux=$?
  (cd "$work/$name-windows/out" && WINEPATH="$(windows_path "$work/windows-bin")" \
    QUILVANE_STANDIN="$(windows_path "$work/$name-windows")" QUILVANE_STANDIN_STATUS=$encoder_status \
    "$build/wine-run" "$windows" --quiet "$@" --video video.mp4 "$song" \
    2>"$work/$name-windows/errors.txt")
  status_windows=$?
}

# arguments DIR: the recorded arguments, the temporary sound track's name
# (the argument after "-f wav -i") replaced by TEMP.
arguments() { awk 'prev == "3:wav" && last == "2:-i" {print "TEMP"; prev = last; last = $0; next}
                   {print; prev = last; last = $0}' "$1/args.txt"; }

compare_runs() {
  local name=$1
  [ "$status_linux" -eq 0 ] && [ "$status_windows" -eq 0 ] \
    || { fail "$name: status $status_windows on Windows, $status_linux on Linux: $(cat "$work/$name-windows/errors.txt")"; return; }
  local l="$work/$name-linux" w="$work/$name-windows"
  [ -s "$l/pictures.raw" ] || fail "$name: the Linux stand-in received no pictures"
  cmp -s "$l/pictures.raw" "$w/pictures.raw" \
    || fail "$name: the pictures differ ($(stat -c %s "$w/pictures.raw" 2>/dev/null) bytes from Windows, $(stat -c %s "$l/pictures.raw") from Linux)"
  cmp -s "$l/sound.wav" "$w/sound.wav" || fail "$name: the sound tracks differ"
  diff <(arguments "$l") <(arguments "$w") >"$work/$name.diff" \
    || fail "$name: the argument vectors differ: $(cat "$work/$name.diff")"
  grep -qx 'TEMP' <(arguments "$w") || fail "$name: no sound track among the arguments"
  [ -f "$w/out/video.mp4" ] || fail "$name: no video on Windows"
}

both plain 0 --video-fps 2
compare_runs plain
both scaled 0 --video-fps 1 --video-size 2200x800 --lang fil
compare_runs scaled
both sharp 0 --video-fps 1 --video-size 1920x1080 --video-fit sharp --video-preset veryfast \
  --video-crf 20
compare_runs sharp
echo "plain: $(grep -c . "$work/plain-windows/args.txt") arguments, $(stat -c %s "$work/plain-windows/pictures.raw") bytes of pictures"

# The encoder fails: status 1 and no video on both.
both failing 1 --video-fps 2
[ "$status_linux" -eq 1 ] || fail "failing: the Linux renderer ended with $status_linux, not 1"
[ "$status_windows" -eq 1 ] || fail "failing: the Windows renderer ended with $status_windows, not 1"
[ -e "$work/failing-windows/out/video.mp4" ] && fail "failing: the Windows renderer left the failed video"
[ -e "$work/failing-linux/out/video.mp4" ] && fail "failing: the Linux renderer left the failed video"

finish_checks "Windows video export"
