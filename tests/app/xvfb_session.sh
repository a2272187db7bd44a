# Shell helpers of the GUI smoke tests, sourced by them: a virtual X server of a given screen size,
# optionally a window manager on it, the program started beside a sample IMAGES.DB, and the wait for
# a window. Everything started here is ended when the sourcing script exits.
#
# Exit status 77 (skipped) when a needed tool is missing.

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

require_tools() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "smoke: $tool is not installed" >&2
      exit 77
    fi
  done
}

# start_xvfb WIDTHxHEIGHT: the server picks a free display and writes its number once it accepts clients.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  if [ ! -s "$work/display" ]; then
    echo "smoke: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"
}

# start_wm COMMAND: a window manager, waited for until it owns the screen.
start_wm() {
  "$@" >"$work/wm.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
    sleep 0.1
  done
  echo "smoke: the window manager did not start" >&2
  exit 1
}

# copy_program PROGRAM FILLDB COUNT: the program beside a sample table of COUNT pictures.
copy_program() {
  cp "$1" "$work/lumora_db_demo"
  "$2" "$work/IMAGES.DB" --generate "$3" >"$work/filldb.log" 2>&1 || { cat "$work/filldb.log" >&2; exit 1; }
}

# start_program [VARIABLE=VALUE...]: sets program_pid.
start_program() {
  env QT_QPA_PLATFORM=xcb "$@" "$work/lumora_db_demo" >"$work/program.log" 2>&1 &
  program_pid=$!
  pids+=("$program_pid")
}

# wait_window NAME: the id of the program's visible window whose title begins with NAME, in $window.
wait_window() {
  window=""
  for _ in $(seq 300); do
    # awk reads to the end: leaving early would fail the pipeline with a broken pipe.
    window=$(xwininfo -root -tree 2>/dev/null | awk -v caption="\"$1" 'index($0, caption) && !found { print $1; found = 1 }')
    if [ -n "$window" ] && xwininfo -id "$window" 2>/dev/null | grep -q "IsViewable"; then return 0; fi
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "smoke: no window \"$1\" appeared" >&2
  cat "$work/program.log" >&2
  exit 1
}

# window_geometry ID: "left top width height" of the window's client area on the screen.
window_geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
                           /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }'
}
