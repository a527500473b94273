# The keys of playback as one table, run the same way on the Linux player
# (player_e2e.sh, under Xvfb) and the Windows one (windows_player.sh, under
# Wine): sourced after player_harness.sh. Each row taps keys in the player's
# window (xdotool names) and expects either a picture (the renderer's paused
# picture of that frame, vertical scale and language, outside the two rate
# lines, which the player measures) or a new line of its trace. The table
# starts from the paused start (frame -60, scale 5, English). The keypad's
# keys are tapped with NumLock off, so that they are the navigation keys.
# The modifiers of a chord (ctrl+Right) are held down until its picture is
# there, as a user holds them: a poll of the keyboard between the two
# presses must still see Ctrl. Space and Enter share one latch, released at
# a pass where neither is down, so two toggles have a pass between them: the
# picture moving twice after "playing", a picture row after "paused".
#
#   key_table_pictures SONG   renders the pictures the rows expect into
#                             $work/keys/, with $render
#   run_key_table NAME        runs the table in the player now running, up
#                             to the first row that fails (the rows after it
#                             start from its state); export_dialog_cancel
#                             (the script's own) answers the export dialog
#                             that S and Insert open
#   full_screen_keys NAME     from the paused start (frame -60), the keys of
#                             full screen: Alt+Enter, F11 and Esc switch to
#                             full screen and back, where the picture is the
#                             renderer's scaled by the largest whole factor
#                             that fits the screen, centred on black, without
#                             a cursor, and the keys of playback act as in
#                             the window (Right, Space); Alt+Enter never
#                             counts as Enter; the window comes back to its
#                             place and size, the picture one to one; ends
#                             at the paused start (needs the table's
#                             pictures of frames -60 and -59)
#   chooser_keys NAME         in the chooser now shown: Up and Down, then
#                             the keypad's 8 and 2 (NumLock off), each of
#                             which must give the chooser's picture that
#                             Up and Down gave; the rate is back at 60
#   loading_keys NAME SONG    a whole run of the player with a song that
#                             keeps both loading phases busy for a second
#                             or more: Enter held from the chooser into the
#                             loading (long enough to repeat), Space and S
#                             tapped while it loads; the song then waits
#                             paused, with no dialog (export_dialog_shown,
#                             the script's own, says whether one was), and
#                             Space afterwards plays; closing ends with 0.

# The overlay's two rate lines (audio and image FPS, lines 3 and 4 below the
# first text line at 16), 45 cells wide: the Russian labels are long.
KEY_TABLE_RATE_LINES="0 61 315 91"

# KEYS | picture FRAME SCALE LANGUAGE, or KEYS | trace LINE.
KEY_TABLE=(
  "Right | picture -59 5 en"
  "KP_Right | picture -58 5 en"  # keypad 6
  "Left | picture -59 5 en"
  "KP_Left | picture -60 5 en"  # keypad 4
  "ctrl+Right | picture -54 5 en"
  "Control_R+KP_Right | picture -48 5 en"  # the right Ctrl and keypad 6
  "shift+Right | picture 12 5 en"
  "Shift_R+Left | picture -48 5 en"
  "ctrl+shift+Right | picture 552 5 en"
  "Control_R+Shift_R+Left | picture -48 5 en"
  "p | picture -48 6 en"
  "Prior | picture -48 7 en"
  "KP_Prior | picture -48 8 en"  # keypad 9
  "o | picture -48 7 en"
  "Next | picture -48 6 en"
  "KP_Next | picture -48 5 en"  # keypad 3
  "d | picture -48 5 drum"
  "f | picture -48 5 fil"
  "g | picture -48 5 es"
  "r | picture -48 5 ru"
  "e | picture -48 5 en"
  "KP_Home | picture -60 5 en"  # keypad 7
  "Right | picture -59 5 en"
  "Home | picture -60 5 en"
  "Right | picture -59 5 en"
  "q | picture -60 5 en"
  "space | trace playing"
  "KP_Enter | trace paused"  # the keypad's Enter
  "Home | picture -60 5 en"
  "Return | trace playing"
  "space | trace paused"
  "Home | picture -60 5 en"
  # S and Insert open the export dialog (each player's own script also
  # saves with S through it).
  "KP_Insert | trace export cancelled"  # keypad 0
  # A lone Alt or F10, or Alt+Space, opens no system menu that would stop
  # playback in its loop (Space still counts as Space).
  "Alt_L Right | picture -59 5 en"
  "F10 Right | picture -58 5 en"
  "alt+space | trace playing"
  "alt+space | trace paused"
  "Home | picture -60 5 en"
)

key_table_picture() { echo "$work/keys/$1_$2_$3.png"; }

