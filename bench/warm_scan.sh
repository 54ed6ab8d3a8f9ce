#!/usr/bin/env bash
# The warm library scan as a user's tool runs it, against its floor: `kobarin-invoke list_library`
# on a generated library whose summaries are all cached (2,000 books, a quarter of them with
# colour tags, optionally some translations), and warm_floor.c, which only does per book what
# no warm scan can skip (one stat, one read of the tag attribute) plus one read of the index
# file. Both are whole processes, run in turn after warm-ups; best and median of each, the
# ratio of the bests and the median of the pair ratios.
#   bench/warm_scan.sh [BOOKS] [TRANSLATED] [RUNS] [TAGGED_EVERY]
#   (builds into build-bench/ unless BUILD_DIR is set; TAGGED_EVERY 0 leaves every book untagged)
# Set OTHER_INVOKE to a second kobarin-invoke to run it in the same turns (an older build), and
# LOCK_FILE to a file to hold locked (flock) while timing, so that benchmarks sharing a machine
# take turns.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
books=${1:-2000}
translated=${2:-0}
runs=${3:-15}
tagged_every=${4:-4}
build=${BUILD_DIR:-$root/build-bench}

# NO_BUILD=1 uses BUILD_DIR as it stands (a build made with -DKOBARIN_BUILD_BENCH=ON).
if [ -z "${NO_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOBARIN_BUILD_BENCH=ON \
    -DKOBARIN_BUILD_SHELL=OFF -DKOBARIN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j3 --target kobarin-invoke kobarin-scan-bench >/dev/null 2>&1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/warm_floor" "$here/warm_floor.c"
export HOME=$work/home
mkdir -p "$HOME"
ws=$work/ws
"$build/bench/kobarin-scan-bench" generate "$ws" "$books" "$translated" >/dev/null
invoke=$build/kobarin-invoke
# Every fourth book (TAGGED_EVERY) of each folder gets one of five colours.
/usr/bin/python3 - "$invoke" "$ws" "$tagged_every" <<'PY'
import json, os, subprocess, sys
invoke, ws, every = sys.argv[1], sys.argv[2], int(sys.argv[3])
by_colour = {}
for folder in ("library", "translated") if every else ():
    names = sorted(n for n in os.listdir(os.path.join(ws, folder)) if n.endswith(".cbz"))
    for i, name in enumerate(names[::every]):
        by_colour.setdefault(2 + i % 5, []).append(name if folder == "library" else "translated/" + name)
for colour, files in by_colour.items():
    args = json.dumps({"workspace": ws, "files": files, "color": colour, "on": True})
    subprocess.run([invoke, "set_tag", args], check=True, stdout=subprocess.DEVNULL)
PY
args="{\"workspace\":\"$ws\"}"
"$invoke" list_library "$args" >/dev/null 2>&1  # writes the index: every later scan is warm
index=$ws/system/library-index.json

if [ -n "${LOCK_FILE:-}" ]; then
  exec 9>>"$LOCK_FILE"
  flock 9
fi
# Each run is started straight from the timer's process (no shell in between), its output
# thrown away.
/usr/bin/python3 - "$runs" "$invoke" "$args" "$work/warm_floor" "$ws/library" "$index" "${OTHER_INVOKE:-}" <<'PY'
import os, statistics, sys, time
runs = int(sys.argv[1])
invoke, args, floor_bin, library, index, other_bin = sys.argv[2:8]
devnull = os.open(os.devnull, os.O_WRONLY)
def run_ms(argv):
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                                                  (os.POSIX_SPAWN_DUP2, devnull, 2)])
    os.waitpid(pid, 0)
    return (time.perf_counter_ns() - start) / 1e6
commands = {"list_library (warm)": [invoke, "list_library", args], "floor": [floor_bin, library, index]}
if other_bin:
    commands["other list_library"] = [other_bin, "list_library", args]
times = {name: [] for name in commands}
print("load before: " + " ".join(open("/proc/loadavg").read().split()[:3]))
for r in range(runs + 2):  # two warm-ups, then the runs in turn
    for name, argv in commands.items():
        ms = run_ms(argv)
        if r >= 2:
            times[name].append(ms)
print("load after:  " + " ".join(open("/proc/loadavg").read().split()[:3]))
for name, xs in times.items():
    print(f"{name:22} best {min(xs):6.1f} ms  median {statistics.median(xs):6.1f} ms")
floor = times["floor"]
for name in [n for n in times if n != "floor"]:
    xs = times[name]
    print(f"{name} / floor: best {min(xs) / min(floor):.2f}x, median of pairs "
          f"{statistics.median(a / b for a, b in zip(xs, floor)):.2f}x")
if other_bin:
    print("this / other, median of pairs: %.2f" % statistics.median(
        a / b for a, b in zip(times["list_library (warm)"], times["other list_library"])))
PY
