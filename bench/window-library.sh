#!/usr/bin/env bash
# The library screen with a large library in the real window (bench/window_library.py): first
# drawn rows after list_library, search redraw, list/grid switch, covers asked while the grid
# scrolls, web process memory. The library is made once under /tmp/kobarin-bench-library.
# Usage: bench/window-library.sh [BUILD_DIR] [BOOKS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
books=${2:-10000}
home=$(mktemp -d /tmp/kobarin-bench-home.XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config" "$home/.cache" "$home/.local/share" "$home/runtime"
chmod 700 "$home/runtime"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
  XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/runtime" \
  GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 KOBARIN_TEST_COMMANDS=1
unset DBUS_SESSION_BUS_ADDRESS WEBKIT_DISABLE_COMPOSITING_MODE WEBKIT_DISABLE_DMABUF_RENDERER
timeout -k 5 900 xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  /usr/bin/python3 "$root/bench/window_library.py" --app "$build/src/shell/kobarin" --books "$books" "${@:3}"
