#!/bin/sh
# Runs every fuzz target of a build briefly over the shared corpus: the libFuzzer binary for
# SECONDS seconds when the build has one (clang with LUMORA_BUILD_FUZZ=ON), otherwise its replay
# driver once over every corpus file. Inputs that libFuzzer finds go to a temporary folder (the
# corpus stays untouched); crashing inputs are kept in BUILD_DIR/fuzz/artifacts.
# Exits 0 without running anything when the shared corpus is absent.
#
# Usage: fuzz/smoke.sh BUILD_DIR SECONDS
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
corpus=${LUMORA_SHARED_DIR:-$here/../../shared}/corpus

if [ ! -d "$corpus" ]; then
  echo "fuzz smoke: no shared corpus at $corpus, skipped"
  exit 0
fi

artifacts=$build/fuzz/artifacts
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

targets=0
for replay in "$build"/fuzz/*_replay; do
  [ -x "$replay" ] || continue
  targets=$((targets + 1))
  fuzzer=${replay%_replay}
  name=$(basename "$fuzzer")
  if [ -x "$fuzzer" ]; then
    echo "fuzz smoke: $name for ${seconds}s"
    mkdir -p "$scratch/$name"
    "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/$name-" "$scratch/$name" "$corpus"
  else
    echo "fuzz smoke: $name replayed over the corpus"
    "$replay" "$corpus"
  fi
done

if [ "$targets" -eq 0 ]; then
  echo "fuzz smoke: no fuzz targets in $build/fuzz (configure with -DLUMORA_BUILD_FUZZ=ON)" >&2
  exit 1
fi
