#!/usr/bin/env bash
# The Windows programs carry the icon and the version information, read back
# from the .exe files with windres (binutils-mingw-w64): quilvane-STEPS.exe
# and quilvane-render-STEPS.exe hold every image of assets/icons/quilvane.ico
# as one icon group, and a version resource with the project's version (its
# numbers and its text), the program's own name and the licence; the
# installer (checked with STEPS 19) shows the same icon.
# Called by CTest in the Windows build as: windows_resources.sh STEPS BUILD_DIR SOURCE_DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/prologue.sh"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
icon="$source/assets/icons/quilvane.ico"
windres=x86_64-w64-mingw32-windres
files="quilvane-$steps.exe quilvane-render-$steps.exe"
if [ "$steps" = 19 ]; then
  setup=$(ls "$build"/release/Quilvane-*-win64-setup.exe 2>/dev/null | head -n1)
  [ -n "$setup" ] && files="$files release/$(basename "$setup")" || fail "no installer in release/"
fi

for file in $files; do
  name=$(basename "$file")
  $windres -J coff -O res -i "$build/$file" -o "$work/$name.res" 2>"$work/err" ||
    { fail "$name: windres cannot read its resources: $(cat "$work/err")"; continue; }
  python3 - "$work/$name.res" "$icon" <<'PY' || fail "$name does not carry the icon"
import struct, sys
res, ico = (open(p, "rb").read() for p in sys.argv[1:3])

def resources(data):
    """(type, name) -> data of a .res file; ordinal types and names only."""
    found, offset = {}, 0
    while offset + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, offset)
        fields = data[offset + 8:offset + header]
        def ordinal(at):
            marker, value = struct.unpack_from("<HH", fields, at)
            return value if marker == 0xFFFF else None
        kind, name = ordinal(0), ordinal(4)
        found[(kind, name)] = data[offset + header:offset + header + size]
        offset += (header + size + 3) & ~3
    return found

found = resources(res)
images = {name: body for (kind, name), body in found.items() if kind == 3}  # RT_ICON
groups = [body for (kind, _), body in found.items() if kind == 14]  # RT_GROUP_ICON
count, = struct.unpack_from("<H", ico, 4)
wanted = []
for k in range(count):
    _, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * k)
    wanted.append(ico[offset:offset + size])
for group in groups:
    n, = struct.unpack_from("<H", group, 4)
    members = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * k) for k in range(n)]
    held = [images.get(member[7]) for member in members]
    if sorted(h for h in held if h is not None) == sorted(wanted) and len(held) == len(wanted):
        sys.exit(0)
print(f"  {len(groups)} icon groups, none with the {count} images of quilvane.ico")
sys.exit(1)
PY
  [[ "$file" == release/* ]] && continue

  # The version resource as windres writes it out.
  $windres -J coff -O rc -i "$build/$file" >"$work/$name.rc" 2>/dev/null
  numbers="${version//./, }, 0"
  grep -qx " FILEVERSION $numbers" "$work/$name.rc" || fail "$name: FILEVERSION is not $numbers"
  grep -qx " PRODUCTVERSION $numbers" "$work/$name.rc" || fail "$name: PRODUCTVERSION is not $numbers"
  for value in "FileVersion\", \"$version" "ProductVersion\", \"$version" \
    "OriginalFilename\", \"$name" "ProductName\", \"Quilvane"; do
    grep -qF "VALUE \"$value\"" "$work/$name.rc" || fail "$name: no VALUE \"$value\" in its version"
  done
  grep -q 'VALUE "LegalCopyright", "Copyright .* the Quilvane authors, MIT licence"' "$work/$name.rc" ||
    fail "$name: its version does not name the authors and the licence"
done
finish_checks "Windows program resources"
