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

for tool in Xvfb xwininfo import identify; do
  if ! command -v "$tool" >/dev/null; then
    echo "smoke: $tool is not installed" >&2
    exit 77
  fi
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program finds its table beside the executable.
cp "$program" "$work/lumora_db_demo"
"$filldb" "$work/IMAGES.DB" --generate 24 >"$work/filldb.log" 2>&1 || { cat "$work/filldb.log" >&2; exit 1; }

# The server picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "smoke: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

QT_QPA_PLATFORM=xcb "$work/lumora_db_demo" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")

window=""
for _ in $(seq 300); do
  window=$(xwininfo -root -tree 2>/dev/null | awk -v caption="\"$caption" 'index($0, caption) { print $1; exit }')
  [ -n "$window" ] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "smoke: no window \"$caption\" appeared" >&2
  cat "$work/program.log" >&2
  exit 1
fi

read -r width height < <(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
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
