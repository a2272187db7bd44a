#!/bin/bash
# The anymap codec and the icon reader against Netpbm and Pillow, whole program against whole program
# doing the same work, in one run with the sides taking turns:
#  - decode: a 4000 x 3000 photo as an 8-bit P6 and as a 16-bit P5 (kept at 16 bits on every side):
#    `codec_once decode` against Pillow loading the image;
#  - convert (decode, then encode the same form): `codec_once convert` against pnmtopnm (P6) or
#    pamtopnm (P5) and Pillow opening and saving it;
#  - encode: the same pixels from raw samples: `codec_once encode-raw` against rawtoppm / rawtopgm and
#    Pillow's frombytes and save;
#  - icon decode: a 256 x 256 icon holding a crop of the photo twice, as a PNG entry and as a 32-bit
#    bitmap entry with its AND mask: both entries decoded, against Pillow decoding both.
# Every written file's pixel data is compared with the codec's ("same pixels"), so the work is the
# same. The photo is a corpus picture enlarged with sensor-like noise (ImageMagick), or a generated
# one when the corpus is absent; everything lives in a temporary folder only. Ratios are peer time /
# codec time, CPU (user + system) and wall: above 1.00 the codec is faster. On a busy machine read
# the CPU ratios. Bash's own timer measures each run to the millisecond.
#
# Usage: bench/pnm_ico_vs_peers.sh BUILD_DIR [RUNS]
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
fi
build=$1
runs=${2:-5}
once=$build/bench/codec_once
python=/usr/bin/python3  # the system interpreter, where Debian's Pillow is installed
here=$(cd "$(dirname "$0")" && pwd)
source_photo=${LUMORA_SHARED_DIR:-$here/../../shared}/corpus/jpeg/pillow/flower.jpg
[ -x "$once" ] || { echo "missing $once: build the target codec_once first" >&2; exit 1; }
for tool in pnmtopnm pamtopnm rawtoppm rawtopgm convert; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps)" >&2; exit 1; }
done
"$python" -c "import PIL" 2>/dev/null || { echo "Pillow is missing (scripts/install-deps)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

width=4000
height=3000
if [ -f "$source_photo" ]; then
  picture="$source_photo -resize ${width}x${height}!"
else
  picture="-seed 42 -size ${width}x${height} plasma:fractal -blur 0x1"
fi
# shellcheck disable=SC2086  # the picture's arguments are separate words
convert $picture -attenuate 0.5 +noise Gaussian -depth 8 "$work/photo.ppm"
# shellcheck disable=SC2086
convert $picture -colorspace Gray -attenuate 0.5 +noise Gaussian -depth 16 "$work/photo16.pgm"
"$python" - "$work" <<'EOF'
import struct, sys, io
from PIL import Image
work = sys.argv[1]
rgb = Image.open(work + "/photo.ppm")
open(work + "/photo.rgb", "wb").write(rgb.tobytes())
gray = Image.open(work + "/photo16.pgm")
open(work + "/photo16.gray", "wb").write(gray.tobytes("raw", "I;16B"))
# The icon: a 256 x 256 crop with an alpha ramp, as a PNG entry and as a 32-bit bitmap entry.
crop = rgb.crop((1000, 1000, 1256, 1256)).convert("RGBA")
alpha = Image.linear_gradient("L").resize((256, 256))
crop.putalpha(alpha)
png = io.BytesIO()
crop.save(png, "PNG")
png = png.getvalue()
pixels = crop.transpose(Image.FLIP_TOP_BOTTOM).tobytes("raw", "BGRA")
mask = bytes(256 // 8 * 256)
dib = struct.pack("<IiiHHIIiiII", 40, 256, 512, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0) + pixels + mask
entries = [png, dib]
header = struct.pack("<HHH", 0, 1, len(entries))
offset = 6 + 16 * len(entries)
directory = b""
for data in entries:
    directory += struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open(work + "/icon.ico", "wb").write(header + directory + b"".join(entries))
EOF

TIMEFORMAT='%3R %3U %3S'
# race NAME CODEC_COMMAND PEER_NAME PEER_COMMAND ...: each command RUNS times, the sides in turn; then
# the mean times and the ratios.
race() {
  name=$1
  shift
  sides=0
  while [ $# -gt 0 ]; do
    if [ "$sides" -eq 0 ]; then
      printf '%s\n' "codec" >"$work/name.0"
      printf '%s\n' "$1" >"$work/command.0"
      shift
    else
      printf '%s\n' "$1" >"$work/name.$sides"
      printf '%s\n' "$2" >"$work/command.$sides"
      shift 2
    fi
    : >"$work/times.$sides"
    sides=$((sides + 1))
  done
  run=0
  while [ "$run" -lt "$runs" ]; do
    side=0
    while [ "$side" -lt "$sides" ]; do
      { time sh -c "$(cat "$work/command.$side")" >/dev/null; } 2>>"$work/times.$side"
      side=$((side + 1))
    done
    run=$((run + 1))
  done
  codec=$(awk '{ wall += $1; cpu += $2 + $3 } END { printf "%f %f", wall / NR, cpu / NR }' "$work/times.0")
  side=1
  while [ "$side" -lt "$sides" ]; do
    peer=$(awk '{ wall += $1; cpu += $2 + $3 } END { printf "%f %f", wall / NR, cpu / NR }' "$work/times.$side")
    echo "$codec $peer" | awk -v op="$name" -v peer="$(cat "$work/name.$side")" '{
      printf "%-18s %-9s codec %7.1f ms cpu   peer %7.1f ms cpu   peer / codec cpu %.2f wall %.2f\n",
        op, peer, $2 * 1000, $4 * 1000, $4 / $2, $3 / $1 }'
    side=$((side + 1))
  done
}

# same_pixels A B BYTES: the last BYTES of the two files (their pixel data) are equal.
same_pixels() {
  if [ "$(tail -c "$3" "$1" | cksum)" = "$(tail -c "$3" "$2" | cksum)" ]; then echo "same pixels"; else echo "PIXELS DIFFER"; fi
}

rgb_bytes=$((width * height * 3))
gray_bytes=$((width * height * 2))
pillow_load="'$python' -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).load()'"
pillow_save="'$python' -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])'"

echo "== whole programs, mean of $runs runs each, taking turns: $width x $height photo"
race "decode P6 8-bit" "'$once' decode '$work/photo.ppm'" \
  Pillow "$pillow_load '$work/photo.ppm'"
race "decode P5 16-bit" "'$once' decode '$work/photo16.pgm' --native" \
  Pillow "$pillow_load '$work/photo16.pgm'"

race "convert P6 8-bit" "'$once' convert '$work/photo.ppm' '$work/codec.ppm'" \
  pnmtopnm "pnmtopnm '$work/photo.ppm' >'$work/netpbm.ppm'" \
  Pillow "$pillow_save '$work/photo.ppm' '$work/pillow.ppm'"
echo "  netpbm: $(same_pixels "$work/codec.ppm" "$work/netpbm.ppm" $rgb_bytes), Pillow: $(same_pixels "$work/codec.ppm" "$work/pillow.ppm" $rgb_bytes)"
race "convert P5 16-bit" "'$once' convert '$work/photo16.pgm' '$work/codec.pgm'" \
  pamtopnm "pamtopnm '$work/photo16.pgm' >'$work/netpbm.pgm'" \
  Pillow "$pillow_save '$work/photo16.pgm' '$work/pillow.pgm'"
echo "  netpbm: $(same_pixels "$work/codec.pgm" "$work/netpbm.pgm" $gray_bytes), Pillow: $(same_pixels "$work/codec.pgm" "$work/pillow.pgm" $gray_bytes)"

race "encode P6 8-bit" "'$once' encode-raw '$work/photo.rgb' $width $height rgb8 '$work/codec.ppm'" \
  rawtoppm "rawtoppm $width $height '$work/photo.rgb' >'$work/netpbm.ppm'" \
  Pillow "'$python' -c 'import sys; from PIL import Image; Image.frombytes(\"RGB\", ($width, $height), open(sys.argv[1], \"rb\").read()).save(sys.argv[2])' '$work/photo.rgb' '$work/pillow.ppm'"
echo "  netpbm: $(same_pixels "$work/codec.ppm" "$work/netpbm.ppm" $rgb_bytes), Pillow: $(same_pixels "$work/codec.ppm" "$work/pillow.ppm" $rgb_bytes)"
race "encode P5 16-bit" "'$once' encode-raw '$work/photo16.gray' $width $height gray16 '$work/codec.pgm'" \
  rawtopgm "rawtopgm -bpp 2 -maxval 65535 $width $height '$work/photo16.gray' >'$work/netpbm.pgm'" \
  Pillow "'$python' -c 'import sys; from PIL import Image; Image.frombytes(\"I;16B\", ($width, $height), open(sys.argv[1], \"rb\").read()).convert(\"I\").save(sys.argv[2])' '$work/photo16.gray' '$work/pillow.pgm'"
echo "  netpbm: $(same_pixels "$work/codec.pgm" "$work/netpbm.pgm" $gray_bytes), Pillow: $(same_pixels "$work/codec.pgm" "$work/pillow.pgm" $gray_bytes)"

echo "== icon: 256 x 256, a PNG entry and a 32-bit bitmap entry, both decoded"
race "decode ICO" "'$once' decode '$work/icon.ico' --frames 2" \
  Pillow "'$python' -c 'import sys; from PIL import Image; ico = Image.open(sys.argv[1]).ico; [ico.frame(i).load() for i in range(len(ico.entry))]' '$work/icon.ico'"
