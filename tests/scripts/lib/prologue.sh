# The prologue every test script sources first. CTest calls a script as
#   SCRIPT STEPS BUILD_DIR SOURCE_DIR
# and this sets `steps`, `build`, `source`, `render` (the renderer of that
# build), `player`, `sanitizers` (those the build was made with) and
# `reference_render` (the renderer that draws the pictures a player is held
# to: the one in QUILVANE_REFERENCE_BUILD when that names a build, as
# scripts/test does for the sanitizer builds, whose renderers draw the same
# pictures many times slower; else `render`), makes the private work folder
# `$work` (removed when the script ends, whatever the permissions the script
# left inside it), and defines:
#   fail MESSAGE          counts a failed check and says what failed;
#   on_exit COMMAND       runs COMMAND when the script ends, newest first
#                         (stop what you started: a server, a player);
#   skip REASON           ends the script as skipped (CTest's status 77);
#   finish_checks NAME    ends the script: 0 when every check passed.
set -u
steps=$1 build=$2
source=${3:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)}
render="$build/quilvane-render-$steps"
player="$build/quilvane-$steps"
reference_render=$render
if [ -n "${QUILVANE_REFERENCE_BUILD:-}" ] && [ -x "$QUILVANE_REFERENCE_BUILD/quilvane-render-$steps" ]; then
  reference_render="$QUILVANE_REFERENCE_BUILD/quilvane-render-$steps"
fi
# The sanitizers the build was made with ("" for none), from its cache.
sanitizers=$(sed -n 's/^QUILVANE_SANITIZE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
chmod 755 "$work"
exit_steps=()
on_exit() { exit_steps+=("$1"); }
run_exit_steps() {
  local i
  for ((i = ${#exit_steps[@]} - 1; i >= 0; i--)); do eval "${exit_steps[i]}" 2>/dev/null; done
  chmod -R u+rwx "$work" 2>/dev/null
  rm -rf "$work"
}
trap run_exit_steps EXIT

skip() { echo "SKIP: $*"; exit 77; }

finish_checks() {
  if [ "$failures" -eq 0 ]; then
    echo "$1: all checks passed"
    exit 0
  fi
  echo "$1: $failures checks failed"
  exit 1
}

# Small songs written byte by byte, for the scripts that need an exact file:
# write_five_notes_song FILE: five quarter notes, 1.67 s at the default tempo;
# write_f7_song FILE: an F7 status byte at byte 23 (refused with status 247);
# write_data_first_song FILE: a data byte before any status byte at byte 23.
write_five_notes_song() {
  printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk\x00\x00\x00\x25' >"$1"
  printf '\x00\x90\x3c\x64\x60\x80\x3c\x40\x00\x90\x40\x64\x60\x80\x40\x40' >>"$1"
  printf '\x00\x90\x43\x64\x60\x80\x43\x40\x00\x90\x48\x64\x81\x40\x80\x48\x40' >>"$1"
  printf '\x00\xff\x2f\x00' >>"$1"
}
write_f7_song() { printf 'MThd\0\0\0\6\0\1\0\1\0\140MTrk\0\0\0\4\0\367\0\0' >"$1"; }
write_data_first_song() { printf 'MThd\0\0\0\6\0\1\0\1\0\140MTrk\0\0\0\4\0\074\100\0' >"$1"; }
