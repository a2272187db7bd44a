#!/bin/sh
# The system imaging component against its libraries on one 12-megapixel photo, in one run:
#  1. in process (bench/systemcodecs_bench): the codecs' load entries against the bare libraries
#     decoding the same bytes into a buffer of their own, the sides alternating round by round;
#  2. whole process against whole process with the same output, the two sides alternating:
#   WebP   dwebp -bmp              / lumora convert x.webp x.bmp
#   HD     JxrDecApp -o x.bmp      / lumora convert x.jxr x.bmp
#   HEIC   heif-convert -q 90 .jpg / lumora convert --quality 90 x.heic x.jpg
#   AVIF   heif-convert -q 90 .jpg / lumora convert --quality 90 x.avif x.jpg (avifdec beside it)
#   thumb  vipsthumbnail -s 180    / lumora thumb --size 180, on a phone-like HEIC with a 320-pixel
#          embedded thumbnail; and that thumbnail against decoding the primary image (the same HEIC
#          without a thumbnail).
# The photo is a corpus picture enlarged to 4000 x 3000 with sensor-like noise (ImageMagick); it lives
# in a temporary folder only. Ratios are lumora time / tool time (mean wall time of RUNS runs).
#
# Usage: bench/systemcodecs_vs_tools.sh BUILD_DIR [RUNS]
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
fi
lumora=$1/tools/lumora
bench=$1/bench/systemcodecs_bench
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
source_photo=${LUMORA_SHARED_DIR:-$here/../../shared}/corpus/jpeg/pillow/flower.jpg
for tool in convert cwebp dwebp heif-enc heif-convert avifenc avifdec JxrEncApp JxrDecApp vipsthumbnail; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps installs it)" >&2; exit 1; }
done
[ -f "$source_photo" ] || { echo "no corpus photo at $source_photo" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert "$source_photo" -resize '4000x3000!' -attenuate 0.5 +noise Gaussian "$work/photo.png"
convert "$work/photo.png" "$work/photo.bmp"
cwebp -quiet -q 80 "$work/photo.png" -o "$work/photo.webp"
heif-enc -q 80 -t 320 "$work/photo.png" -o "$work/phone.heic" >/dev/null
heif-enc -q 80 "$work/photo.png" -o "$work/photo.heic" >/dev/null
avifenc -s 8 -j 1 "$work/photo.png" "$work/photo.avif" >/dev/null
JxrEncApp -i "$work/photo.bmp" -o "$work/photo.jxr" -q 0.8 >/dev/null 2>&1

now_ms() { date +%s%3N; }

# Outputs (a.* of the tools, b.* of lumora) are removed before every run, so that both sides write a
# new file: replacing an existing file costs lumora more than the tools (it writes beside it and
# renames, and ext4 then starts the new file's writeback at once), which is the price of never
# leaving a half-written file, not of decoding.
fresh() { rm -f "$work"/a.* "$work"/b.*; }

# compare NAME "TOOL COMMAND" "LUMORA COMMAND": mean wall times and their ratio, sides alternating.
compare() {
  name=$1 tool=$2 ours=$3
  sh -c "$tool" >/dev/null 2>&1; sh -c "$ours" >/dev/null 2>&1  # warm the page cache
  tool_total=0 ours_total=0 i=0
  while [ $i -lt "$runs" ]; do
    fresh; start=$(now_ms); sh -c "$tool" >/dev/null 2>&1; tool_total=$((tool_total + $(now_ms) - start))
    fresh; start=$(now_ms); sh -c "$ours" >/dev/null 2>&1; ours_total=$((ours_total + $(now_ms) - start))
    i=$((i + 1))
  done
  awk -v n="$name" -v t="$tool_total" -v o="$ours_total" -v r="$runs" \
    'BEGIN { printf "%-34s tool %8.1f ms   lumora %8.1f ms   ratio %.3f\n", n, t / r, o / r, o / t }'
}

w=$work
if [ -x "$bench" ]; then
  "$bench" --rounds="$runs" "$w/photo.webp" "$w/photo.jxr" "$w/photo.heic" "$w/photo.avif"
else
  echo "($bench is not built: the in-process comparison needs libheif, libwebp and jxrlib)"
fi
echo "== whole process, same output (mean of $runs alternating runs)"
compare "WebP 12 MP -> BMP (dwebp)" "dwebp -quiet $w/photo.webp -bmp -o $w/a.bmp" "$lumora convert $w/photo.webp $w/b.bmp"
compare "HD Photo 12 MP -> BMP (JxrDecApp)" "JxrDecApp -i $w/photo.jxr -o $w/a.bmp" "$lumora convert $w/photo.jxr $w/b.bmp"
compare "HEIC 12 MP -> JPEG (heif-convert)" "heif-convert -q 90 $w/photo.heic $w/a.jpg" "$lumora convert --quality 90 $w/photo.heic $w/b.jpg"
compare "AVIF 12 MP -> JPEG (heif-convert)" "heif-convert -q 90 $w/photo.avif $w/a.jpg" "$lumora convert --quality 90 $w/photo.avif $w/b.jpg"
compare "AVIF 12 MP -> JPEG (avifdec)" "avifdec -q 90 $w/photo.avif $w/a.jpg" "$lumora convert --quality 90 $w/photo.avif $w/b.jpg"
compare "HEIC thumbnail 180 (vipsthumbnail)" "vipsthumbnail $w/phone.heic -s 180 -o $w/a.jpg" "$lumora thumb $w/phone.heic $w/b.jpg --size 180"
echo "== the embedded thumbnail against the primary image (lumora thumb --size 180 on both)"
compare "primary image / embedded thumbnail" "$lumora thumb $w/phone.heic $w/a.jpg --size 180" "$lumora thumb $w/photo.heic $w/b.jpg --size 180"
