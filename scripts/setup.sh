# Sourced by the other scripts: installs the missing Debian packages listed in
# scripts/packages.txt (with sudo when not root) and configures and builds the
# Release tree in build/: all of it, or only the targets a script names.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QUILVANE_BUILD_DIR:-$ROOT/build}"

quilvane_install_packages() {
  local missing=()
  local pkg
  while read -r pkg; do
    pkg="${pkg%%#*}"; pkg="${pkg// /}"
    [ -z "$pkg" ] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done < "$ROOT/scripts/packages.txt"
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing Debian packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

quilvane_configure() {
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
}

# quilvane_has_target NAME: the configured build defines target NAME (the
# players only exist where SDL2 was found).
quilvane_has_target() {
  ninja -C "$BUILD" -t query "$1" >/dev/null 2>&1
}

# quilvane_build [TARGET...]: configures build/ and builds the TARGETs (and
# what they need), or everything: the programs, the tests, the benchmarks.
quilvane_build() {
  quilvane_configure
  cmake --build "$BUILD" --parallel "$(nproc)" ${1:+--target "$@"}
}
