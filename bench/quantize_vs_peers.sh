#!/usr/bin/env bash
# Times colour quantization to 256 colours of one photo-like 4000 × 3000 picture by Lumora (the
# quantize_ppm driver), ImageMagick (`convert -colors 256`, dithering off like ours) and Pillow
# (`Image.quantize(256)`), in one run on the same PPM. Each program reads the PPM, quantizes and
# writes a PPM; the best of three runs counts. Prints each time as a ratio of Lumora's and the
# mean colour error of each result (sum of the three channels' mean absolute differences).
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

# Best wall time in nanoseconds of $runs runs of a command.
best_time() {
  local best="" start elapsed
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null
    elapsed=$(( $(date +%s%N) - start ))
    if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

lumora=$(best_time "$driver" "$work/in.ppm" "$work/lumora.ppm" 256)
magick=$(best_time "$convert" "$work/in.ppm" +dither -colors 256 "$work/magick.ppm")
pillow=$(best_time "$python" -c "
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

printf '%-28s %14s %12s\n' "4000x3000 to 256 colours" "time / Lumora" "mean error"
printf '%-28s %14s %12s\n' "Lumora (NeuQuant)" "1.00" "$(error_of "$work/lumora.ppm")"
printf '%-28s %14s %12s\n' "ImageMagick convert" "$(ratio "$magick" "$lumora")" "$(error_of "$work/magick.ppm")"
printf '%-28s %14s %12s\n' "Pillow quantize" "$(ratio "$pillow" "$lumora")" "$(error_of "$work/pillow.ppm")"
