# A Wine prefix of the script's own for the Windows build's scripts that run
# a window or change the registry: sourced after prologue.sh, with `build`
# the Windows build. Programs of one prefix share one Wine server and one
# desktop, which belongs to the X display of the first program that made a
# window there; scripts running side by side on displays of their own (or
# installing programs) therefore each take a prefix of their own.
#
#   private_wine_prefix   makes $work/wineprefix from the build's prefix
#                         (made first when needed): the registry files are
#                         copied, the folders of drive C are hard-linked (Wine
#                         only reads what is there and adds new files);
#                         exports WINEPREFIX and QUILVANE_WINEPREFIX (which
#                         the build's wine-run then uses) and stops that
#                         prefix's Wine server, and only it, when the script
#                         ends.
#   windows_player_as_player
#                         sets `player` (what player_harness.sh starts) to a
#                         wrapper that runs the build's Windows player through
#                         the build's wine-run.
private_wine_prefix() {
  local shared="$build/wineprefix"
  "$source/scripts/wine-prefix" "$shared" || { echo "FAIL: no Wine prefix"; exit 1; }
  local own="$work/wineprefix" entry
  mkdir -p "$own"
  for entry in "$shared"/* "$shared"/.[!.]*; do
    [ -e "$entry" ] || continue
    if [ "$(basename "$entry")" = drive_c ]; then
      cp -al "$entry" "$own/drive_c"
    else
      cp -a "$entry" "$own/"
    fi
  done
  export WINEPREFIX="$own" QUILVANE_WINEPREFIX="$own" WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  on_exit 'WINEPREFIX="$work/wineprefix" wineserver -k'
}

windows_player_as_player() {
  cat >"$work/windows-player" <<WRAPPER
#!/bin/sh
exec "$build/wine-run" "$build/quilvane-$steps.exe" "\$@"
WRAPPER
  chmod +x "$work/windows-player"
  player="$work/windows-player"
}
