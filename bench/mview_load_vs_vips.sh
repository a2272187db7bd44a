#!/bin/sh
# The thumbnail view's loading of a photo collection, in one run:
#  B. file entries with StoreType lmtThumb (bench/mview_load_bench files): the time until every
#     visible cell of the first screen of a 1280 × 800 view (180 × 180 cells) has its picture,
#     against vipsthumbnail making 180 × 180 thumbnails of the same files; then page by page to the
#     end with resident memory before and after;
#  A. the browser's road (bench/mview_load_bench ids): ID entries whose request handler decodes
#     the whole 12-megapixel JPEG from memory: first full paint, time per page, resident memory.
# The collection is ENTRIES names (default 2 000) over four distinct 4000 × 3000 JPEGs made here
# with ImageMagick (from a corpus photo when the shared corpus is there, else from plasma noise),
# linked under distinct names in a temporary folder that is removed afterwards. Times of the first
# screen are medians of RUNS (default 3) interleaved runs; the ratio is ours / vipsthumbnail's.
#
# Usage: bench/mview_load_vs_vips.sh BUILD_DIR [ENTRIES] [RUNS] [A_ENTRIES]
#   A_ENTRIES (default ENTRIES) limits benchmark A, whose full decodes take minutes at 2 000.
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [ENTRIES] [RUNS] [A_ENTRIES]" >&2
  exit 2
fi
build=$1
entries=${2:-2000}
runs=${3:-3}
a_entries=${4:-$entries}
bench=$build/bench/mview_load_bench
here=$(cd "$(dirname "$0")" && pwd)
source_photo=${LUMORA_SHARED_DIR:-$here/../../shared}/corpus/jpeg/pillow/flower.jpg
convert=$(command -v convert-im6.q16 || command -v convert)
command -v vipsthumbnail >/dev/null || { echo "vipsthumbnail is missing (apt-get install libvips-tools)" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/photos" "$work/thumbs"

echo "== making four 4000 x 3000 JPEGs and $entries names"
for k in 0 1 2 3; do
  if [ -f "$source_photo" ]; then
    "$convert" "$source_photo" -rotate $((k * 90)) -resize '4000x3000!' -seed "$k" -attenuate 0.5 \
      +noise Gaussian -quality 90 -sampling-factor 2x2 "$work/base$k.jpg"
  else
    "$convert" -seed "$k" -size 1000x750 plasma:fractal -resize '4000x3000!' -attenuate 0.5 \
      +noise Gaussian -quality 90 -sampling-factor 2x2 "$work/base$k.jpg"
  fi
done
i=0
while [ "$i" -lt "$entries" ]; do
  ln -s "$work/base$((i % 4)).jpg" "$work/photos/$(printf 'photo-%05d.jpg' "$i")"
  i=$((i + 1))
done

# The files of the first screen, as the view lays them out.
"$bench" files "$work/photos" --list-visible >"$work/visible.txt"
echo "first screen: $(wc -l <"$work/visible.txt") cells"

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== B: file entries, background loaders, lmtThumb"
: >"$work/ours.txt"
: >"$work/vips.txt"
r=0
while [ "$r" -lt "$runs" ]; do
  "$bench" files "$work/photos" >"$work/b.txt"
  awk '/^first screen complete:/ { print $4 }' "$work/b.txt" >>"$work/ours.txt"
  start=$(now_ns)
  # shellcheck disable=SC2046
  vipsthumbnail -s 180x180 -o "$work/thumbs/%s.jpg" $(cat "$work/visible.txt")
  echo "$(( ($(now_ns) - start) / 1000 ))" | awk '{ print $1 / 1000 }' >>"$work/vips.txt"
  r=$((r + 1))
done
start=$(now_ns)
vipsthumbnail -s 180x180 -o "$work/thumbs/%s.jpg" "$work/base0.jpg"
vips_one=$(echo "$(( ($(now_ns) - start) / 1000 ))" | awk '{ print $1 / 1000 }')
ours=$(median <"$work/ours.txt")
vips=$(median <"$work/vips.txt")
cat "$work/b.txt"
awk -v o="$ours" -v v="$vips" -v one="$vips_one" 'BEGIN {
  printf "first screen, median of runs: view %.1f ms, vipsthumbnail %.1f ms (one file alone: %.1f ms)\n", o, v, one
  printf "ratio view / vipsthumbnail: %.2f\n", o / v
}'

echo "== A: ID entries, request handler decoding the whole JPEG from memory ($a_entries entries)"
mkdir "$work/a"
ls "$work/photos" | head -n "$a_entries" | while read -r name; do ln -s "$work/photos/$name" "$work/a/$name"; done
"$bench" ids "$work/a"
