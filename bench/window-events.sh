#!/usr/bin/env bash
# Events from a worker thread to the real window: how fast a burst reaches the page, and how
# long the window takes to answer a command meanwhile. Needs a built tree (default build/).
# Usage: bench/window-events.sh [BUILD_DIR] [EVENTS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000)
for n in "${counts[@]}"; do
  echo "== burst of $n events"
  timeout -k 5 300 "$root/tests/window/run-window-test.sh" "$build/src/shell/kobarin" /dev/null \
    --only test_events --burst "$n" 2>&1 | grep -E '^(ok|FAIL|measured)'
done
