#!/usr/bin/env bash
# The Windows release artifacts (build-windows/release/), under Wine:
#   - 19: the NSIS installer, run silently (/S) in a Wine prefix of its own,
#     puts the four programs, the demo song, the README, the licence, the
#     third-party notices and the uninstaller in Program Files\Quilvane, one
#     Start-menu entry per player and one for each of the two texts, .mid
#     opened with either player (Open with) and an entry in the installed
#     programs;
#     the installed renderer works (its --stats of the installed demo equals
#     the Linux renderer's); the uninstaller, run silently, leaves none of it;
#   - 24: the zip holds one folder with the same files (no uninstaller), and
#     its renderer's --stats of its demo equals the Linux renderer's.
# In both the licence is the project's LICENSE and the notices are
# packaging/windows/THIRD-PARTY-NOTICES.txt, byte for byte.
# Called by CTest in the Windows build as: windows_release.sh STEPS BUILD_DIR
# SOURCE_DIR, with QUILVANE_HOST_BUILD naming the Linux build.
source "$(dirname "${BASH_SOURCE[0]}")/lib/prologue.sh"
host=${QUILVANE_HOST_BUILD:-}
[ -n "$host" ] && [ -x "$host/quilvane-render-19" ] || skip "no Linux build (QUILVANE_HOST_BUILD)"
setup=$(ls "$build"/release/Quilvane-*-win64-setup.exe 2>/dev/null | head -n1)
archive=$(ls "$build"/release/Quilvane-*-win64.zip 2>/dev/null | head -n1)
[ -f "$setup" ] && [ -f "$archive" ] || { echo "FAIL: the release artifacts were not made"; exit 1; }
demo=$(sed -n 's/^set(QUILVANE_WINDOWS_DEMO \${CMAKE_SOURCE_DIR}\/\([^ ]*\) .*/\1/p' \
  "$source/cmake/windows.cmake")
demo_name=$(basename "$demo")
programs="quilvane-19.exe quilvane-24.exe quilvane-render-19.exe quilvane-render-24.exe"
texts="README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt"
# same_texts FOLDER WHERE: the licence and the notices in FOLDER are ours.
same_texts() {
  cmp -s "$1/LICENSE.txt" "$source/LICENSE" || fail "$2: LICENSE.txt is not the project's LICENSE"
  cmp -s "$1/THIRD-PARTY-NOTICES.txt" "$source/packaging/windows/THIRD-PARTY-NOTICES.txt" ||
    fail "$2: THIRD-PARTY-NOTICES.txt is not packaging/windows/THIRD-PARTY-NOTICES.txt"
}

# The Linux renderer's statistics of the demo, what the Windows ones must print.
"$host/quilvane-render-$steps" --quiet --stats "$source/$demo" >"$work/expected.json" \
  || fail "the Linux renderer could not read the demo"

if [ "$steps" = 19 ]; then
  # A prefix of its own, whose registry and drive C the installer changes.
  source "$source/tests/scripts/lib/wine_prefix.sh"
  private_wine_prefix
  # wine returns once the installer has started its work; the prefix's
  # server ends when every program in it has.
  wine "$setup" /S
  wineserver -w
  installed="$WINEPREFIX/drive_c/Program Files/Quilvane"
  menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quilvane"
  for file in $programs "$demo_name" $texts uninstall.exe; do
    [ -f "$installed/$file" ] || fail "install: no $file in Program Files\\Quilvane"
  done
  same_texts "$installed" install
  for entry in "Quilvane (19 steps).lnk" "Quilvane (24 steps).lnk" "Licence.lnk" \
    "Third-party notices.lnk"; do
    [ -f "$menu/$entry" ] || fail "install: no Start-menu entry $entry"
  done
  grep -qa 'THIRD-PARTY-NOTICES\.txt' "$menu/Third-party notices.lnk" ||
    fail "install: the Start-menu entry of the notices does not open them"
  # The players' entries name an icon (HasIconLocation, 0x40 of the link
  # flags at byte 20): the one their program carries.
  for n in 19 24; do
    python3 - "$menu/Quilvane ($n steps).lnk" "quilvane-$n.exe" <<'PY' ||
import struct, sys
data = open(sys.argv[1], "rb").read()
flags, = struct.unpack_from("<I", data, 20)
sys.exit(0 if flags & 0x40 and sys.argv[2].encode("utf-16-le") in data else 1)
PY
      fail "install: the Start-menu entry of quilvane-$n shows no icon of quilvane-$n.exe"
  done
  # key KEY: what reg prints for KEY; has_key KEY: KEY is there (reg's status).
  key() { wine reg query "$1" 2>/dev/null | tr -d '\r'; }
  has_key() { wine reg query "$1" >/dev/null 2>&1; }
  for n in 19 24; do
    key 'HKLM\Software\Classes\.mid\OpenWithProgids' | grep -q "Quilvane\.mid\.$n" \
      || fail "install: .mid does not open with quilvane-$n"
    key "HKLM\\Software\\Classes\\Quilvane.mid.$n\\shell\\open\\command" \
      | grep -qF "\"C:\\Program Files\\Quilvane\\quilvane-$n.exe\" \"%1\"" \
      || fail "install: the quilvane-$n file type does not open the song with the player"
  done
  key 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quilvane' | grep -q 'QuietUninstallString' \
    || fail "install: not among the installed programs"
  wine "C:\\Program Files\\Quilvane\\quilvane-render-19.exe" --quiet --stats \
    "C:\\Program Files\\Quilvane\\$demo_name" >"$work/installed.json" 2>"$work/installed.err"
  cmp -s "$work/installed.json" "$work/expected.json" \
    || fail "install: the installed renderer's statistics differ: $(cat "$work/installed.json" "$work/installed.err")"

  wine "C:\\Program Files\\Quilvane\\uninstall.exe" /S
  wineserver -w
  [ -e "$installed" ] && fail "uninstall: Program Files\\Quilvane is still there: $(ls "$installed")"
  [ -e "$menu" ] && fail "uninstall: the Start-menu folder is still there"
  for k in 'HKLM\Software\Classes\Quilvane.mid.19' 'HKLM\Software\Classes\Quilvane.mid.24' \
    'HKLM\Software\Classes\Applications\quilvane-19.exe' \
    'HKLM\Software\Classes\Applications\quilvane-24.exe' \
    'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quilvane'; do
    has_key "$k" && fail "uninstall: $k is still there"
  done
  key 'HKLM\Software\Classes\.mid\OpenWithProgids' | grep -q Quilvane \
    && fail "uninstall: .mid still opens with a player"
  finish_checks "Windows installer under Wine"
fi

folder=$(basename "$archive" .zip)
python3 -m zipfile -e "$archive" "$work/unzipped" || fail "zip: cannot be unpacked"
listed=$(cd "$work/unzipped" && find . -type f | sort | tr '\n' ' ')
wanted=$(for f in $programs "$demo_name" $texts; do echo "./$folder/$f"; done | sort | tr '\n' ' ')
[ "$listed" = "$wanted" ] || fail "zip: holds $listed, not $wanted"
same_texts "$work/unzipped/$folder" zip
"$build/wine-run" "$work/unzipped/$folder/quilvane-render-24.exe" --quiet --stats \
  "$work/unzipped/$folder/$demo_name" >"$work/zipped.json" 2>"$work/zipped.err"
cmp -s "$work/zipped.json" "$work/expected.json" \
  || fail "zip: the renderer's statistics differ: $(cat "$work/zipped.json" "$work/zipped.err")"
finish_checks "Windows zip"
