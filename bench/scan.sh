#!/usr/bin/env bash
# Library scan benchmark: a generated library of 2,000 books (40 pages each, ComicInfo.xml,
# stored and Deflate pages), cold scan (no index file) against the same reads in Python's
# zipfile, then warm scans served by the summary cache.
#   bench/scan.sh [BOOKS]          (builds into build-bench/ unless BUILD_DIR is set)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
books=${1:-2000}
build=${BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOBARIN_BUILD_BENCH=ON \
  -DKOBARIN_BUILD_SHELL=OFF -DKOBARIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target kobarin-scan-bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"
ws=$work/ws
"$build/bench/kobarin-scan-bench" generate "$ws" "$books" $((books / 10))
index=$ws/system/library-index.json

# Warm the page cache for both readers alike, then take the best of three of each.
"$here/scan_reference.py" "$ws" >/dev/null
best() { sort -t' ' -k4 -g | head -1; }
py=$(for i in 1 2 3; do "$here/scan_reference.py" "$ws"; done | best)
cold=$(for i in 1 2 3; do rm -f "$index"; "$build/bench/kobarin-scan-bench" scan "$ws" | head -1; done | best)
warm_file=$(for i in 1 2 3; do "$build/bench/kobarin-scan-bench" scan "$ws"; done | best)
warm_mem=$(rm -f "$index"; "$build/bench/kobarin-scan-bench" scan "$ws" 4 | tail -n +2 | best)

ms() { awk '{print $4}' <<<"$1"; }
echo "python zipfile reads:               $py"
echo "cold scan (no index file):          $cold"
echo "warm scan (new process, index file): $warm_file"
echo "warm scan (same process):           $warm_mem"
awk -v p="$(ms "$py")" -v c="$(ms "$cold")" -v wf="$(ms "$warm_file")" -v wm="$(ms "$warm_mem")" 'BEGIN {
  printf "cold vs python: %.1fx faster (target >= 10x)\n", p / c
  printf "warm (index file) / cold: %.1f%%, warm (same process) / cold: %.1f%% (target < 5%%)\n", 100 * wf / c, 100 * wm / c
}'
