#!/usr/bin/python3
"""The job queue under load, in the real window: eight translations at once, each engine
printing FAKE_ENGINE_RATE lines a second with a progress record every tenth line, for --secs
seconds. Measured in the page: from each progress record's printing (its "sent" time) to the
frame after the one that drew it (in the Jobs view: after its job card first showed its page);
the part of it spent before the record reached the page (delivery: the engine's pipe, the shell,
the bridge); the page's longest busy stretches (gaps of a 5 ms timer); two idle frames before and after;
save_jobs calls made while only progress came; nodes the status bar and the Jobs view replaced
and texts they changed in place. Then a paste of 1,000 gallery URLs (to the popover drawn) and an import of 500 CBZ files (the
page's longest busy stretch meanwhile).

Run by bench/window-jobs.sh through tests/window/run-window-test.sh. Prints one line per figure
and a JSON line."""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))
from window_test import open_workspace, quit_quietly, start_driver, wait_for, wait_for_app  # noqa: E402

FAKES = os.path.join(HERE, "..", "tests", "fakes")

PROBE = r"""
const S = window.__kobarin.S;
window.__bench = { lat: [], at: [], came: [], gaps: [], longAt: [], t0: Date.now(), saves: 0, mutations: { status: 0, jobs: 0, statusTexts: 0, jobsTexts: 0 } };
const B = window.__bench;
// Each save of the job list leaves a 'jobs.saved' mark in the page's timeline.
new PerformanceObserver((l) => { B.saves += l.getEntriesByName('jobs.saved').length; }).observe({ entryTypes: ['mark'] });
// A record is on screen in the frame after the one whose drawing showed it. The Jobs view
// changes its cards in frame callbacks only, so what a card reads when a frame starts was drawn
// by the frame before: the record counts once its card's facts read its page or a later one.
// Elsewhere it counts two frames after it came.
const pending = [];
let watching = false;
const shownPage = (job) => {
  const f = document.querySelector(`#main .job-card[data-jid="${job}"] .jc-facts`);
  const m = f && /Page (\d+) of/.exec(f.textContent);
  return m ? Number(m[1]) : 0;
};
const watch = () => {
  const now = Date.now();
  const jobs = window.__kobarin.S.view === 'activity';
  for (let i = pending.length - 1; i >= 0; i--) {
    const r = pending[i];
    if (jobs ? shownPage(r.job) >= r.page : r.seen) {
      B.lat.push(now - r.sent);
      B.at.push(now);
      B.came.push(r.came - r.sent);
      pending.splice(i, 1);
    } else r.seen = true;
  }
  watching = pending.length > 0;
  if (watching) requestAnimationFrame(watch);
};
kobarin.listen('translate_log', (p) => {
  const line = p && p.line;
  if (typeof line !== 'string' || !line.startsWith('@@PROGRESS ')) return;
  let r;
  try { r = JSON.parse(line.slice(11)); } catch { return; }
  pending.push({ sent: r.sent * 1000, came: Date.now(), job: p.job, page: r.page, seen: false });
  if (!watching) { watching = true; requestAnimationFrame(watch); }
});
let last = performance.now();
B.timer = setInterval(() => { const t = performance.now(); B.gaps.push(t - last); if (t - last > 45) B.longAt.push([t - last, Date.now() - B.t0]); last = t; }, 5);
const count = (key) => (list) => {
  for (const m of list) {
    if (m.type === 'characterData') B.mutations[key + 'Texts']++;
    else B.mutations[key] += m.addedNodes.length + m.removedNodes.length;
  }
};
new MutationObserver(count('status')).observe(document.querySelector('#statusbar'), { childList: true, subtree: true, characterData: true });
new MutationObserver(count('jobs')).observe(document.querySelector('#main'), { childList: true, subtree: true, characterData: true });
"""


PASTE = """
const done = arguments[arguments.length - 1];
const f = document.querySelector('#paste');
f.focus();
const dt = new DataTransfer();
dt.setData('text/plain', arguments[0]);
const t0 = performance.now();
f.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
const script = performance.now() - t0;
requestAnimationFrame(() => requestAnimationFrame(() => done([script, performance.now() - t0,
  document.querySelectorAll('#paste-pop .chip').length])));
"""


def pct(values, p):
    if not values:
        return None
    v = sorted(values)
    return round(v[min(len(v) - 1, int(len(v) * p / 100))], 1)


IDLE = """
const done = arguments[arguments.length - 1];
const out = [];
const one = () => { const t0 = performance.now(); requestAnimationFrame(() => requestAnimationFrame(() => {
  out.push(performance.now() - t0); if (out.length < 5) setTimeout(one, 100); else done(out); })); };
one();
"""


