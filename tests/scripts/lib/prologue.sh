# The prologue every test script sources first. CTest calls a script as
#   SCRIPT STEPS BUILD_DIR SOURCE_DIR
# and this sets `steps`, `build`, `source`, `render` (the renderer of that
# build), `player` and `sanitizers` (those the build was made with), makes the private work folder `$work` (removed when the
# script ends, whatever the permissions the script left inside it), and
# defines:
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
