#!/bin/sh
# The TIFF writer against libtiff's tiffcp (and Pillow when it is installed), whole program against
# whole program with the same output: each reads the same uncompressed TIFF and writes it in one
# compression. `lumora convert IN OUT.tif --compression NAME` against `tiffcp -c NAME`, on a
# 4000 × 3000 photo-like picture (a corpus photo enlarged with sensor-like noise, or a generated one
# without the corpus) as LZW with the predictor, Deflate, PackBits and JPEG (quality 80: ours by
# default, tiffcp -c jpeg:80), and on a 1-bit 5100 × 6600
# page (a corpus fax page enlarged, or generated text) as Group 4. tiffcp writes the strips the
# writer wrote (-r with the writer's rows per strip, read from a first untimed run): its default
# strips of 8 KB would make Group 4 restart its coding every 12 rows, a different file and
# different work. The input both sides read has those strips too, so tiffcp copies strip by strip
# (with strips of another height it feeds its coders row by row, and Deflate then goes through
# zlib instead of libdeflate, twice as slow). The sides alternate run by run.
# Printed: median times, output sizes, and the ratios peer time / writer time (above 1.00 the
# writer is faster) and writer size / peer size.
#
# Usage: bench/tiffwrite_vs_peers.sh BUILD_DIR [RUNS]
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
fi
build=$1
runs=${2:-5}
tool=$build/tools/lumora
python=/usr/bin/python3
here=$(cd "$(dirname "$0")" && pwd)
shared=${LUMORA_SHARED_DIR:-$here/../../shared}
source_photo=$shared/corpus/jpeg/pillow/flower.jpg
source_scan=$shared/corpus/tiff/libtiff/testfax4.tiff
[ -x "$tool" ] || { echo "missing $tool: build the target lumora first" >&2; exit 1; }
for peer in tiffcp tiffinfo convert python3; do
  command -v "$peer" >/dev/null || { echo "$peer is missing (scripts/install-deps)" >&2; exit 1; }
done
pillow=no
"$python" -c "import PIL" 2>/dev/null && pillow=yes
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/peertiming.sh"

photo_and_scan "$work/p.tif" "$work/s.tif"
tiffcp -c none "$work/p.tif" "$work/photo.tif"
tiffcp -c none "$work/s.tif" "$work/scan.tif"

# bench NAME INPUT LUMORA_COMPRESSION TIFFCP_COMPRESSION PILLOW_COMPRESSION
bench() {
  rm -f "$work"/*.times
  "$tool" convert --as-stored "$2" "$work/lumora.tif" --compression $3
  rows=$(tiffinfo "$work/lumora.tif" 2>/dev/null | awk '/Rows\/Strip/ { print $2; exit }')
  tiffcp -c none -r "$rows" "$2" "$work/in.tif"
  set -- "$1" "$work/in.tif" "$3" "$4" "$5"
  i=0
  while [ "$i" -lt "$runs" ]; do
    time_once "$work/lumora.times" "'$tool' convert --as-stored '$2' '$work/lumora.tif' --compression $3"
    time_once "$work/tiffcp.times" "tiffcp -c $4 -r $rows '$2' '$work/tiffcp.tif'"
    if [ "$pillow" = yes ]; then
      time_once "$work/pillow.times" "'$python' -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], compression=sys.argv[3])' '$2' '$work/pillow.tif' $5"
    fi
    i=$((i + 1))
  done
  ours=$(median_of "$work/lumora.times")
  ourSize=$(stat -c %s "$work/lumora.tif")
  for peer in tiffcp pillow; do
    [ -f "$work/$peer.times" ] || continue
    set -- "$1" "$peer" $ours $(median_of "$work/$peer.times") "$ourSize" "$(stat -c %s "$work/$peer.tif")"
    awk -v file="$1" -v peer="$2" -v aw="$3" -v ac="$4" -v bw="$5" -v bc="$6" -v as="$7" -v bs="$8" 'BEGIN {
      printf "%-9s %-7s writer %7.1f ms cpu %10d bytes   peer %7.1f ms cpu %10d bytes   peer / writer cpu %.2f wall %.2f   size writer / peer %.3f\n",
        file, peer, ac, as, bc, bs, (ac > 0 ? bc / ac : 0), bw / aw, as / bs }'
  done
}

echo "== whole programs (median of $runs runs, alternated)"
bench lzw "$work/photo.tif" lzw lzw:2 tiff_lzw
bench deflate "$work/photo.tif" deflate zip tiff_adobe_deflate
bench packbits "$work/photo.tif" packbits packbits packbits
bench jpeg "$work/photo.tif" jpeg jpeg:80 jpeg
bench g4 "$work/scan.tif" g4 g4 group4
# No compression: what reading the input and writing the rows costs each side.
bench none "$work/photo.tif" none none raw
