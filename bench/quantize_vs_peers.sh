#!/usr/bin/env bash
# Times colour quantization to 256 colours of one photo-like 4000 × 3000 picture by Lumora (the
# quantize_ppm driver), ImageMagick (`convert -colors 256`, dithering off like ours) and Pillow
# (`Image.quantize(256)`), in one run on the same PPM. Each program reads the PPM, quantizes and
# writes a PPM; the best of three runs counts. Prints each wall and processor time as a ratio of
# Lumora's, and the mean colour error of each result (sum of the three channels' mean absolute
# differences from the input).
#
#   bench/quantize_vs_peers.sh [build-dir]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
driver="$build/bench/quantize_ppm"
python=/usr/bin/python3  # the system interpreter, where Debian's Pillow is installed
runs=3

[ -x "$driver" ] || { echo "missing $driver: build the target quantize_ppm first" >&2; exit 1; }
convert=$(command -v /usr/bin/convert || command -v convert) ||
  { echo "ImageMagick's convert is missing (scripts/install-deps)" >&2; exit 1; }
"$python" -c "import PIL" 2>/dev/null || { echo "Pillow is missing (scripts/install-deps)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A seeded plasma fractal is smooth with fine detail, like a photograph.
"$convert" -seed 42 -size 4000x3000 plasma:fractal -blur 0x1 -depth 8 "$work/in.ppm"

# Best wall time and best processor time (user + system) in seconds of $runs runs of a command:
# on a busy machine the processor time is the steadier figure, the wall time includes any threads.
best_time() {
  local TIMEFORMAT='%R %U %S' best_wall="" best_cpu="" wall user sys
  for _ in $(seq "$runs"); do
    read -r wall user sys < <({ time "$@" >/dev/null 2>&1; } 2>&1)
    best_wall=$(awk -v a="$wall" -v b="$best_wall" 'BEGIN { print (b == "" || a < b) ? a : b }')
    best_cpu=$(awk -v a="$user" -v s="$sys" -v b="$best_cpu" 'BEGIN { c = a + s; print (b == "" || c < b) ? c : b }')
  done
  echo "$best_wall $best_cpu"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

read -r lumora_wall lumora_cpu < <(best_time "$driver" "$work/in.ppm" "$work/lumora.ppm" 256)
read -r magick_wall magick_cpu < <(best_time "$convert" "$work/in.ppm" +dither -colors 256 "$work/magick.ppm")
read -r pillow_wall pillow_cpu < <(best_time "$python" -c "
import sys
from PIL import Image
Image.open(sys.argv[1]).quantize(256).convert('RGB').save(sys.argv[2])" "$work/in.ppm" "$work/pillow.ppm")

error_of() {
  "$python" -c "
import sys
from PIL import Image, ImageChops, ImageStat
a, b = Image.open(sys.argv[1]).convert('RGB'), Image.open(sys.argv[2]).convert('RGB')
print('%.2f' % sum(ImageStat.Stat(ImageChops.difference(a, b)).mean))" "$work/in.ppm" "$1"
}

printf '%-24s %18s %18s %12s\n' "4000x3000, 256 colours" "wall / Lumora's" "cpu / Lumora's" "mean error"
printf '%-24s %18s %18s %12s\n' "Lumora (NeuQuant)" "1.00" "1.00" "$(error_of "$work/lumora.ppm")"
printf '%-24s %18s %18s %12s\n' "ImageMagick convert" "$(ratio "$magick_wall" "$lumora_wall")" \
  "$(ratio "$magick_cpu" "$lumora_cpu")" "$(error_of "$work/magick.ppm")"
printf '%-24s %18s %18s %12s\n' "Pillow quantize" "$(ratio "$pillow_wall" "$lumora_wall")" \
  "$(ratio "$pillow_cpu" "$lumora_cpu")" "$(error_of "$work/pillow.ppm")"
