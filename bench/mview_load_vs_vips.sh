#!/bin/sh
# The thumbnail view's loading of a photo collection, in one run:
#  B. file entries with StoreType lmtThumb, first screen of a 1280 × 800 view (180 × 180 cells):
#     1. in process, against the floor (bench/mview_load_bench floor): a C loop on as many threads
#        as the process may use, libjpeg-turbo at 1/8 plus a box reduction, over the same files;
#     2. whole program against whole programs, the same work on both sides: start, decode the
#        first screen's files, reduce them to 180 × 180 and write each as a JPEG, exit
#        (bench/mview_load_bench thumbs) against two vipsthumbnail processes started together,
#        each given half of the files (one per core of a two-core run);
#     then page by page to the end with resident memory before and after;
#  A. the browser's road (bench/mview_load_bench ids): ID entries whose request handler decodes
#     the whole 12-megapixel JPEG from memory: first full paint, time per page, resident memory.
# The collection is ENTRIES names (default 2 000) over four distinct 4000 × 3000 JPEGs made here
# with ImageMagick (from a corpus photo when the shared corpus is there, else from plasma noise),
# linked under distinct names in a temporary folder that is removed afterwards. Whole-program times
# are medians of RUNS (default 5) runs alternating ours and theirs; ratios are ours / theirs.
# Run it under `taskset -c 0,1` for two cores.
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
runs=${3:-5}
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

echo "== B1: file entries, first screen, in process against the floor"
"$bench" floor "$work/photos" | tail -n 1

echo "== B2: whole programs writing the first screen's thumbnails"
half=$(( ($(wc -l <"$work/visible.txt") + 1) / 2 ))
head -n "$half" "$work/visible.txt" >"$work/half1.txt"
tail -n +"$((half + 1))" "$work/visible.txt" >"$work/half2.txt"
: >"$work/ours.txt"
: >"$work/vips.txt"
r=0
while [ "$r" -lt "$runs" ]; do
  rm -rf "$work/thumbs" && mkdir "$work/thumbs"
  start=$(now_ns)
  "$bench" thumbs "$work/photos" "$work/thumbs" 2>/dev/null
  echo "$(( ($(now_ns) - start) / 1000 ))" | awk '{ print $1 / 1000 }' >>"$work/ours.txt"
  rm -rf "$work/thumbs" && mkdir "$work/thumbs"
  start=$(now_ns)
  # shellcheck disable=SC2046
  vipsthumbnail -s 180x180 -o "$work/thumbs/%s.jpg" $(cat "$work/half1.txt") &
  # shellcheck disable=SC2046
  vipsthumbnail -s 180x180 -o "$work/thumbs/%s.jpg" $(cat "$work/half2.txt")
  wait
  echo "$(( ($(now_ns) - start) / 1000 ))" | awk '{ print $1 / 1000 }' >>"$work/vips.txt"
  r=$((r + 1))
done
ours=$(median <"$work/ours.txt")
vips=$(median <"$work/vips.txt")
awk -v o="$ours" -v v="$vips" -v n="$runs" 'BEGIN {
  printf "first screen written as thumbnails, medians of %d alternating runs: ours %.1f ms, two vipsthumbnail %.1f ms\n", n, o, v
  printf "ratio ours / vipsthumbnail: %.2f (vipsthumbnail takes %.2f x as long)\n", o / v, v / o
}'
"$bench" files "$work/photos"

echo "== A: ID entries, request handler decoding the whole JPEG from memory ($a_entries entries)"
mkdir "$work/a"
ls "$work/photos" | head -n "$a_entries" | while read -r name; do ln -s "$work/photos/$name" "$work/a/$name"; done
"$bench" ids "$work/a"
