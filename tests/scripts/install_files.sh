#!/usr/bin/env bash
# The files that installation adds around the programs, as the build made
# them: the renderer's manual page documents every option its --help lists
# (and no option it lacks), every page reads without a warning from man,
# --version prints the project's version, the player's desktop entry is
# valid and opens MIDI files with the player, and the AppStream metainfo
# names a home page and a screenshot only when they have addresses (the
# screenshot then of the size it gives).
# Called by CTest as: install_files.sh STEPS BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/lib/prologue.sh"
pages="$build/packaging/man"
entry="$build/packaging/quilvane-$steps.desktop"

# Every option of --help is the tag of an entry under OPTIONS, and every
# option named in those tags is one that --help lists.
"$render" --help >"$work/help" || fail "--help failed"
python3 - "$work/help" "$pages/quilvane-render-$steps.1" <<'PY' || fail "the renderer's manual page and --help disagree"
import re, sys
help_text = open(sys.argv[1]).read()
page = open(sys.argv[2]).read().splitlines()
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")

listed = set()
in_options = False
for line in help_text.splitlines():
    if line.startswith("Options:"):
        in_options = True
        continue
    if in_options and re.match(r"^  -", line):  # "  -o,--wav TEXT  description"
        for name in line.split()[0].split(","):
            listed.add(name)

def plain(roff):
    return re.sub(r"\\f[BIRP]", "", roff).replace("\\-", "-")

documented = set()
section = None
for k, line in enumerate(page):
    if line.startswith(".SH"):
        section = line[3:].strip().strip('"')
    elif section == "OPTIONS" and line.startswith(".TP") and k + 1 < len(page):
        documented.update(OPTION.findall(plain(page[k + 1])))

ok = bool(listed)
for name in sorted(listed - documented):
    print(f"  {name} is in --help but has no entry in the manual page"); ok = False
for name in sorted(documented - listed):
    print(f"  {name} has an entry in the manual page but is not in --help"); ok = False
if not listed:
    print("  no options found in --help")
sys.exit(0 if ok else 1)
PY

# man reads every page without a warning (roff mistakes show here).
if command -v man >/dev/null; then
  for page in "$pages/quilvane-$steps.1" "$pages/quilvane-render-$steps.1"; do
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >/dev/null 2>"$work/warnings" ||
      fail "man cannot format $page"
    [ -s "$work/warnings" ] && fail "$page: $(cat "$work/warnings")"
  done
else
  echo "note: man is not installed; the pages were not formatted"
fi

# --version prints the name and the project's version, and exits 0 without
# a song.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
out=$("$render" --version 2>&1) || fail "--version exited $?"
[ "$out" = "quilvane-render-$steps $version" ] ||
  fail "--version printed '$out', expected 'quilvane-render-$steps $version'"

# The desktop entry: valid, starts this player with the chosen file, claims
# both MIDI types.
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" >"$work/validate" 2>&1 || fail "$entry: $(cat "$work/validate")"
else
  echo "note: desktop-file-validate is not installed; the entry was not validated"
fi
grep -qx "Exec=quilvane-$steps %f" "$entry" || fail "$entry does not start quilvane-$steps with %f"
mime=$(sed -n 's/^MimeType=//p' "$entry")
for type in audio/midi audio/x-midi; do
  [[ ";$mime" == *";$type;"* ]] || fail "$entry does not claim $type"
done

# The AppStream metainfo: the build's names no address (the project has
# none yet); made with addresses it names both, and the screenshot made for
# publishing is the picture of the size it gives.
if [ "$steps" = 24 ]; then
  grep -Eq '<url|<screenshot|\.example/' "$build"/packaging/*.metainfo.xml &&
    fail "the metainfo names an address the project does not have: $(grep -E '<url|<image' "$build"/packaging/*.metainfo.xml)"
  built=$(ls "$build"/packaging/*.metainfo.xml | head -n1)
  # metainfo VALUES...: $work/metainfo.xml made as the build makes its own,
  # with these values of the addresses.
  metainfo() {
    python3 "$source/packaging/metainfo.py" "$source/packaging/quilvane.metainfo.xml.in" \
      "$source/packaging/changelog" "$work/metainfo.xml" ID="$(basename "$built" .metainfo.xml)" \
      SCREENSHOT_WIDTH=1280 SCREENSHOT_HEIGHT=720 "$@"
  }
  metainfo HOMEPAGE= SCREENSHOT_URL= || fail "the metainfo could not be made without addresses"
  cmp -s "$work/metainfo.xml" "$built" || fail "the build's metainfo is not the one made without addresses"
  metainfo HOMEPAGE=https://quilvane.test/ SCREENSHOT_URL=https://quilvane.test/shot.png ||
    fail "the metainfo could not be made with addresses"
  python3 - "$work/metainfo.xml" "$build/packaging/screenshots/quilvane-24.png" <<'PY' ||
import struct, sys, xml.etree.ElementTree as ET
component = ET.parse(sys.argv[1]).getroot()
image = component.find("screenshots/screenshot/image")
data = open(sys.argv[2], "rb").read()
width, height = struct.unpack(">II", data[16:24])
sys.exit(0 if component.findtext("url[@type='homepage']") == "https://quilvane.test/" and
         image is not None and image.text == "https://quilvane.test/shot.png" and
         data[:8] == b"\x89PNG\r\n\x1a\n" and
         (str(width), str(height)) == (image.get("width"), image.get("height")) else 1)
PY
    fail "with addresses the metainfo does not name them, or the screenshot is not the PNG picture it names"
fi

finish_checks "install files"
