#!/bin/sh
# The Targa and PCX codecs against Netpbm and Pillow on one 12-megapixel photo, whole program
# against whole program, in one run:
#  - decoding: each program reads the same file and decodes every pixel (Netpbm's tgatoppm and
#    pcxtoppm write their PPM to /dev/null, Pillow loads the image, codec_once reads the file into an
#    image the way the library's programs load files): 24-bit Targa uncompressed and run-length
#    encoded, and 24-bit PCX (three planes, run-length encoded), all three written by Netpbm;
#  - encoding: each program reads the same PPM and writes the same kind of file: 24-bit Targa
#    uncompressed (ppmtotga -rgb -norle) and run-length encoded (ppmtotga -rgb), 24-bit PCX
#    (ppmtopcx -24bit); the output sizes show that the work is comparable.
# The two sides of each comparison alternate run by run, so that a busy machine slows both alike.
# The photo is a corpus picture enlarged to 4000 × 3000 with sensor-like noise (ImageMagick), or a
# generated one when the corpus is absent; it lives in a temporary folder only. Ratios are peer
# time / codec time: above 1.00 the codec is faster. On a busy machine read the CPU ratios.
#
# Usage: bench/tgapcx_vs_peers.sh BUILD_DIR [RUNS]
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
fi
build=$1
runs=${2:-5}
codec=$build/bench/codec_once
python=/usr/bin/python3  # the system interpreter, where Debian's Pillow is installed
here=$(cd "$(dirname "$0")" && pwd)
source_photo=${LUMORA_SHARED_DIR:-$here/../../shared}/corpus/jpeg/pillow/flower.jpg
[ -x "$codec" ] || { echo "missing $codec: build the target codec_once first" >&2; exit 1; }
for tool in tgatoppm ppmtotga pcxtoppm ppmtopcx convert /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps)" >&2; exit 1; }
done
"$python" -c "import PIL" 2>/dev/null || { echo "Pillow is missing (scripts/install-deps)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -f "$source_photo" ]; then
  convert "$source_photo" -resize '4000x3000!' -attenuate 0.5 +noise Gaussian -depth 8 "$work/photo.ppm"
else
  convert -seed 42 -size 4000x3000 plasma:fractal -blur 0x1 -depth 8 "$work/photo.ppm"
fi
ppmtotga -rgb -norle "$work/photo.ppm" >"$work/raw.tga" 2>/dev/null
ppmtotga -rgb "$work/photo.ppm" >"$work/rle.tga" 2>/dev/null
ppmtopcx -24bit "$work/photo.ppm" >"$work/photo.pcx" 2>/dev/null

# Times RUNS runs of two commands taken in turns; prints the mean wall and CPU (user + system) time
# of each in milliseconds: "wall_a cpu_a wall_b cpu_b".
alternate_ms() {
  : >"$work/times_a"
  : >"$work/times_b"
  i=0
  while [ "$i" -lt "$runs" ]; do
    /usr/bin/time -a -o "$work/times_a" -f "%e %U %S" sh -c "$1" >/dev/null
    /usr/bin/time -a -o "$work/times_b" -f "%e %U %S" sh -c "$2" >/dev/null
    i=$((i + 1))
  done
  for side in a b; do
    awk '{ wall += $1; cpu += $2 + $3 } END { printf "%d %d ", wall * 1000 / NR, cpu * 1000 / NR }' "$work/times_$side"
  done
}

size() { wc -c <"$1" | tr -d ' '; }

# compare OPERATION PEER CODEC_COMMAND PEER_COMMAND [CODEC_OUTPUT PEER_OUTPUT]
compare() {
  set -- "$1" "$2" "$(alternate_ms "$3" "$4")" "${5:-}" "${6:-}"
  sizes=""
  [ -n "$4" ] && sizes="$(size "$4") $(size "$5")"
  echo "$3 $sizes" | awk -v op="$1" -v peer="$2" '{
    sizes = NF > 4 ? sprintf("   bytes %d / %d", $5, $6) : ""
    printf "%-17s %-9s codec %6d ms cpu   peer %6d ms cpu   peer / codec cpu %.2f wall %.2f%s\n",
      op, peer, $2, $4, $4 / $2, $3 / $1, sizes }'
}

pillow_load="'$python' -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).load()'"
pillow_save="'$python' -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], **eval(sys.argv[3]))'"

echo "== whole programs, 4000 x 3000 RGB, $runs runs of each side taken in turns"
for file in raw.tga rle.tga photo.pcx; do
  case $file in
    *.tga) netpbm=tgatoppm ;;
    *) netpbm=pcxtoppm ;;
  esac
  compare "decode $file" "$netpbm" "'$codec' decode '$work/$file'" "$netpbm '$work/$file'"
  compare "decode $file" Pillow "'$codec' decode '$work/$file'" "$pillow_load '$work/$file'"
done

compare "encode raw.tga" ppmtotga "'$codec' encode '$work/photo.ppm' '$work/codec.tga' --uncompressed" \
  "ppmtotga -rgb -norle '$work/photo.ppm' >'$work/netpbm.tga' 2>/dev/null" "$work/codec.tga" "$work/netpbm.tga"
compare "encode raw.tga" Pillow "'$codec' encode '$work/photo.ppm' '$work/codec.tga' --uncompressed" \
  "$pillow_save '$work/photo.ppm' '$work/pillow.tga' '{}'" "$work/codec.tga" "$work/pillow.tga"
compare "encode rle.tga" ppmtotga "'$codec' encode '$work/photo.ppm' '$work/codec.tga'" \
  "ppmtotga -rgb '$work/photo.ppm' >'$work/netpbm.tga' 2>/dev/null" "$work/codec.tga" "$work/netpbm.tga"
compare "encode rle.tga" Pillow "'$codec' encode '$work/photo.ppm' '$work/codec.tga'" \
  "$pillow_save '$work/photo.ppm' '$work/pillow.tga' \"{'compression': 'tga_rle'}\"" "$work/codec.tga" "$work/pillow.tga"
compare "encode photo.pcx" ppmtopcx "'$codec' encode '$work/photo.ppm' '$work/codec.pcx'" \
  "ppmtopcx -24bit '$work/photo.ppm' >'$work/netpbm.pcx' 2>/dev/null" "$work/codec.pcx" "$work/netpbm.pcx"
compare "encode photo.pcx" Pillow "'$codec' encode '$work/photo.ppm' '$work/codec.pcx'" \
  "$pillow_save '$work/photo.ppm' '$work/pillow.pcx' '{}'" "$work/codec.pcx" "$work/pillow.pcx"
