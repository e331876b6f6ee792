#!/usr/bin/env bash
# The real window on a virtual X server: its size, position and caption;
# keys typed into it reach the main loop; its picture equals a headless run
# of the same mesh after the same keys; a window of another size
# letterboxes the picture and maps the mouse through the box; the state
# line shows the keys' markers as a headless run does; Escape and closing
# the window both end the program with status 0.
#
# usage: bash window.sh KELVORA DATA_DIR
# Exits 77 (skipped) only when Xvfb is not installed.
set -u
export LC_ALL=C

kelvora=$(realpath "$1")
mesh=$2/sample.3ds
client_width=1200
client_height=705
caption_bytes=$((client_width * 30 * 3))  # rows 0-29 as 8-bit RGB
picture_bytes=$((client_width * client_height * 3))
convert=/usr/bin/convert

fail() {
  echo "window test: FAIL: $*" >&2
  exit 1
}

command -v Xvfb >/dev/null || { echo "window test: SKIP: Xvfb is not installed" >&2; exit 77; }
cc=${CC:-cc}
for tool in xdotool xwd xwininfo "$cc"; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ -x "$convert" ] || fail "$convert (ImageMagick) is not installed"
[ -x "$kelvora" ] || fail "no program at $kelvora"
[ -f "$mesh" ] || fail "no mesh at $mesh"

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Polls `command...` every 0.1 s for up to `seconds`; true once it succeeds.
wait_until() {
  local seconds=$1
  shift
  local tries=$((seconds * 10))
  while ((tries-- > 0)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Closing a window the way a window manager does: a WM_DELETE_WINDOW
# client message. There is no window manager on the virtual server.
cat >"$work/close_window.c" <<'EOF'
#include <X11/Xlib.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (argc != 2 || !d) return 1;
  XEvent e = {0};
  e.xclient.type = ClientMessage;
  e.xclient.window = (Window)strtoul(argv[1], NULL, 0);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
  XCloseDisplay(d);
  return 0;
}
EOF
"$cc" -o "$work/close_window" "$work/close_window.c" -lX11 || fail "cannot build the window-closing helper"

# The server picks a free display number and writes it once it accepts
# connections.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
display_written() { [ -s "$work/display" ]; }
wait_until 10 display_written || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(tr -d '\n' <"$work/display")
# The window goes to that server whatever desktop the test runs on.
unset WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11

# Converts IMAGE (ImageMagick's name for it) to 8-bit RGB in RAW and writes
# the checksums of its caption strip and of its picture area as
# "CAPTION PICTURE".
part_sums() {
  "$convert" "$1" -depth 8 "rgb:$2" || return 1
  [ "$(stat -c %s "$2")" -eq "$picture_bytes" ] || return 1
  echo "$(head -c "$caption_bytes" "$2" | cksum | tr ' ' _)" \
    "$(tail -c +$((caption_bytes + 1)) "$2" | cksum | tr ' ' _)"
}
export -f part_sums
export convert caption_bytes picture_bytes

# The keys of the window session and the same as a headless script. Z
# turns the live figures off (on in a window, asked for with --stats
# headless), F9 twice switches the span kind and back, H twice shows and
# hides the help panel, P twice pauses and resumes the rotation, F12
# saves a screenshot (headless: a pass without it; its strip message goes
# after two seconds). F2 shows the built-in object; Space three times and
# Shift+Space four times end in mode 10, the only time its name shows:
# once the caption names it, every key has been handled.
keys="z F9 h F12 F2 h p F9 p space space space shift+space shift+space shift+space shift+space"
script="Z,F9,H,wait,F2,H,P,F9,P,Space,Space,Space,Shift+Space,Shift+Space,Shift+Space,Shift+Space"
items=16

# Headless screenshots of poses FIRST .. FIRST+COUNT-1 after the script:
# the last frame of a run of items+1+i frames is drawn with FrameCounter
# (items+i) mod 256, after every item took effect. Appends
# "POSE CAPTION PICTURE" lines to poses.sums.
headless_poses() {
  seq "$1" $(($1 + $2 - 1)) | xargs -P "$(nproc)" -I{} bash -c '
    out=$3/pose{}.png
    "$1" --headless "$2" --stats --script "$4" --frames $(('"$items"' + 1 + {})) --screenshot "$out" &&
      sums=$(part_sums "$out" "$out.rgb") && echo {} $sums' _ "$kelvora" "$mesh" "$work" "$script" >>"$work/poses.sums" ||
    fail "headless runs of $script failed"
}

# True while the program runs (an ended child stays a zombie until waited).
app_alive() {
  local state
  state=$(awk '{ print $3 }' "/proc/$app_pid/stat" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}

# In a sanitizer build, the display libraries (D-Bus, the GL driver) leave
# blocks of their own behind at exit; leak checking of the program's own
# code is left to the headless runs. Memory errors are still reported.
start_window() {
  # In the scratch directory, where F12 saves its screenshot.
  (cd "$work" && ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" exec "$kelvora" "$mesh") \
    >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
  find_window() {
    app_alive || fail "kelvora ended before its window appeared: $(cat "$work/app.err")"
    win=$(xdotool search --name '^Kelvora SSE2$' 2>/dev/null | head -n 1)
    [ -n "$win" ]
  }
  wait_until 20 find_window || fail "no window named \"Kelvora SSE2\" appeared"
}

check_window() {
  local name info
  name=$(xdotool getwindowname "$win")
  [ "$name" = "Kelvora SSE2" ] || fail "caption is \"$name\""
  info=$(xwininfo -id "$win")
  grep -q "Width: $client_width\$" <<<"$info" && grep -q "Height: $client_height\$" <<<"$info" ||
    fail "client area is not ${client_width}x${client_height}: $info"
  grep -q "Absolute upper-left X:  0\$" <<<"$info" && grep -q "Absolute upper-left Y:  0\$" <<<"$info" ||
    fail "window is not at (0, 0): $info"
}

# Grabs the window into window.rgb; true when its caption strip is the
# headless one (the same in every pose).
caption_matches() {
  xwd -silent -id "$win" >"$work/window.xwd" || return 1
  read -r window_caption window_picture < <(part_sums "xwd:$work/window.xwd" "$work/window.rgb")
  [ "$window_caption" = "$headless_caption" ]
}

# Ends with status 0 within 10 s.
expect_exit_0() {
  local what=$1 status
  ended() { ! app_alive; }
  wait_until 10 ended || fail "kelvora still runs after $what"
  wait "$app_pid"
  status=$?
  app_pid=
  [ "$status" -eq 0 ] || fail "kelvora ended with status $status after $what: $(cat "$work/app.err")"
}

# Keeps the window picture and the headless pose nearest to it for a look,
# names the first differing pixel, and fails with WHAT.
show_difference() {
  local what=$1 keep best= fewest= f n offset
  keep=${TMPDIR:-/tmp}/kelvora-window-test-$$
  mkdir -p "$keep"
  "$convert" -size ${client_width}x$client_height -depth 8 "rgb:$work/window.rgb" "$keep/window.png"
  for f in "$work"/pose*.png.rgb; do
    n=$(cmp -l "$work/window.rgb" "$f" | wc -l)
    if [ -z "$fewest" ] || [ "$n" -lt "$fewest" ]; then fewest=$n best=$f; fi
  done
  cp "${best%.rgb}" "$keep/headless.png"
  offset=$(cmp "$work/window.rgb" "$best" | awk '{ sub(",", "", $5); print $5 - 1 }')
  fail "$what; first differing pixel ($((offset / 3 % client_width)), $((offset / 3 / client_width))) against" \
    "$(basename "${best%.png.rgb}"); both pictures kept in $keep"
}

# Session 1: keys typed into the window; its picture is one of the 256
# headless poses. Escape ends it.
: >"$work/poses.sums"
headless_poses 0 1
headless_caption=$(awk '{ print $2 }' "$work/poses.sums")
start_window
check_window
# Typed as real input (the pointer over the window gives it the focus):
# keys sent to a window directly carry no Shift that the window's own
# keyboard state would keep.
xdotool mousemove --window "$win" 600 400
xdotool key $keys
wait_until 15 caption_matches || show_difference "the caption strip never became the headless one after $script"
[ "$(tail -c +$((caption_bytes + 1)) "$work/window.rgb" | tr -d '\0' | head -c 1 | wc -c)" -eq 1 ] ||
  fail "the window shows no object after $script"
shot=$work/kelvora-sample-m11-0001.png
[ "$("$convert" "$shot" -format '%w %h' info: 2>/dev/null)" = "$client_width $client_height" ] ||
  fail "F12 saved no ${client_width}x$client_height screenshot as $shot: $(ls "$work")"
# Poses are rendered a batch at a time until one is the window's picture.
next=1
while ! grep -q " $window_picture\$" "$work/poses.sums"; do
  [ "$next" -lt 256 ] || show_difference "the window picture is none of the 256 headless poses after $script"
  count=$(nproc)
  [ $((next + count)) -le 256 ] || count=$((256 - next))
  headless_poses "$next" "$count"
  next=$((next + count))
done
xdotool key --window "$win" Escape
expect_exit_0 "Escape"

# Session 2: closing the window (the close request a window manager sends)
# ends it.
start_window
check_window
"$work/close_window" "$win" || fail "cannot send the close request"
expect_exit_0 "the window was closed"

# Session 3: a window given another size letterboxes the picture (black
# bars, the 1200 x 705 aspect) and maps the mouse back through the box. At
# 900 x 800 the box is 900 x 529 from row 135, so client (947, 395), on
# node 2 of the lathe's editor panel, lies under window (710, 431) and
# client (1000, 400) under window (750, 435). The node dragged there in the
# window and the lathe written by F8 must be the lathe of the same drag in
# client coordinates headless.
(cd "$work" && mkdir headless && cd headless &&
  "$kelvora" --headless "$mesh" --script "F2,F2,F2,down:947:395,move:1000:400,up:1000:400,F8" --frames 8) \
  >/dev/null 2>&1 || fail "the headless drag and export failed"
[ -s "$work/headless/object.asc" ] || fail "the headless run wrote no object.asc"
start_window
xdotool windowsize "$win" 900 800
window_resized() { xwininfo -id "$win" | grep -q "Width: 900\$"; }
wait_until 10 window_resized || fail "the window did not take the size 900 x 800"
xdotool mousemove --window "$win" 450 400
xdotool key F2 F2 F2
sleep 1
xdotool mousemove --window "$win" 710 431 mousedown 1
sleep 0.3
xdotool mousemove --window "$win" 750 435
sleep 0.3
xdotool mouseup 1
sleep 0.3
xdotool key F8
exported() { [ -s "$work/object.asc" ]; }
wait_until 10 exported || fail "F8 wrote no object.asc in the resized window"
cmp -s "$work/object.asc" "$work/headless/object.asc" ||
  fail "the node dragged through the letterbox is not where the same drag puts it headless"
# The bars are black and the box shows the picture: the top row is black,
# the box's first row is the caption strip (not black at its left edge).
xwd -silent -id "$win" >"$work/resized.xwd" || fail "cannot grab the resized window"
"$convert" "xwd:$work/resized.xwd" -depth 8 "rgb:$work/resized.rgb" || fail "cannot convert the resized window"
[ "$(head -c $((900 * 3)) "$work/resized.rgb" | tr -d '\0' | wc -c)" -eq 0 ] || fail "the bar above the picture is not black"
[ "$(tail -c +$((900 * 135 * 3 + 1)) "$work/resized.rgb" | head -c 3 | tr -d '\0' | wc -c)" -gt 0 ] ||
  fail "the letterboxed picture does not begin at row 135"
[ "$(tail -c +$((900 * 665 * 3 + 1)) "$work/resized.rgb" | tr -d '\0' | wc -c)" -eq 0 ] || fail "the bar below the picture is not black"
xdotool key --window "$win" Escape
expect_exit_0 "Escape in the resized window"

# Session 4: the state line over the live figures names the file and the
# mode and shows the markers of F1, F5 and P, as a headless run with
# --stats draws it (the figures' row below it holds timings, which vary).
state_line() {  # IMAGE, RAW: the cksum of rows 0-12 right of x = 400
  "$convert" "$1" -crop 800x13+400+0 +repage -depth 8 "rgb:$2" && cksum <"$2" | tr ' ' _
}
(cd "$work" && "$kelvora" --headless "$mesh" --stats --script F1,F5,P --frames 4 --screenshot state.png) \
  >/dev/null 2>&1 || fail "the headless run with F1, F5 and P failed"
headless_state=$(state_line "$work/state.png" "$work/state.rgb")
start_window
xdotool mousemove --window "$win" 600 400
xdotool key F1 F5 p
state_matches() {
  xwd -silent -id "$win" >"$work/state.xwd" || return 1
  [ "$(state_line "xwd:$work/state.xwd" "$work/window-state.rgb")" = "$headless_state" ]
}
wait_until 10 state_matches || fail "the window's state line after F1, F5 and P is not the headless one"
xdotool key --window "$win" Escape
expect_exit_0 "Escape after the state keys"

echo "window test: ok (display $DISPLAY; window picture is headless pose $(grep " $window_picture\$" "$work/poses.sums" | head -n 1 | cut -d ' ' -f 1))"
