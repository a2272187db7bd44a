#!/bin/sh
# The PNG codec against its peers on one 12-megapixel photo, in one run:
#  1. in process (bench/png_bench): the codec against bare libpng doing the same work: decode to
#     blue-green-red rows, encode at zlib level 6 with every row filter (medians of interleaved
#     repetitions);
#  2. whole programs on the same files: `png_bench --once` against Netpbm (pngtopnm, pnmtopng) and
#     Pillow. Decoding: each program reads the PNG and decodes every pixel (pngtopnm writes its PPM
#     to /dev/null, Pillow loads the image). Encoding: each reads the same PPM and writes a PNG at
#     zlib level 6 with adaptive filtering (pnmtopng's and Pillow's defaults; the codec is given
#     pfAll); the output sizes show that the work is comparable.
# The photo is a corpus picture enlarged to 4000 × 3000 with sensor-like noise (ImageMagick), or a
# generated one when the corpus is absent; it lives in a temporary folder only. Ratios are
# peer time / codec time: above 1.00 the codec is faster. On a busy machine read the CPU ratios.
#
# Usage: bench/png_vs_peers.sh BUILD_DIR [RUNS]
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
fi
build=$1
runs=${2:-5}
bench=$build/bench/png_bench
python=/usr/bin/python3  # the system interpreter, where Debian's Pillow is installed
here=$(cd "$(dirname "$0")" && pwd)
source_photo=${LUMORA_SHARED_DIR:-$here/../../shared}/corpus/jpeg/pillow/flower.jpg
[ -x "$bench" ] || { echo "missing $bench: build the target png_bench first" >&2; exit 1; }
for tool in pngtopnm pnmtopng convert python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps)" >&2; exit 1; }
done
"$python" -c "import PIL" 2>/dev/null || { echo "Pillow is missing (scripts/install-deps)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/peertiming.sh"

if [ -f "$source_photo" ]; then
  convert "$source_photo" -resize '4000x3000!' -attenuate 0.5 +noise Gaussian -depth 8 "$work/photo.ppm"
else
  convert -seed 42 -size 4000x3000 plasma:fractal -blur 0x1 -depth 8 "$work/photo.ppm"
fi
pnmtopng "$work/photo.ppm" >"$work/photo.png"

echo "== in process: codec / bare libpng (medians of 5 interleaved repetitions)"
"$bench" --photo="$work/photo.png" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null | gbench_medians |
  awk '{ split($1, part, "_"); key = part[2]; wall[key "," part[3]] = $2; cpu[key "," part[3]] = $3; order[key] = 1 }
    END {
      for (op in order)
        printf "%-8s codec %8.1f ms cpu   libpng %8.1f ms cpu   codec / libpng cpu %.3f wall %.3f\n",
          op, cpu[op ",Lumora"], cpu[op ",Libpng"], cpu[op ",Lumora"] / cpu[op ",Libpng"],
          wall[op ",Lumora"] / wall[op ",Libpng"]
    }' | sort

report() {
  # report OP CODEC_TIMES PEER PEER_TIMES [SIZE_CODEC SIZE_PEER]
  set -- "$1" $2 "$3" $4 "${5:-}" "${6:-}"
  awk -v op="$1" -v aw="$2" -v ac="$3" -v peer="$4" -v bw="$5" -v bc="$6" -v sa="$7" -v sb="$8" 'BEGIN {
    sizes = sa == "" ? "" : sprintf("   bytes %d / %d", sa, sb)
    printf "%-7s %-9s codec %6d ms cpu   peer %6d ms cpu   peer / codec cpu %.2f wall %.2f%s\n",
      op, peer, ac, bc, bc / ac, bw / aw, sizes }'
}
size() { wc -c <"$1" | tr -d ' '; }

echo "== whole programs (mean of $runs runs): 4000 x 3000 RGB"
codec_decode=$(mean_ms "'$bench' --once decode '$work/photo.png'")
report decode "$codec_decode" pngtopnm "$(mean_ms "pngtopnm '$work/photo.png' >/dev/null")"
report decode "$codec_decode" Pillow \
  "$(mean_ms "'$python' -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).load()' '$work/photo.png'")"

codec_encode=$(mean_ms "'$bench' --once encode '$work/photo.ppm' '$work/codec.png'")
report encode "$codec_encode" pnmtopng "$(mean_ms "pnmtopng '$work/photo.ppm' >'$work/netpbm.png'")" \
  "$(size "$work/codec.png")" "$(size "$work/netpbm.png")"
report encode "$codec_encode" Pillow \
  "$(mean_ms "'$python' -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], compress_level=6)' '$work/photo.ppm' '$work/pillow.png'")" \
  "$(size "$work/codec.png")" "$(size "$work/pillow.png")"
