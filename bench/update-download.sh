#!/usr/bin/env bash
# The window while an update downloads: an installed copy fetches and verifies a signed archive
# from a local HTTPS server, and the page measures how long the bridge takes to answer and how
# late its own timer fires meanwhile. Needs a built tree (default build/) with the tests.
# Usage: bench/update-download.sh [BUILD_DIR] [RUNS] [MIB]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
mib=${3:-200}
for i in $(seq "$runs"); do
  echo "== run $i: $mib MiB"
  KOBARIN_WINDOW_SCRIPT=update_test.py timeout -k 5 300 "$root/tests/window/run-window-test.sh" \
    "$build/src/shell/kobarin" /dev/null --build "$build" --next "$build/src/shell/kobarin-next" \
    --only test_responsive_download --big-mib "$mib" 2>&1 | grep -E '^(FAIL|measured)|downloads and verifies'
done
