#!/bin/sh
# Runs every fuzz target of a build briefly: the libFuzzer binary for SECONDS seconds when the build
# has one (clang with LUMORA_BUILD_FUZZ=ON), otherwise its replay driver once over every seed. The
# seeds are the project's own fixtures (tests/data) and, where it exists, the shared corpus, so the
# run fuzzes something on any machine. Inputs that libFuzzer finds go to a temporary folder (the
# seeds stay untouched); crashing inputs are kept in BUILD_DIR/fuzz/artifacts.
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
seeds="$here/../tests/data"
corpus=${LUMORA_SHARED_DIR:-$here/../../shared}/corpus
if [ -d "$corpus" ]; then
  seeds="$seeds $corpus"
else
  echo "fuzz smoke: no shared corpus at $corpus, fuzzing from the project's own fixtures only"
fi

# Leaks of system libraries that cannot be mended here (each explained in the file).
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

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
    # shellcheck disable=SC2086  # the seed folders are separate arguments
    "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
      -artifact_prefix="$artifacts/$name-" "$scratch/$name" $seeds
  else
    echo "fuzz smoke: $name replayed over the seeds"
    # shellcheck disable=SC2086
    "$replay" $seeds
  fi
done

if [ "$targets" -eq 0 ]; then
  echo "fuzz smoke: no fuzz targets in $build/fuzz (configure with -DLUMORA_BUILD_FUZZ=ON)" >&2
  exit 1
fi
