#!/usr/bin/env bash
# Starts the real program under a virtual X server, with a sample IMAGES.DB beside a copy of it,
# waits for its window, takes screenshots and checks that thumbnails were drawn: the grid must hold
# the many colours of pictures, not the few of a blank or grey window. The last screenshot is left
# in the working folder as app_smoke_xvfb.png.
#
# Usage: smoke_xvfb.sh PROGRAM FILLDB
# Exit status: 0 thumbnails drawn, 1 not, 77 (skipped) when Xvfb, xwininfo or ImageMagick is missing.
set -euo pipefail
program=$1
filldb=$2
readonly caption="Database with TLumoraMView"
readonly panel_height=41
readonly min_colours=1000  # a window without pictures shows a few dozen (text edges, borders)
source "$(dirname "$0")/xvfb_session.sh"

require_tools Xvfb xwininfo import identify
copy_program "$program" "$filldb" 24
start_xvfb 1280x900
start_program
wait_window "$caption"

read -r _ _ width height < <(window_geometry "$window")
grid="${width}x$((height - panel_height))+0+${panel_height}"
colours=0
for _ in $(seq 100); do
  if import -window "$window" "$work/shot.png" 2>/dev/null; then
    colours=$(identify -format '%k' "$work/shot.png[$grid]")
    [ "$colours" -ge "$min_colours" ] && break
  fi
  sleep 0.2
done
cp "$work/shot.png" app_smoke_xvfb.png 2>/dev/null || true

if ! kill -0 "$program_pid" 2>/dev/null; then
  echo "smoke: the program ended early" >&2
  cat "$work/program.log" >&2
  exit 1
fi
if [ "$colours" -lt "$min_colours" ]; then
  echo "smoke: the grid shows $colours colours, fewer than the $min_colours of drawn thumbnails" >&2
  exit 1
fi
echo "smoke: window $window (${width}x${height}); the grid shows $colours colours"
