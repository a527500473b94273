#!/usr/bin/env bash
# The bash completion (packaging/bash-completion/quilvane) stays true to the
# renderer's --help, tried with bash-completion as an interactive bash would
# call it, in a folder with a song, other files and a subfolder:
#   - a lone "-" offers exactly the options --help lists;
#   - an option with choices in --help ({a,b} or a range of at most 20
#     numbers) offers exactly those, also written --option=;
#   - an option whose help writes to FILE offers folders and no song of a
#     wrong kind; a number offers no file names;
#   - --video-preset offers the presets the renderer takes for the encoder
#     chosen on the line so far;
#   - a flag is followed by the song again, which offers .mid and .midi
#     files (whatever their case) and folders, not other files;
#   - the player offers the song too.
# Called by CTest as: bash_completion.sh STEPS BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/lib/prologue.sh"
library=/usr/share/bash-completion/bash_completion
[ -f "$library" ] || skip "bash-completion is not installed"
completion="$source/packaging/bash-completion/quilvane"
"$render" --help >"$work/help" || fail "--help failed"

# The options of --help, one a line: names (comma-separated), then what the
# option takes: "flag", "file", "number", "number:LO:HI" or "words:A B C".
python3 - "$work/help" >"$work/options" <<'PY' || fail "no options in --help"
import re, sys
lines = open(sys.argv[1]).read().splitlines()
start = lines.index("Options:") + 1
entries = []
for line in lines[start:]:
    if re.match(r"^  -", line):
        entries.append(line.strip())
    elif entries and line.strip():
        entries[-1] += " " + line.strip()
for entry in entries:
    names, _, rest = entry.partition(" ")
    rest = rest.strip()
    kind = "flag"
    match = re.match(r"^(TEXT|INT|UINT)(?::(\{[^}]*\}|\S+ in \[\S+ - \S+\]))?", rest)
    if match:
        choices = re.match(r"^\{(.*)\}$", match.group(2) or "")
        bounds = re.search(r"\[(\S+) - (\S+)\]", rest[:match.end()])
        if choices:
            kind = "words:" + " ".join(choices.group(1).split(","))
        elif match.group(1) != "TEXT":
            kind = f"number:{bounds.group(1)}:{bounds.group(2)}" if bounds else "number"
        elif "FILE" in rest:
            kind = "file"
        else:
            kind = "text"
    print(names, kind, sep="\t")
sys.exit(0 if entries else 1)
PY

mkdir -p "$work/here/outputs"
touch "$work/here/song.mid" "$work/here/LOUD.MIDI" "$work/here/notes.txt" "$work/here/take.wav"
cat >"$work/try.sh" <<'SH'
# Sourced by a non-interactive bash in the folder to try: `offers LINE`
# prints what completing LINE (the cursor at its end) offers, one a line,
# splitting the words as readline does (at blanks, and "=" as a word).
source "$1"
source "$2"
offers() {
  local line=$1 word
  COMP_WORDS=()
  for word in $line; do
    if [[ $word == *=* ]]; then
      COMP_WORDS+=("${word%%=*}" "=" "${word#*=}")
    else
      COMP_WORDS+=("$word")
    fi
  done
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_LINE=$line COMP_POINT=${#line} COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMPREPLY=()
  local function
  function=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}
SH
# offers LINE: what the completion offers for LINE, sorted, one a line.
offers() {
  (cd "$work/here" && bash -c 'source "$1" "$2" "$3"; offers "$4"' _ "$work/try.sh" "$library" \
    "$completion" "$1")
}
words() { printf '%s\n' "$@" | sort; }
program=quilvane-render-$steps
songs=$(words LOUD.MIDI outputs song.mid)

[ "$(offers "$program -")" = "$(cut -f1 "$work/options" | tr ',' '\n' | sort)" ] ||
  fail "'-' offers $(offers "$program -" | tr '\n' ' ')instead of the options of --help"
while IFS=$'\t' read -r names kind; do
  option=${names##*,}
  case $kind in
    words:*)
      wanted=$(words ${kind#words:})
      [ "$(offers "$program $option ")" = "$wanted" ] ||
        fail "$option offers '$(offers "$program $option " | tr '\n' ' ')', --help: ${kind#words:}"
      [ "$(offers "$program $option=")" = "$wanted" ] || fail "$option= offers other words"
      ;;
    number:*)
      IFS=: read -r _ low high <<<"$kind"
      got=$(offers "$program $option ")
      if [ $((high - low)) -le 20 ]; then
        [ "$got" = "$(words $(seq "$low" "$high"))" ] ||
          fail "$option offers '$(echo $got)', not $low to $high"
      else
        [ -z "$(grep -v '^[0-9]*$' <<<"$got")" ] || fail "$option offers non-numbers: $(echo $got)"
      fi
      ;;
    number)
      [ -z "$(offers "$program $option ")" ] || fail "$option offers something for a number"
      ;;
    file)
      got=$(offers "$program $option ")
      grep -qx outputs <<<"$got" || fail "$option does not offer folders: $(echo $got)"
      grep -qx LOUD.MIDI <<<"$got" && fail "$option offers a song as its output: $(echo $got)"
      ;;
    flag)
      [ "$(offers "$program $option ")" = "$songs" ] ||
        fail "after the flag $option: '$(offers "$program $option " | tr '\n' ' ')', not the song"
      ;;
    text)
      grep -qx song.mid <<<"$(offers "$program $option ")" &&
        fail "$option offers the song for its value"
      ;;
  esac
done <"$work/options"
# --video-preset offers the presets the renderer takes for the encoder the
# line has chosen so far (by --video-codec, else by the --video file's
# container), as its refusal of another names them; nothing for an encoder
# without presets.
presets_of() {
  "$render" --video "$work/x.mkv" --video-codec "$1" --video-preset '?' "$work/here/song.mid" 2>&1 |
    sed -n 's/.*not a preset of [^ ]* (\(.*\))$/\1/p' | tr -d ','
}
for chosen in "libx264|" "libx264|--video take.mkv" "libx265|--video-codec libx265" \
  "libvpx-vp9|--video take.WebM" "libvpx-vp9|--video=take.mp4 --video-codec=libvpx-vp9" \
  "libaom-av1|--video-codec libaom-av1 --fps 60" "libsvtav1|--video-codec libsvtav1"; do
  codec=${chosen%%|*} before=${chosen#*|}
  wanted=$(words $(presets_of "$codec"))
  [ -n "$wanted" ] || fail "the renderer names no presets for $codec"
  [ "$(offers "$program $before --video-preset ")" = "$wanted" ] ||
    fail "'$before --video-preset' offers '$(offers "$program $before --video-preset " | tr '\n' ' ')', not the presets of $codec"
done
[ -z "$(offers "$program --video-codec ffv1 --video-preset ")" ] || fail "ffv1 is offered presets"
[ "$(offers "$program ")" = "$songs" ] || fail "the song: $(offers "$program " | tr '\n' ' ')"
[ "$(offers "$program --wav take.wav ")" = "$songs" ] || fail "the song after an output"
[ "$(offers "quilvane-$steps ")" = "$songs" ] || fail "the player's song: $(offers "quilvane-$steps ")"

finish_checks "bash completion"
