#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and prints the page server and thumbnail figures.
# Usage: bench/pages.sh [work folder]   (the folder should be on a real disk, not tmpfs)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-bench"
work="${1:-${TMPDIR:-/tmp}/kobarin-bench}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOBARIN_BUILD_BENCH=ON -DKOBARIN_BUILD_SHELL=OFF \
  -DKOBARIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target kobarin-invoke kobarin-pages-bench kobarin-thumbs-bench >/dev/null
echo "== page server"
"$build/bench/kobarin-pages-bench" "$work/pages" "$build/kobarin-invoke"
echo "== cover thumbnails"
HOME="$work/home" "$build/bench/kobarin-thumbs-bench" "$work/thumbs" "${THUMBS_COUNT:-12}"