def idle_frames(driver):
    """Two idle frames, five times: their median in ms."""
    v = sorted(driver.execute_async_script(IDLE))
    return round(v[len(v) // 2], 1)


def load():
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def prepare(app, base, books):
    prefix = os.path.join(base, "prefix")
    exe = os.path.join(prefix, "bin", "kobarin")
    os.makedirs(os.path.dirname(exe))
    shutil.copy2(app, exe)
    engine = os.path.join(FAKES, "jobs", "batch_translate.py")
    os.makedirs(os.path.join(prefix, "share", "kobarin", "engine"))
    shutil.copy(engine, os.path.join(prefix, "share", "kobarin", "engine"))
    ws = os.path.join(base, "Bench Jobs")
    for d in ("library", "translated"):
        os.makedirs(os.path.join(ws, d))
    for i in range(books):
        with zipfile.ZipFile(os.path.join(ws, "library", f"Artist {i} - Book {i} [JP].cbz"), "w") as z:
            z.writestr("001.jpg", b"\xff\xd8 page")
    system = os.path.join(ws, "system")
    python = os.path.join(system, "venv-translator", "bin", "python")
    os.makedirs(os.path.dirname(python))
    os.makedirs(os.path.join(system, "manga-image-translator"))  # the engine's working folder
    with open(python, "w") as f:
        f.write('#!/bin/sh\nexec /usr/bin/python3 "$@"\n')
    os.chmod(python, 0o755)
    shutil.copy(engine, os.path.join(system, "batch_translate.py"))
    return exe, ws


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--screenshot", default="/dev/null")
    ap.add_argument("--secs", type=float, default=60)
    ap.add_argument("--rate", type=int, default=200)
    ap.add_argument("--view", default="activity", help="the view shown meanwhile (activity = Jobs)")
    ap.add_argument("--logs", action="store_true", help="every job's log unfolded in the Jobs view")
    ap.add_argument("--gl-cache", metavar="DIR", help="a folder kept between runs for the software GL's compiled shaders, as a"
                    " user's ~/.cache keeps them; without it each run starts from the empty cache of its fresh home, and its"
                    " first seconds of jobs wait on the compositor compiling them")
    args = ap.parse_args()
    if args.gl_cache:
        os.makedirs(args.gl_cache, exist_ok=True)
        os.environ["MESA_SHADER_CACHE_DIR"] = os.path.abspath(args.gl_cache)
    base = tempfile.mkdtemp(dir=os.environ.get("HOME"))
    exe, ws = prepare(args.app, base, 8)
    os.environ.update({"FAKE_ENGINE_MODE": "bench", "FAKE_ENGINE_RATE": str(args.rate), "FAKE_ENGINE_SECS": str(args.secs)})
    driver = start_driver(exe)
    out = {}
    try:
        driver.set_script_timeout(120)
        wait_for_app(driver)
        open_workspace(driver, ws, "return !document.querySelector('#app').hidden && window.__kobarin.S.books.length === 8", 20)
        driver.execute_script("""
            const K = window.__kobarin, S = K.S;
            S.cfg.parallelBooks = 8;
            document.querySelector(`#sidebar [data-view='${arguments[0]}']`).click();
        """, args.view)
        time.sleep(0.3)
        out["idle_frames_before_ms"] = idle_frames(driver)
        out["load_before"] = load()
        driver.execute_script(PROBE)
        driver.execute_script("""
            const K = window.__kobarin, S = K.S;
            S.view = 'ready'; S.selected.clear();
            for (const b of S.books) S.selected.add(b.file);
            K.lib.render();
            document.querySelector('#floatcard .split-pick').value = 'JP';
            document.querySelector('#floatcard .split-go').click();
            document.querySelector(`#sidebar [data-view='${arguments[0]}']`).click();
        """, args.view)
        running = wait_for(driver, "return window.__kobarin.S.jobs.filter(j => j.state === 'running').length === 8", 20)
        print(f"running at once: {8 if running else 'fewer than 8'}", flush=True)
        if args.logs:
            driver.execute_script("""
                const K = window.__kobarin, S = K.S;
                for (const j of S.jobs) S.openLogs.add(j.jid);
                K.lib.render();
            """)
        driver.execute_script("const B = window.__bench; B.lat = []; B.at = []; B.came = []; B.gaps = []; B.longAt = []; B.saves = 0;"
                              " B.mutations = {status: 0, jobs: 0, statusTexts: 0, jobsTexts: 0}; B.t0 = Date.now();")
        time.sleep(max(1, args.secs - 6))
        got = driver.execute_script("const B = window.__bench; return {lat: B.lat, at: B.at.map(t => t - B.t0), longAt: B.longAt, came: B.came, gaps: B.gaps, saves: B.saves,"
                                    " mutations: B.mutations, secs: (Date.now() - B.t0) / 1000,"
                                    " lines: window.__kobarin.S.jobs.reduce((n, j) => n + (j.logSeq || 0), 0)}")
        lat = got["lat"]
        busy = [g - 5 for g in got["gaps"] if g > 5]
        out.update({
            "records": len(lat), "latency_p50_ms": pct(lat, 50), "latency_p95_ms": pct(lat, 95), "latency_p99_ms": pct(lat, 99),
            "latency_max_ms": round(max(lat), 1) if lat else None, "over_100ms": sum(1 for v in lat if v > 100),
            "delivery_p50_ms": pct(got["came"], 50), "delivery_p95_ms": pct(got["came"], 95), "delivery_p99_ms": pct(got["came"], 99),
            "busy_max_ms": round(max(busy), 1) if busy else 0, "busy_over_50ms": sum(1 for v in busy if v > 50),
            "save_jobs_calls_during_progress": got["saves"], "window_secs": round(got["secs"], 1),
            "status_nodes_replaced_per_s": round(got["mutations"]["status"] / got["secs"], 1),
            "main_nodes_replaced_per_s": round(got["mutations"]["jobs"] / got["secs"], 1),
            "status_texts_changed_per_s": round(got["mutations"]["statusTexts"] / got["secs"], 1),
            "main_texts_changed_per_s": round(got["mutations"]["jobsTexts"] / got["secs"], 1),
        })
        # When the late records came: how many over 100 ms in each second of the run that had any.
        late = {}
        for v, t in zip(lat, got["at"]):
            if v > 100:
                late[int(t // 1000)] = late.get(int(t // 1000), 0) + 1
        out["over_100ms_by_second"] = " ".join(f"{s}s:{n}" for s, n in sorted(late.items()))
        # When the page's longest stretches came (over 40 ms busy), and how long each was.
        out["busy_over_40ms_at"] = " ".join(f"{t / 1000:.1f}s:{g - 5:.0f}" for g, t in got["longAt"])
        # The same without the first two seconds: with an empty shader cache (see --gl-cache) the
        # compositor compiles for a second or two once the runs start, logs unfolded or not.
        steady = [v for v, t in zip(lat, got["at"]) if t >= 2000]
        out.update({"after_2s_p50_ms": pct(steady, 50), "after_2s_p95_ms": pct(steady, 95), "after_2s_p99_ms": pct(steady, 99),
                    "after_2s_max_ms": round(max(steady), 1) if steady else None, "after_2s_over_100ms": sum(1 for v in steady if v > 100)})
        for k, v in out.items():
            print(f"{k}: {v}", flush=True)
        wait_for(driver, "return window.__kobarin.S.jobs.every(j => j.state !== 'running')", args.secs + 30)
        time.sleep(1)
        out["idle_frames_after_ms"] = idle_frames(driver)
        print(f"two idle frames: {out['idle_frames_before_ms']} ms before the run, {out['idle_frames_after_ms']} ms after it", flush=True)

        # A paste of 1,000 gallery URLs.
        text = "\n".join(f"https://gallery.example/g/{500000 + i}/" for i in range(1000))
        ms = driver.execute_async_script(PASTE, text)
        out.update({"paste_1000_script_ms": round(ms[0], 1), "paste_1000_to_frame_ms": round(ms[1], 1), "paste_chips": ms[2]})
        print(f"paste of 1,000 URLs: script {ms[0]:.1f} ms, popover on the next frame {ms[1]:.1f} ms, {ms[2]} chips drawn", flush=True)
        driver.execute_script("document.querySelector('#paste').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
        # The same paste again, the first one's fonts and code warm, beside two idle frames.
        again = []
        for _ in range(5):
            time.sleep(0.5)
            idle = idle_frames(driver)
            m = driver.execute_async_script(PASTE, text)
            driver.execute_script("document.querySelector('#paste').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
            again.append((m[1], idle))
        again.sort()
        out.update({"paste_again_median_ms": round(again[2][0], 1), "paste_again_max_ms": round(again[-1][0], 1),
                    "paste_again_idle_frames_ms": round(sorted(i for _, i in again)[2], 1)})
        print(f"the same paste five times more: median {again[2][0]:.1f} ms, max {again[-1][0]:.1f} ms (two idle frames {out['paste_again_idle_frames_ms']} ms)", flush=True)

        # An import of 500 CBZ files: the page's longest busy stretch while they are copied.
        src = os.path.join(base, "drops")
        os.makedirs(src)
        payload = os.urandom(256 * 1024)
        paths = []
        for i in range(500):
            p = os.path.join(src, f"Dropped {i} [JP].cbz")
            with zipfile.ZipFile(p, "w", zipfile.ZIP_STORED) as z:
                z.writestr("001.jpg", payload)
            paths.append(p)
        r = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const B = window.__bench; B.gaps = [];
            const t0 = performance.now();
            kobarin.invoke('import_books', { workspace: window.__kobarin.S.cfg.workspacePath, paths: arguments[0] })
              .then((r) => done([performance.now() - t0, r[0].length, Math.max(0, ...B.gaps)]), (e) => done([0, String(e), 0]));
        """, paths)
        out.update({"import_500_ms": round(r[0]), "import_500_added": r[1], "import_500_longest_gap_ms": round(r[2], 1)})
        print(f"import of 500 files: {r[0]:.0f} ms, {r[1]} added, the page's longest timer gap meanwhile {r[2]:.1f} ms", flush=True)
    finally:
        quit_quietly(driver)
    out["load_after"] = load()
    print(f"load average: {out.get('load_before')} at the start, {out['load_after']} at the end", flush=True)
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
