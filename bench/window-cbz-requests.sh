#!/usr/bin/env bash
# Many cbz:// requests at once in the real window (bench/window_cbz_requests.py): the
# application's threads and resident memory while the page fetches one large page COUNT times
# at once. The book is made once under /tmp/kobarin-bench-library.
# Usage: bench/window-cbz-requests.sh [BUILD_DIR] [COUNT] [MIB]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
KOBARIN_WINDOW_SCRIPT=../../bench/window_cbz_requests.py timeout -k 5 900 \
  "$root/tests/window/run-window-test.sh" "$build/src/shell/kobarin" /dev/null --count "${2:-300}" --mib "${3:-8}"
