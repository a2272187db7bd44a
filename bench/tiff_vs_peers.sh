#!/bin/sh
# The TIFF reader against its peers on the same files, in one run:
#  1. in process (bench/tiff_bench): the reader against bare libtiff decoding every strip or tile
#     of the same file from memory (medians of 5 interleaved repetitions);
#  2. whole programs: `tiff_bench --once decode` (reads the file, decodes it, writes the pixel rows)
#     against `tiffcp -c none` (decodes and writes an uncompressed TIFF), tiff2rgba (decodes to
#     RGBA and writes it) and Pillow (opens and loads the image), run in turn round after round.
# The files: a 4000 × 3000 photo-like picture (a corpus photo enlarged with sensor-like noise, or a
# generated one without the corpus) written by tiffcp uncompressed, as LZW with the horizontal
# predictor, Deflate, PackBits, JPEG and in 256 × 256 LZW tiles; and a 1-bit Group 4 page of
# 5100 × 6600 (a 600 dpi letter scan: a corpus fax page enlarged, or generated text). They live in a
# temporary folder only. Ratios are peer time / reader time: above 1.00 the reader is faster.
#
# Usage: bench/tiff_vs_peers.sh BUILD_DIR [RUNS]
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
fi
build=$1
runs=${2:-5}
bench=$build/bench/tiff_bench
python=/usr/bin/python3  # the system interpreter, where Debian's Pillow is installed
here=$(cd "$(dirname "$0")" && pwd)
shared=${LUMORA_SHARED_DIR:-$here/../../shared}
source_photo=$shared/corpus/jpeg/pillow/flower.jpg
source_scan=$shared/corpus/tiff/libtiff/testfax4.tiff
[ -x "$bench" ] || { echo "missing $bench: build the target tiff_bench first" >&2; exit 1; }
for tool in tiffcp tiff2rgba convert python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps)" >&2; exit 1; }
done
"$python" -c "import PIL" 2>/dev/null || { echo "Pillow is missing (scripts/install-deps)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/peertiming.sh"
mkdir "$work/files"

photo_and_scan "$work/photo.tif" "$work/scan.tif"
tiffcp -c none -r 16 "$work/photo.tif" "$work/files/none.tif"
tiffcp -c lzw:2 -r 16 "$work/photo.tif" "$work/files/lzw.tif"
tiffcp -c zip -r 16 "$work/photo.tif" "$work/files/deflate.tif"
tiffcp -c packbits -r 16 "$work/photo.tif" "$work/files/packbits.tif"
tiffcp -c jpeg:90 -r 16 "$work/photo.tif" "$work/files/jpeg.tif"
tiffcp -c lzw:2 -t -w 256 -l 256 "$work/photo.tif" "$work/files/tiled.tif"
tiffcp -c g4 "$work/scan.tif" "$work/files/g4.tif"

echo "== in process: reader / bare libtiff (medians of 5 interleaved repetitions)"
"$bench" --files="$work/files" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null | gbench_medians |
  awk '{ split($1, part, "_"); file = part[2]; wall[file "," part[3]] = $2; cpu[file "," part[3]] = $3; seen[file] = 1 }
    END {
      for (file in seen)
        printf "%-9s reader %8.1f ms cpu   libtiff %8.1f ms cpu   libtiff / reader cpu %.2f wall %.2f\n",
          file, cpu[file ",Lumora"], cpu[file ",Libtiff"], cpu[file ",Libtiff"] / cpu[file ",Lumora"],
          wall[file ",Libtiff"] / wall[file ",Lumora"]
    }' | sort

# report FILE PEER: the peer's mean against the reader's, from their times files.
report() {
  set -- "$1" "$2" $(mean_of "$work/reader.times") $(mean_of "$work/$2.times")
  awk -v file="$1" -v peer="$2" -v aw="$3" -v ac="$4" -v bw="$5" -v bc="$6" 'BEGIN {
    cpu = ac > 0 ? sprintf("%.2f", bc / ac) : "-"
    printf "%-9s %-9s reader %6d ms cpu   peer %6d ms cpu   peer / reader cpu %s wall %.2f\n",
      file, peer, ac, bc, cpu, bw / aw }'
}

echo "== whole programs (mean of $runs runs; each round runs the reader and every peer in turn)"
for file in "$work"/files/*.tif; do
  name=$(basename "$file" .tif)
  rm -f "$work"/*.times
  i=0
  while [ "$i" -lt "$runs" ]; do
    time_once "$work/reader.times" "'$bench' --once decode '$file' '$work/out.raw'"
    time_once "$work/tiffcp.times" "tiffcp -c none '$file' '$work/out.tif'"
    time_once "$work/tiff2rgba.times" "tiff2rgba '$file' '$work/out.tif'"
    time_once "$work/Pillow.times" "'$python' -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).load()' '$file'"
    i=$((i + 1))
  done
  for peer in tiffcp tiff2rgba Pillow; do report "$name" "$peer"; done
done
