#!/usr/bin/env bash
# The warm library scan as a user's tool runs it, against its floor: `kobarin-invoke list_library`
# on a generated library whose summaries are all cached (2,000 books, a quarter of them with
# colour tags, optionally some translations), and warm_floor.c, which only does per book what
# no warm scan can skip (one stat, one read of the tag attribute) plus one read of the index
# file. Both are whole processes, run in turn after warm-ups; best and median of each, the
# ratio of the bests and the median of the pair ratios.
#   bench/warm_scan.sh [BOOKS] [TRANSLATED] [RUNS]    (builds into build-bench/ unless BUILD_DIR is set)
# Set OTHER_INVOKE to a second kobarin-invoke to run it in the same turns (an older build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
books=${1:-2000}
translated=${2:-0}
runs=${3:-15}
build=${BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOBARIN_BUILD_BENCH=ON \
  -DKOBARIN_BUILD_SHELL=OFF -DKOBARIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j3 --target kobarin-invoke kobarin-scan-bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/warm_floor" "$here/warm_floor.c"
export HOME=$work/home
mkdir -p "$HOME"
ws=$work/ws
"$build/bench/kobarin-scan-bench" generate "$ws" "$books" "$translated" >/dev/null
invoke=$build/kobarin-invoke
# Every fourth book of each folder gets one of five colours.
/usr/bin/python3 - "$invoke" "$ws" <<'PY'
import json, os, subprocess, sys
invoke, ws = sys.argv[1:3]
by_colour = {}
for folder in ("library", "translated"):
    names = sorted(n for n in os.listdir(os.path.join(ws, folder)) if n.endswith(".cbz"))
    for i, name in enumerate(names[::4]):
        by_colour.setdefault(2 + i % 5, []).append(name if folder == "library" else "translated/" + name)
for colour, files in by_colour.items():
    args = json.dumps({"workspace": ws, "files": files, "color": colour, "on": True})
    subprocess.run([invoke, "set_tag", args], check=True, stdout=subprocess.DEVNULL)
PY
args="{\"workspace\":\"$ws\"}"
"$invoke" list_library "$args" >/dev/null 2>&1  # writes the index: every later scan is warm
index=$ws/system/library-index.json

# One run's wall time in microseconds.
time_us() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  echo $(( (${end/./} - ${start/./}) ))
}
scan=() floor=() other=()
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = -2; r < runs; r++)); do
  a=$(time_us "$invoke" list_library "$args")
  b=$(time_us "$work/warm_floor" "$ws/library" "$index")
  c=0
  [ -n "${OTHER_INVOKE:-}" ] && c=$(time_us "$OTHER_INVOKE" list_library "$args")
  ((r < 0)) && continue
  scan+=("$a") floor+=("$b") other+=("$c")
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 - "${scan[*]}" "${floor[*]}" "${other[*]}" <<'PY'
import statistics, sys
scan, floor, other = ([int(x) / 1000 for x in a.split()] for a in sys.argv[1:4])
def line(name, xs):
    print(f"{name:24} best {min(xs):7.1f} ms  median {statistics.median(xs):7.1f} ms")
line("list_library (warm)", scan)
line("floor", floor)
print(f"ratio: best {min(scan) / min(floor):.2f}x, median of pairs {statistics.median(s / f for s, f in zip(scan, floor)):.2f}x")
if any(other):
    line("other list_library", other)
    print(f"other ratio: best {min(other) / min(floor):.2f}x, median of pairs {statistics.median(o / f for o, f in zip(other, floor)):.2f}x")
    print(f"this / other: median of pairs {statistics.median(s / o for s, o in zip(scan, other)):.2f}")
PY
