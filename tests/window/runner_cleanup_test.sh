#!/usr/bin/env bash
# run-window-test.sh leaves no temporary home behind, whether its test ends or is stopped by a
# timeout, and passes the test's exit status on. Runs a copy of it with a stand-in test script.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$here/run-window-test.sh" "$dir/"
cat > "$dir/stub.py" <<'PY'
import os, sys, time
print(os.environ["HOME"], flush=True)
if "--hang" in sys.argv:
    time.sleep(60)
sys.exit(3)
PY
fail=0
KOBARIN_WINDOW_SCRIPT=stub.py "$dir/run-window-test.sh" /bin/true /dev/null > "$dir/ended"
status=$?
[ "$status" = 3 ] || { echo "FAIL the test's exit status is passed on: $status"; fail=1; }
KOBARIN_WINDOW_SCRIPT=stub.py timeout -k 5 10 "$dir/run-window-test.sh" /bin/true /dev/null --hang > "$dir/stopped"
for run in ended stopped; do
  home=$(head -n1 "$dir/$run")
  case "$home" in /tmp/kobarin-window-test.*) ;; *) echo "FAIL the $run test saw its temporary home: '$home'"; fail=1; continue ;; esac
  if [ -e "$home" ]; then echo "FAIL the $run test's home is left: $home"; rm -rf "$home"; fail=1; else echo "ok   the $run test's home is removed"; fi
done
exit "$fail"
