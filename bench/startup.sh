#!/usr/bin/env bash
# Start-up cost of our processes: kobarin-invoke answering trivial commands (whole process,
# median and best of RUNS), the shared libraries each executable loads, and the dynamic
# loader's own share. The window's time to first paint is bench/first_paint.py.
#   bench/startup.sh [RUNS]     (uses build/ unless BUILD_DIR is set)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$(dirname "$here")/build}
runs=${1:-40}
invoke=$build/kobarin-invoke
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

for exe in "$invoke" "$build/src/shell/kobarin"; do
  [ -x "$exe" ] && echo "$(basename "$exe"): $(ldd "$exe" | wc -l) shared libraries at start"
done
HOME=$home LD_DEBUG=statistics "$invoke" system_memory_gb 2>&1 >/dev/null |
  awk '/total startup time in dynamic loader/ {print "dynamic loader: " $(NF-1) " cycles"; exit}'

HOME=$home /usr/bin/python3 - "$invoke" "$runs" <<'PY'
import statistics, subprocess, sys, time
invoke, runs = sys.argv[1], int(sys.argv[2])
for args in (["system_memory_gb"], ["bootstrap"], ["load_config"], ["list_library_files", '{"workspace":"/nowhere"}']):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run([invoke, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        times.append((time.perf_counter() - t0) * 1000)
    print(f"kobarin-invoke {args[0]:<20} median {statistics.median(times):5.1f} ms  best {min(times):5.1f} ms")
PY
