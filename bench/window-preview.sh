#!/usr/bin/env bash
# The preview panel on a book of many pages in the real window (bench/window_preview.py): the
# first page on screen after the click, the page pictures asked for at once while scrolling top to
# bottom and back, and the web process's memory. The book is made once under
# /tmp/kobarin-bench-library.
# Usage: bench/window-preview.sh [BUILD_DIR] [PAGES] [--first-only] [--tiny]
# (a book of many small pages: bench/window-preview.sh build 20000 --tiny)
# Every run starts from a new home folder, so the software renderer's shader cache starts empty,
# as on the first start after an install. For a later start, give every run the same cache, after
# one run that fills it: MESA_SHADER_CACHE_DIR=/tmp/some-folder bench/window-preview.sh ...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
pages=${2:-300}
KOBARIN_WINDOW_SCRIPT=../../bench/window_preview.py timeout -k 5 900 \
  "$root/tests/window/run-window-test.sh" "$build/src/shell/kobarin" /dev/null --pages "$pages" "${@:3}"