key_table_pictures() {
  local song=$1 row expect kind frame scale lang file
  mkdir -p "$work/keys"
  for row in "${KEY_TABLE[@]}"; do
    expect=${row#*| }
    read -r kind frame scale lang <<<"$expect"
    [ "$kind" = picture ] || continue
    file=$(key_table_picture "$frame" "$scale" "$lang")
    [ -e "$file" ] && continue
    "$render" --quiet --paused --png "$file" --frame "$frame" --vscale "$scale" --lang "$lang" "$song" ||
      fail "the renderer could not draw frame $frame at scale $scale in $lang"
  done
}

# The keypad's keys as the navigation keys.
key_table_numlock_off() {
  command -v xset >/dev/null && xset q | grep -q 'Num Lock: *on' && xdotool key Num_Lock
  return 0
}

run_key_table() {
  local name=$1 row keys expect kind frame scale lang line count key w
  key_table_numlock_off
  w=$(window)
  [ -n "$w" ] || { fail "$name: no window"; return; }
  for row in "${KEY_TABLE[@]}"; do
    keys=${row%% |*}
    expect=${row#*| }
    read -r kind frame scale lang <<<"$expect"
    if [ "$kind" = trace ]; then
      line=${expect#trace }
      count=$(grep -cx -- "$line" "$trace")
    fi
    local modifiers=()
    for key in $keys; do
      modifiers=()
      while [[ "$key" == *+* ]]; do
        modifiers+=("${key%%+*}")
        key=${key#*+}
      done
      [ ${#modifiers[@]} -gt 0 ] && timeout 10 xdotool windowfocus --sync "$w" keydown "${modifiers[@]}"
      timeout 10 xdotool windowfocus --sync "$w" key "$key"
    done
    case "$keys" in s | Insert | KP_Insert) export_dialog_cancel ;; esac
    local seen=true
    if [ "$kind" = trace ]; then
      wait_until key_table_traced "$line" "$count" || seen=false
    else
      # shellcheck disable=SC2086
      "$probe" await "$w" "$(key_table_picture "$frame" "$scale" "$lang")" 5000 $KEY_TABLE_RATE_LINES \
        >"$work/$name-await.txt" || seen=false
    fi
    # Playing: the picture moves on, pass after pass.
    if $seen && [ "$kind" = trace ] && [ "$line" = playing ]; then
      "$probe" changes "$w" 2 5000 >/dev/null || { fail "$name: playing, but the picture stands still"; return; }
    fi
    [ ${#modifiers[@]} -gt 0 ] && timeout 10 xdotool keyup "${modifiers[@]}"
    $seen && continue
    if [ "$kind" = trace ]; then
      fail "$name: $keys did not trace \"$line\""
    else
      fail "$name: after $keys the picture is not frame $frame at scale $scale in $lang ($(cat "$work/$name-await.txt") pixels differ)"
    fi
    return
  done
}

key_table_traced() { [ "$(grep -cx -- "$1" "$trace")" -gt "$2" ]; }

# The window's place is PLACE.
window_at() { [ "$(window_place "$1")" = "$2" ]; }

# full_screen_check NAME WHAT FRAME: the window fills the screen and shows
# the picture of FRAME scaled, without a cursor.
full_screen_check() {
  local name=$1 what=$2 frame=$3 w
  w=$(window)
  wait_until window_at "$w" "0,0 ${fs_screen}" || { fail "$name: $what: the window does not fill the screen ($(window_place "$w"))"; return 1; }
  # shellcheck disable=SC2086
  "$probe" await-scaled "$w" "$(key_table_picture "$frame" 5 en)" 5000 $fs_layout $KEY_TABLE_RATE_LINES \
    >"$work/$name-scaled.txt" || { fail "$name: $what: the full-screen picture is not frame $frame scaled ($(cat "$work/$name-scaled.txt") pixels differ)"; return 1; }
  [ "$("$probe" cursor "$w")" = hidden ] || fail "$name: $what: the cursor shows in full screen"
}

# window_check NAME WHAT FRAME: the window is back as it was and shows the
# picture of FRAME one to one, with the cursor.
window_check() {
  local name=$1 what=$2 frame=$3 w
  w=$(window)
  wait_until window_at "$w" "$fs_windowed" || { fail "$name: $what: the window is not back at $fs_windowed ($(window_place "$w"))"; return 1; }
  "$probe" await "$w" "$(key_table_picture "$frame" 5 en)" 5000 $KEY_TABLE_RATE_LINES >"$work/$name-await.txt" ||
    { fail "$name: $what: the picture is not frame $frame one to one ($(cat "$work/$name-await.txt") pixels differ)"; return 1; }
  [ "$("$probe" cursor "$w")" = shown ] || fail "$name: $what: no cursor over the window"
}

full_screen_keys() {
  local name=$1 w screen_w screen_h width factor playing paused
  w=$(window)
  [ -n "$w" ] || { fail "$name: no window"; return; }
  read -r screen_w screen_h < <(xdotool getdisplaygeometry)
  width=$([ "$steps" = 19 ] && echo 1040 || echo 1280)
  # The largest whole factor that fits, at least 1; the picture centred.
  factor=$((screen_w / width < screen_h / 720 ? screen_w / width : screen_h / 720))
  [ "$factor" -ge 1 ] || factor=1
  fs_screen="${screen_w}x${screen_h}"
  fs_layout="$factor $(((screen_w - width * factor) / 2)) $(((screen_h - 720 * factor) / 2))"
  fs_windowed=$(window_place "$w")
  playing=$(grep -cx playing "$trace")
  press alt+Return
  full_screen_check "$name" "Alt+Enter" -60 || return
  press Right
  full_screen_check "$name" "Right in full screen" -59 || return
  press alt+Return
  window_check "$name" "Alt+Enter again" -59 || return
  press F11
  full_screen_check "$name" "F11" -59 || return
  press Escape
  window_check "$name" "Esc" -59 || return
  [ "$(grep -cx playing "$trace")" = "$playing" ] || { fail "$name: Alt+Enter counted as Enter (playing)"; return; }
  press F11
  full_screen_check "$name" "F11 again" -59 || return
  press space
  wait_until key_table_traced playing "$playing" || { fail "$name: Space in full screen did not play"; return; }
  "$probe" changes "$(window)" 2 5000 >/dev/null || fail "$name: playing in full screen, but the picture stands still"
  paused=$(grep -cx paused "$trace")
  press space
  wait_until key_table_traced paused "$paused" || { fail "$name: Space in full screen did not pause"; return; }
  press F11
  press Home
  window_check "$name" "F11 and Home" -60
}

# chooser_picture WINDOW OUT.rgb same|other REFERENCE.rgb: grabs the window
# into OUT until the picture is the same as REFERENCE, or another one (then
# grabbed again a moment later, so that it is the whole new picture); false
# after five seconds.
chooser_picture() {
  local w=$1 out=$2 want=$3 reference=$4 _
  for _ in $(seq 100); do
    "$probe" grab "$w" "$out" || return 1
    if cmp -s "$out" "$reference"; then
      [ "$want" = same ] && return 0
    elif [ "$want" = other ]; then
      sleep 0.2
      "$probe" grab "$w" "$out"
      return
    fi
    sleep 0.05
  done
  return 1
}

chooser_keys() {
  local name=$1 w base
  base="$work/$name-chooser"
  key_table_numlock_off
  w=$(window)
  [ -n "$w" ] || { fail "$name: no window"; return; }
  sleep 0.3
  "$probe" grab "$w" "$base-60.rgb" || { fail "$name: the chooser could not be grabbed"; return; }
  press Up
  chooser_picture "$w" "$base-up.rgb" other "$base-60.rgb" || { fail "$name: Up did not change the rate"; return; }
  press Down
  chooser_picture "$w" "$base-now.rgb" same "$base-60.rgb" || { fail "$name: Down did not give 60 again"; return; }
  press KP_Up
  chooser_picture "$w" "$base-now.rgb" same "$base-up.rgb" ||
    { fail "$name: the keypad's 8 did not act as Up in the chooser"; return; }
  press KP_Down
  chooser_picture "$w" "$base-now.rgb" same "$base-60.rgb" ||
    fail "$name: the keypad's 2 did not act as Down in the chooser"
}

loading_keys() {
  local name=$1 song=$2 w
  if command -v xset >/dev/null; then xset r rate 200 50; else fail "xset is not installed"; fi
  start_player "$name" "$song"
  if wait_for chooser; then
    w=$(window)
    timeout 10 xdotool windowfocus --sync "$w" keydown Return
    wait_for loading || fail "$name: Enter did not leave the chooser"
    sleep 0.5  # held past the repeat delay
    timeout 10 xdotool keyup Return
    press space
    press s
    traced paused && fail "$name: the song loaded before the keys were released (nothing was tested)"
    wait_for paused || fail "$name: the song did not load"
    sleep 0.5  # some thirty passes of playback
    traced playing && fail "$name: a key pressed while loading started playback"
    export_dialog_shown && fail "$name: an S tapped while loading opened the save dialog"
    press space
    wait_for playing || fail "$name: Space after loading did not start playback"
  else
    fail "$name: no chooser"
  fi
  close_window
  wait_exit
  [ "$status" -eq 0 ] || fail "$name: exit status $status, not 0"
}
