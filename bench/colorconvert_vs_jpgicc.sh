#!/bin/sh
# Colour management on one 4000 × 3000 Adobe RGB photo, in one run:
#  1. in process (bench/colorconvert_bench): the settings' ColorConvertProc against LittleCMS's own
#     cmsDoTransform of the same rows, and the grid's thumbnail road with colour management and
#     orientation on against off (medians of interleaved repetitions in random order);
#  2. whole programs: `colorconvert_bench --once` (a load through the dispatcher with the embedded
#     profile applied, and a save as jpgicc writes: quality 75, no chroma subsampling) against
#     jpgicc (LittleCMS's JPEG tool) on the same file, run alternately; then the two outputs are
#     decoded and compared. They are not byte-equal: jpgicc decodes and encodes with choices of its
#     own (its identity transform, -n, already moves samples by up to 2 levels at quality 100), so
#     the exact comparison of the conversion is the in-process one, and the tests'.
# The photo is a corpus picture enlarged to 4000 × 3000 with sensor-like noise (or an ImageMagick
# plasma when the corpus is absent), given the library's built-in Adobe RGB profile by exiftool; the
# thumbnail road's copy also says EXIF orientation 6. Everything lives in a temporary folder. Ratios
# are Lumora / peer: 1.00 means the layer costs nothing. On a busy machine read the CPU ratios.
#
# Usage: bench/colorconvert_vs_jpgicc.sh BUILD_DIR [RUNS]
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
fi
build=$1
runs=${2:-10}
bench=$build/bench/colorconvert_bench
here=$(cd "$(dirname "$0")" && pwd)
source_photo=${LUMORA_SHARED_DIR:-$here/../../shared}/corpus/jpeg/pillow/flower.jpg
for tool in jpgicc exiftool djpeg convert compare /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -f "$source_photo" ]; then
  convert "$source_photo" -resize '4000x3000!' -attenuate 0.5 +noise Gaussian -quality 90 "$work/plain.jpg"
else
  convert -size 4000x3000 -seed 7 plasma:fractal -blur 0x2 -quality 90 "$work/plain.jpg"
fi
"$bench" --adobe-profile="$work/adobe.icc"
cp "$work/plain.jpg" "$work/photo.jpg"
exiftool -q -overwrite_original "-ICC_Profile<=$work/adobe.icc" "$work/photo.jpg"
cp "$work/photo.jpg" "$work/portrait.jpg"
exiftool -q -overwrite_original -EXIF:Orientation#=6 "$work/portrait.jpg"

echo "== in process: medians of 9 repetitions in random order (CPU and wall time)"
"$bench" --photo="$work/portrait.jpg" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '/_median"/ {
      name = $1; gsub(/"/, "", name); sub(/\/.*/, "", name)
      split(name, part, "_"); cpu[part[2] "," part[3]] = $4; wall[part[2] "," part[3]] = $3
    }
    END {
      printf "convert    ColorConvertProc %8.2f ms cpu  LittleCMS %8.2f ms cpu   ratio cpu %.3f wall %.3f\n",
        cpu["Convert,Lumora"], cpu["Convert,LittleCms"], cpu["Convert,Lumora"] / cpu["Convert,LittleCms"],
        wall["Convert,Lumora"] / wall["Convert,LittleCms"]
      printf "thumbnail  managed+upright  %8.2f ms cpu  as stored %8.2f ms cpu   ratio cpu %.3f wall %.3f\n",
        cpu["Thumbnail,Managed"], cpu["Thumbnail,AsStored"], cpu["Thumbnail,Managed"] / cpu["Thumbnail,AsStored"],
        wall["Thumbnail,Managed"] / wall["Thumbnail,AsStored"]
      printf "thumbnail  in the decoder   %8.2f ms cpu  as stored %8.2f ms cpu   ratio cpu %.3f wall %.3f\n",
        cpu["Thumbnail,DecoderManaged"], cpu["Thumbnail,AsStored"], cpu["Thumbnail,DecoderManaged"] / cpu["Thumbnail,AsStored"],
        wall["Thumbnail,DecoderManaged"] / wall["Thumbnail,AsStored"]
    }'

# Wall and CPU (user + system) milliseconds of one run, appended to a file: "wall cpu".
timed() {
  out=$1
  shift
  /usr/bin/time -a -o "$out" -f "%e %U %S" "$@" >/dev/null 2>&1
}
: >"$work/lumora.times"
: >"$work/jpgicc.times"
i=0
while [ "$i" -lt "$runs" ]; do
  timed "$work/lumora.times" "$bench" --once "$work/photo.jpg" "$work/lumora.jpg"
  timed "$work/jpgicc.times" jpgicc -q75 "$work/photo.jpg" "$work/jpgicc.jpg"
  i=$((i + 1))
done
mean() { awk '{ wall += $1; cpu += $2 + $3 } END { printf "%d %d", wall * 1000 / NR, cpu * 1000 / NR }' "$1"; }
echo "== whole programs, alternating, mean of $runs runs each"
set -- $(mean "$work/lumora.times") $(mean "$work/jpgicc.times")
awk -v lw="$1" -v lc="$2" -v jw="$3" -v jc="$4" 'BEGIN {
  printf "load+save %5d ms cpu %5d ms wall   jpgicc %5d ms cpu %5d ms wall   ratio cpu %.3f wall %.3f\n",
    lc, lw, jc, jw, lc / jc, lw / jw }'

djpeg -outfile "$work/lumora.ppm" "$work/lumora.jpg"
djpeg -outfile "$work/jpgicc.ppm" "$work/jpgicc.jpg"
echo "== the two outputs, decoded: largest and root-mean-square sample difference (of 65535)"
compare -metric PAE "$work/lumora.ppm" "$work/jpgicc.ppm" null: 2>&1 || true
echo
compare -metric RMSE "$work/lumora.ppm" "$work/jpgicc.ppm" null: 2>&1 || true
echo
