#!/usr/bin/env bash
# A large command answer through the bridge against the same command run natively
# (bench/window_bridge.py): list_library of the large benchmark library through kobarin-invoke
# and through invoke() in the real window, and the page's longest task meanwhile. The library is
# made once under /tmp/kobarin-bench-library (shared with bench/window-library.sh).
# Usage: bench/window-bridge.sh [BUILD_DIR] [BOOKS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
books=${2:-10000}
KOBARIN_WINDOW_SCRIPT=../../bench/window_bridge.py timeout -k 5 900 \
  "$root/tests/window/run-window-test.sh" "$build/src/shell/kobarin" /dev/null --books "$books" \
  --invoke "$build/kobarin-invoke" "${@:3}"
