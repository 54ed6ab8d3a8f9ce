#!/usr/bin/env bash
# The book model's part of a launch into the Inbox at BOOKS books (bench/model_launch.mjs): the
# Inbox check, which makes the index, and the Inbox's first rows, each run in a fresh
# JavaScriptCore (as a launch's new web process, no code compiled yet), without the window's
# answer reading and drawing around them. RULES_DIR (another ui/src/rules, for example an older
# one from git archive) is run in alternate turns with this tree's, for an A/B on one machine.
# Usage: bench/model-launch.sh [BUILD_DIR] [BOOKS] [RUNS] [RULES_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
books=${2:-50000}
runs=${3:-9}
. "$here/jsc_model.sh"
jsc_model_setup "$build" "$books"
dirs=("$root/ui/src/rules")
[ -z "${4:-}" ] || dirs+=("$(cd "$4" && pwd)")
for k in "${!dirs[@]}"; do
  jsc_model_script "$here/model_launch.mjs" "${dirs[$k]}" "$work/run$k.js"
done
for _ in $(seq "$runs"); do
  for k in "${!dirs[@]}"; do echo "$k $("$work/model_heap" "$work/run$k.js")"; done
done >"$work/out"
python3 - "$work/out" "$(cut -d' ' -f1-3 /proc/loadavg)" "${dirs[@]}" <<'PY'
import json, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    k, js = line.split(' ', 1)
    runs.setdefault(int(k), []).append(json.loads(js))
out = {}
for k, rs in sorted(runs.items()):
    med = {f: statistics.median(r[f] for r in rs) for f in ('inbox_check_ms', 'rows_ms')}
    both = statistics.median(r['inbox_check_ms'] + r['rows_ms'] for r in rs)
    print(f"{sys.argv[3 + k]}: Inbox check {med['inbox_check_ms']:.1f} ms, rows {med['rows_ms']:.1f} ms, both {both:.1f} ms "
          f"(medians of {len(rs)}; {rs[0]['rows']} rows)")
    out[sys.argv[3 + k]] = {**med, 'both_ms': both, 'runs': len(rs)}
print(f"load {sys.argv[2]}")
print('measured ' + json.dumps(out))
PY
