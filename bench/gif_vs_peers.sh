#!/usr/bin/env bash
# Times GIF decoding and encoding by Lumora against Pillow and ImageMagick in one run, on photo-like
# pictures (a seeded plasma fractal, smooth with fine detail, quantized to 256 colours per frame):
#   - every frame of a 300-frame 640 x 480 animation, composed as a viewer shows it (Lumora: the
#     gif_frames driver, one load per frame as the open dialog's frame strip does; Pillow:
#     ImageSequence over the frames; ImageMagick: -coalesce), each writing all frames as RGBA;
#   - one 4000 x 3000 frame, the same way;
#   - a 1920 x 1080 photo (PNG) encoded to GIF with 256 colours, dithering off on every side
#     (Lumora: lumora convert; Pillow: Image.save; ImageMagick: convert +dither);
#   - and Lumora against itself: a 50-frame animation through the file road, whose composed canvas
#     is kept from one frame to the next, and through memory streams, where every frame is composed
#     afresh from the first.
# The three sides alternate, three runs each; the best wall and processor times count. Ratios are a
# peer's time over Lumora's: above 1, Lumora is faster.
#
#   bench/gif_vs_peers.sh [build-dir]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
frames="$build/bench/gif_frames"
lumora="$build/tools/lumora"
python=/usr/bin/python3  # the system interpreter, where Debian's Pillow is installed
runs=3

for program in "$frames" "$lumora"; do
  [ -x "$program" ] || { echo "missing $program: build the targets gif_frames and lumora first" >&2; exit 1; }
done
convert=$(command -v /usr/bin/convert || command -v convert) ||
  { echo "ImageMagick's convert is missing (scripts/install-deps)" >&2; exit 1; }
"$python" -c "import PIL" 2>/dev/null || { echo "Pillow is missing (scripts/install-deps)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Debian's ImageMagick policy allows 256 MiB of pixel cache; 300 coalesced frames need more.
mkdir "$work/magick"
cat >"$work/magick/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="resource" name="area" value="1GP"/>
</policymap>
POLICY
export MAGICK_CONFIGURE_PATH="$work/magick"

echo "making the pictures..." >&2
"$convert" -seed 42 -size 4000x3000 plasma:fractal -blur 0x1 -depth 8 "$work/big.ppm"
"$convert" "$work/big.ppm" +dither -colors 256 "$work/big.gif"
"$python" - "$work" <<'PY'
import sys
from PIL import Image
work = sys.argv[1]
big = Image.open(work + "/big.ppm")
def animation(name, count):
    frames = []
    for i in range(count):
        x, y = (i * 11) % (4000 - 640), (i * 7) % (3000 - 480)
        frames.append(big.crop((x, y, x + 640, y + 480)).quantize(256))
    frames[0].save(work + "/" + name, save_all=True, append_images=frames[1:], optimize=False, duration=40, loop=0)
animation("anim300.gif", 300)
animation("anim50.gif", 50)
big.crop((1000, 800, 2920, 1880)).save(work + "/photo.png")
PY

pillow_frames='
import sys
from PIL import Image, ImageSequence
out = open(sys.argv[2], "wb")
for frame in ImageSequence.Iterator(Image.open(sys.argv[1])):
    out.write(frame.convert("RGBA").tobytes())'
pillow_save='
import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2])'

# Runs each side once per round, $runs rounds; prints "best_wall best_cpu" per side, in order.
race() {
  local TIMEFORMAT='%R %U %S' wall user sys i
  local -a best_wall best_cpu
  local count=$#
  for _ in $(seq "$runs"); do
    for ((i = 1; i <= count; i++)); do
      read -r wall user sys < <({ time eval "${!i}" >/dev/null 2>&1; } 2>&1)
      best_wall[i]=$(awk -v a="$wall" -v b="${best_wall[i]:-}" 'BEGIN { print (b == "" || a < b) ? a : b }')
      best_cpu[i]=$(awk -v a="$user" -v s="$sys" -v b="${best_cpu[i]:-}" 'BEGIN { c = a + s; print (b == "" || c < b) ? c : b }')
    done
  done
  for ((i = 1; i <= count; i++)); do echo "${best_wall[i]} ${best_cpu[i]}"; done
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
report() {  # title, then "name|wall cpu" lines with Lumora's first
  local title=$1 base_wall base_cpu name times wall cpu
  shift
  printf '%-40s %16s %16s\n' "$title" "wall / Lumora's" "cpu / Lumora's"
  read -r base_wall base_cpu <<<"${1#*|}"
  for line in "$@"; do
    name=${line%%|*}
    read -r wall cpu <<<"${line#*|}"
    printf '  %-38s %16s %16s\n' "$name" "$(ratio "$wall" "$base_wall")" "$(ratio "$cpu" "$base_cpu")"
  done
}

decode_race() {
  local file=$1
  mapfile -t times < <(race "'$frames' '$work/$file' /dev/null" \
    "'$python' -c '$pillow_frames' '$work/$file' /dev/null" \
    "'$convert' '$work/$file' -coalesce rgba:/dev/null")
  report "$2" "Lumora|${times[0]}" "Pillow ImageSequence|${times[1]}" "ImageMagick -coalesce|${times[2]}"
}

decode_race anim300.gif "decode 300 frames of 640x480"
decode_race big.gif "decode one frame of 4000x3000"
mapfile -t times < <(race "'$lumora' convert '$work/photo.png' '$work/lumora.gif'" \
  "'$python' -c '$pillow_save' '$work/photo.png' '$work/pillow.gif'" \
  "'$convert' '$work/photo.png' +dither '$work/magick.gif'")
report "encode 1920x1080 to GIF" "Lumora|${times[0]}" "Pillow save|${times[1]}" "ImageMagick convert|${times[2]}"
mapfile -t times < <(race "'$frames' '$work/anim50.gif' /dev/null" "'$frames' '$work/anim50.gif' /dev/null --stream")
report "50 frames: kept canvas vs afresh" "Lumora, canvas kept|${times[0]}" "Lumora, every frame afresh|${times[1]}"
