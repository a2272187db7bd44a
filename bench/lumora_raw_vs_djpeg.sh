#!/bin/sh
# Decoding a whole JPEG frame, against libjpeg-turbo, on photo-like 12-megapixel and 1080p JPEGs
# made here with ImageMagick (plasma noise with sensor-like grain, quality 90, 2 x 2 chroma), in
# one run:
#  1. whole program against whole program, the same work on both sides: start, decode the whole
#     frame, write it to a file, exit: `lumora raw IN OUT` against `djpeg -outfile OUT IN`,
#     alternating, RUNS times each (default 15); medians of wall and CPU time and their ratios.
#  2. in process (bench/jpeg_bench): the codec's full-size decode against bare libjpeg decoding
#     into a buffer of its own, repetitions interleaved at random; medians and their ratio.
# Run it under `taskset -c 0,1` for two cores.
#
# Usage: bench/lumora_raw_vs_djpeg.sh BUILD_DIR [RUNS]
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
fi
build=$1
runs=${2:-15}
lumora=$build/tools/lumora
bench=$build/bench/jpeg_bench
convert=$(command -v convert-im6.q16 || command -v convert)
for tool in djpeg "$convert" perf; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$convert" -seed 1 -size 1000x750 plasma:fractal -resize '4000x3000!' -attenuate 0.5 +noise Gaussian \
  -quality 90 -sampling-factor 2x2 "$work/12mp.jpg"
"$convert" -seed 2 -size 480x270 plasma:fractal -resize '1920x1080!' -attenuate 0.5 +noise Gaussian \
  -quality 90 -sampling-factor 2x2 "$work/1080p.jpg"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Appends "wall cpu" in milliseconds of one run of a command to a file, from perf stat's task clock
# and the CPUs it kept busy (/usr/bin/time counts in hundredths of a second, too coarse for 1080p).
timed() {
  out=$1
  shift
  perf stat -x, -e task-clock -o "$work/one" "$@" >/dev/null 2>&1
  awk -F, '/task-clock/ { printf "%.2f %.2f\n", $1 / $6, $1 }' "$work/one" >>"$out"
}

echo "== whole programs: lumora raw against djpeg, medians of $runs alternating runs"
for photo in 12mp 1080p; do
  : >"$work/ours"
  : >"$work/djpeg"
  i=0
  while [ "$i" -lt "$runs" ]; do
    timed "$work/ours" "$lumora" raw "$work/$photo.jpg" "$work/out.raw"
    timed "$work/djpeg" djpeg -outfile "$work/out.ppm" "$work/$photo.jpg"
    i=$((i + 1))
  done
  ow=$(cut -d' ' -f1 "$work/ours" | median)
  oc=$(cut -d' ' -f2 "$work/ours" | median)
  dw=$(cut -d' ' -f1 "$work/djpeg" | median)
  dc=$(cut -d' ' -f2 "$work/djpeg" | median)
  awk -v p="$photo" -v ow="$ow" -v oc="$oc" -v dw="$dw" -v dc="$dc" 'BEGIN {
    printf "%-6s lumora raw %6.1f ms wall %6.1f ms cpu   djpeg %6.1f ms wall %6.1f ms cpu   ratio wall %.2f cpu %.2f\n",
      p, ow, oc, dw, dc, ow / dw, oc / dc }'
done

echo "== in process: full-size decode, codec / bare libjpeg (medians of 15 interleaved repetitions)"
for photo in 1080p 12mp; do
  "$bench" --photo="$work/$photo.jpg" --benchmark_filter=DecodeFull --benchmark_repetitions=15 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null |
    awk -F, -v p="$photo" '/_median"/ { if ($1 ~ /Lumora/) ours = $3; else bare = $3 }
      END { printf "%-6s codec %.2f ms   bare libjpeg %.2f ms   ratio %.3f\n", p, ours, bare, ours / bare }'
done
