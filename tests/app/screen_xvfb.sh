#!/usr/bin/env bash
# The program's windows on a 1400 × 1000 screen under a window manager (openbox), as a new user
# meets them: the main window, at one and at two device pixels per pixel (QT_SCALE_FACTOR=2), must
# lie wholly on the screen with its title bar; "Append Image" opens the open dialog, which must lie
# on the screen too. Screenshots are left in the working folder (app_screen_1x.png, app_screen_2x.png,
# app_screen_dialog.png) to be looked at.
#
# Usage: screen_xvfb.sh PROGRAM FILLDB
# Exit status: 0 everything on the screen, 1 not, 77 (skipped) when a tool is missing.
set -euo pipefail
program=$1
filldb=$2
readonly caption="Database with TLumoraMView"
readonly screen_width=1400 screen_height=1000
source "$(dirname "$0")/xvfb_session.sh"

require_tools Xvfb xwininfo xprop xdotool import openbox
copy_program "$program" "$filldb" 30
start_xvfb "${screen_width}x${screen_height}"
start_wm openbox --sm-disable

# inside ID WHAT: the window's client area lies on the screen, below a title bar's height at least.
inside() {
  read -r left top width height < <(window_geometry "$1")
  echo "smoke: $2 at ${left},${top} size ${width}x${height}"
  if [ "$left" -lt 0 ] || [ "$top" -lt 10 ] || [ $((left + width)) -gt "$screen_width" ] ||
     [ $((top + height)) -gt "$screen_height" ]; then
    echo "smoke: $2 is not wholly on the ${screen_width}x${screen_height} screen" >&2
    exit 1
  fi
}

for scale in 2 1; do
  start_program QT_SCALE_FACTOR=$scale
  wait_window "$caption"
  sleep 1  # the first paint
  inside "$window" "the main window at ${scale}x"
  import -window root "app_screen_${scale}x.png"
  [ "$scale" = 1 ] && break
  kill "$program_pid"
  wait "$program_pid" 2>/dev/null || true
done

# The button keeps its distance from the window's right edge and stands in the panel's middle.
read -r _ _ width _ < <(window_geometry "$window")
xdotool mousemove --window "$window" $((width - 70)) 20 click 1
for _ in $(seq 100); do
  dialog=$(xdotool search --all --onlyvisible --pid "$program_pid" --name "^Open" 2>/dev/null | head -n1 || true)
  [ -n "$dialog" ] && break
  sleep 0.1
done
if [ -z "$dialog" ]; then
  echo "smoke: \"Append Image\" opened no dialog" >&2
  exit 1
fi
sleep 1
inside "$dialog" "the open dialog"
import -window root app_screen_dialog.png
