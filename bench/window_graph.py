#!/usr/bin/python3
"""Book Graph in the real window on a generated library of N works whose links form one large
island and many small ones: linking on the page (the longest slice between yields), the layout in
the worker, and panning frame times (script time per frame and the interval between painted
frames). The records are handed to the page directly, with no files behind them, so every cover
fails to load and stays grey: the figures are the drawing's without covers. With --real-covers the
same library is made as real books with covers, and the figures are the cover fetches while the
view stays still (fitted and at zoom 3) with the idle and panning frames.

Run by bench/window-graph.sh through tests/window/run-window-test.sh. Prints one line per figure."""
import argparse
import json
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))
from window_test import open_workspace, page, quit_quietly, start_driver, wait_for_app  # noqa: E402
from window_library import web_process_smaps  # noqa: E402


def related(driver, n):
    """The rarity data built in slices (total, and the longest slice between two pauses) and 1000
    relatedTo calls on random books of a generated library of n books (bench/related_library.js,
    the one bench/related_graph.mjs measures in Node)."""
    with open(os.path.join(HERE, "related_library.js"), encoding="utf-8") as f:
        gen = f.read().replace("export function", "function")
    out = page(driver, gen + """
        const R = window.__kobarin.related;
        const { books, rnd } = relatedLibrary(%d);
        window.__kobarin.model.indexOf(books);
        const ch = new MessageChannel();
        const next = () => new Promise((r) => { ch.port1.onmessage = r; ch.port2.postMessage(0); });
        let last = performance.now(), longest = 0, pauses = 0;
        const slices = [];
        const t0 = performance.now();
        await R.prepareRarity(books, async () => {
          longest = Math.max(longest, performance.now() - last);
          slices.push(Math.round(performance.now() - last));
          pauses++;
          await next();
          last = performance.now();
        });
        longest = Math.max(longest, performance.now() - last);
        const build = performance.now() - t0;
        const times = [];
        for (let i = 0; i < 1000; i++) {
          const b = books[Math.floor(rnd() * books.length)];
          const t = performance.now();
          R.relatedTo(b, books, 10);
          times.push(performance.now() - t);
        }
        times.sort((a, b) => a - b);
        const at = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))];
        return {slices, build, longest, pauses, med: at(0.5), p90: at(0.9), p99: at(0.99), max: times[times.length - 1]};""" % n)
    print(f"related books at {n} books: rarity data {out['build']:.0f} ms in {out['pauses'] + 1} slices, longest slice "
          f"{out['longest']:.1f} ms; relatedTo (1000 calls) median {out['med']:.2f} ms, p90 {out['p90']:.2f}, "
          f"p99 {out['p99']:.2f}, max {out['max']:.2f} (the page's clock counts whole milliseconds)")
    print("  slices (ms): " + " ".join(str(x) for x in out["slices"]))


def covers(driver, ws):
    """Book Graph on a workspace of real books: every small cover loaded (at most 8 at once), and
    the web process's memory before the graph, once it is laid out and once every cover is in."""
    def rss():
        return web_process_smaps().get("Rss", 0.0)
    open_workspace(driver, ws, timeout=60)
    page(driver, "window.__kobarin.preview.togglePreview(false); await new Promise(r => setTimeout(r, 2000));")
    before = rss()
    t0 = time.time()
    page(driver, """
        const K = window.__kobarin;
        // The loads under way are the graph's 'graph.covers' marks; an observer sees every one.
        window.__coverBench = { peak: 0 };
        new PerformanceObserver((l) => {
          for (const e of l.getEntriesByName('graph.covers')) window.__coverBench.peak = Math.max(window.__coverBench.peak, e.detail.loading);
        }).observe({ entryTypes: ['mark'] });
        K.lib.setView('graph');
        while (!K.graph.graphFacts().laidOut) await new Promise(r => setTimeout(r, 100));""")
    laid = rss()
    f = page(driver, "const f = window.__kobarin.graph.graphFacts(); return {nodes: f.nodes, covers: f.covers};")
    print(f"{f['nodes']} works laid out in {time.time() - t0:.1f} s; web process {before:.0f} MiB before the graph, {laid:.0f} MiB laid out")
    deadline = time.time() + 600
    while time.time() < deadline:
        time.sleep(2)
        f = page(driver, """const f = window.__kobarin.graph.graphFacts();
            return {nodes: f.nodes, covers: f.covers, loading: f.loading, peak: window.__coverBench.peak, hires: f.hires};""")
        if f["covers"] >= f["nodes"] and not f["loading"]:
            break
    time.sleep(2)
    after = rss()
    smaps = web_process_smaps()
    print(f"small covers loaded: {f['covers']} of {f['nodes']} in {time.time() - t0:.0f} s, at most {f['peak']} loads at once, "
          f"{f['hires']} full thumbnails kept")
    print(f"web process with every small cover loaded: {after:.0f} MiB ({after - laid:+.0f} MiB for the covers; "
          f"anonymous {smaps.get('Anonymous', 0):.0f} MiB)")
    out = page(driver, """
        const G = window.__kobarin.graph;
        G.graphZoom(3 / G.graphFacts().cam.k);
        await new Promise(r => setTimeout(r, 3000));
        const f = G.graphFacts(); return {hires: f.hires, drawn: performance.getEntriesByName('graph.frame').pop().detail.drawn};""")
    print(f"at zoom 3: {out['drawn']} covers on screen, {out['hires']} full thumbnails kept; web process {rss():.0f} MiB")
    return 0


def graph_names(n):
    """The generated library's names: one island of 40 % of the works (shared artists chained),
    small islands of 2-6 (a shared circle each), and the rest alone."""
    big = n * 4 // 10
    out = []
    for i in range(n):
        if i < big:
            name = f"Circle{i // 3} (Artist{(i + 1) // 3}) - Tale {i}"
        elif i < n * 0.9:
            name = f"Group{(i - big) // 4} (Solo{i}) - Story {i}"
        else:
            name = f"Loner{i} - Alone {i}"
        out.append(name + " [JP].cbz")
    return out


def make_graph_workspace(base, n):
    """The generated library as real books: each a CBZ whose two pages are small JPEGs (a few
    dozen colours and stripes, so covers differ), made once and kept with its thumbnails."""
    ws = os.path.join(base, f"ws-graph-{n}")
    marker = os.path.join(ws, ".made")
    if os.path.exists(marker):
        return ws
    import io
    import zipfile
    from PIL import Image, ImageDraw
    pics = []
    for i in range(48):
        img = Image.new("RGB", (360, 504), ((i * 53) % 256, (i * 97) % 256, (i * 31) % 256))
        d = ImageDraw.Draw(img)
        for y in range(0, 504, 24 + i % 5 * 8):
            d.rectangle([0, y, 360, y + 8], fill=((i * 17 + y) % 256, (i * 7) % 256, (255 - i * 5) % 256))
        buf = io.BytesIO()
        img.save(buf, "JPEG", quality=70)
        pics.append(buf.getvalue())
    os.makedirs(os.path.join(ws, "library"), exist_ok=True)
    os.makedirs(os.path.join(ws, "translated"), exist_ok=True)
    for i, name in enumerate(graph_names(n)):
        with zipfile.ZipFile(os.path.join(ws, "library", name), "w") as z:
            z.writestr("001.jpg", pics[i % len(pics)])
            z.writestr("002.jpg", pics[(i + 7) % len(pics)])
    with open(os.path.join(ws, ".kobarin-config.json"), "w") as f:
        f.write("{}")
    open(marker, "w").close()
    return ws


# Counts the page's cover fetches (cbz:// thumbnails), started and finished, from now on.
COUNT_FETCHES = """
    if (!window.__fetches) {
      const F = window.__fetches = { started: 0, done: 0, last: 0 };
      const real = window.fetch;
      window.fetch = function (url, ...rest) {
        const cover = /^cbz:/.test(String(url)) && /[?]thumb$/.test(String(url));
        if (!cover) return real.call(this, url, ...rest);
        F.started++;
        F.last = performance.now();
        return real.call(this, url, ...rest).finally(() => { F.done++; F.last = performance.now(); });
      };
    }"""

# From the fitted view: the camera moves to the node with the most others around it within what
# zoom 3 shows, so that more covers are drawn large than the graph keeps full thumbnails of.
DENSEST = """
    {
      const f = G.graphFacts(), k = f.cam.k, c = document.querySelector('#graph-canvas');
      const w = c.clientWidth, h = c.clientHeight;
      const xs = new Float64Array(f.nodes), ys = new Float64Array(f.nodes);
      for (let i = 0; i < f.nodes; i++) {
        const p = f.screenOf(i);
        xs[i] = f.cam.x + (p.x - w / 2) / k;
        ys[i] = f.cam.y + (p.y - h / 2) / k;
      }
      const hw = w / 6, hh = h / 6;
      let best = 0, most = -1;
      for (let i = 0; i < f.nodes; i++) {
        let n = 0;
        for (let j = 0; j < f.nodes; j++) if (Math.abs(xs[j] - xs[i]) < hw && Math.abs(ys[j] - ys[i]) < hh) n++;
        if (n > most) { most = n; best = i; }
      }
      G.graphPan(xs[best] - f.cam.x, ys[best] - f.cam.y);
    }"""

# Covers whose middle lies inside the canvas.
IN_VIEW = """
    const inView = (() => {
      const f = G.graphFacts(), c = document.querySelector('#graph-canvas');
      let n = 0;
      for (let i = 0; i < f.nodes; i++) {
        const p = f.screenOf(i);
        if (p.x >= 0 && p.y >= 0 && p.x <= c.clientWidth && p.y <= c.clientHeight) n++;
      }
      return n;
    })();"""

# Waits until no cover fetch is in flight and none began for 700 ms (at most `limit` ms), then
# counts for `idle` ms: cover fetches, the graph's drawn frames and the frame interval.
IDLE = """
    const F = window.__fetches, G = window.__kobarin.graph;
    const t0 = performance.now();
    const before = F.started;
    while (performance.now() - t0 < %d && (F.started > F.done || performance.now() - F.last < 700))
      await new Promise(r => setTimeout(r, 100));
    const settled = performance.now() - t0, settleFetches = F.started - before;
    const from = F.started, frames0 = window.__graphBench.frames.length;
    const gaps = [];
    let last = performance.now();
    const end = last + %d;
    while (performance.now() < end) {
      await new Promise(r => requestAnimationFrame(r));
      const now = performance.now();
      gaps.push(now - last);
      last = now;
    }
    gaps.sort((a, b) => a - b);
    const f = G.graphFacts();""" + IN_VIEW + """
    return {inView, settled, settleFetches, fetches: F.started - from, drawnFrames: window.__graphBench.frames.length - frames0,
            gapMed: gaps[Math.floor(gaps.length / 2)], gapMax: gaps[gaps.length - 1], k: f.cam.k, drawn: ((performance.getEntriesByName('graph.frame').pop() || {}).detail || {}).drawn ?? f.drawn, hires: f.hires};"""

# 180 frames panning back and forth, so the same part of the graph stays in sight ("still": the
# same picture drawn again each frame, the renderer's own cost); answers the frame intervals.
PAN_FRAMES = """
    const panFrames = async (G, still) => {
      const gaps = [];
      let last = performance.now();
      for (let i = 0; i < 180; i++) {
        await new Promise(r => requestAnimationFrame(r));
        const now = performance.now();
        gaps.push(now - last);
        last = now;
        if (still) G.graphPan(0, 0);
        else G.graphPan(((Math.floor(i / 30) % 2) ? -6 : 6) / G.graphFacts().cam.k, 0);
      }
      return gaps;
    };"""

# Pans back and forth for 180 frames: frame intervals, the drawing's script, cover fetches.
PAN = PAN_FRAMES + """
    const F = window.__fetches, G = window.__kobarin.graph;
    const before = window.__graphBench.frames.length, from = F.started;
    const gaps = await panFrames(G, false);
    await new Promise(r => setTimeout(r, 0));
    const script = window.__graphBench.frames.slice(before);
    const sorted = (a) => a.slice().sort((x, y) => x - y);
    const g = sorted(gaps), s = sorted(script);
    return {gapMed: g[Math.floor(g.length / 2)], gapP90: g[Math.floor(g.length * 0.9)], gapMax: g[g.length - 1],
            scriptMed: s[Math.floor(s.length / 2)], scriptP90: s[Math.floor(s.length * 0.9)], fetches: F.started - from,
            fps: 1000 * gaps.length / gaps.reduce((a, b) => a + b, 0)};"""


def real_covers(driver, ws, load_wait):
    """Book Graph on real books with covers: once every small cover is in, cover fetches while
    the view stays still (fitted, at zoom 3, fitted again), idle and panning frames at each."""
    # As large as the screen allows, so that zoom 3 shows more covers than full thumbnails are kept.
    page(driver, "await kobarin.window.setSize(1600, 1000);")
    open_workspace(driver, ws, "return !document.querySelector('#app').hidden", 300)
    page(driver, COUNT_FETCHES + """
        const K = window.__kobarin;
        K.preview.togglePreview(false);
        window.__graphBench = { frames: [] };
        new PerformanceObserver((l) => {
          for (const e of l.getEntries()) if (e.name === 'graph.frame') window.__graphBench.frames.push(e.duration);
        }).observe({ entryTypes: ['measure'] });
        K.lib.setView('graph');
        while (!K.graph.graphFacts().laidOut) await new Promise(r => setTimeout(r, 100));""")
    t0 = time.time()
    while time.time() - t0 < load_wait:
        f = page(driver, "const f = window.__kobarin.graph.graphFacts(); return {nodes: f.nodes, covers: f.covers, loading: f.loading};")
        if f["covers"] >= f["nodes"] and not f["loading"]:
            break
        time.sleep(1)
    print(f"{f['nodes']} works; small covers loaded: {f['covers']} in {time.time() - t0:.0f} s; "
          f"{page(driver, 'return window.__fetches.started')} cover fetches so far", flush=True)
    out = {}
    for label, js in (("fitted", "G.graphFit(false);"), ("zoom 3", DENSEST + "G.graphZoom(3 / G.graphFacts().cam.k);"),
                      ("fitted again", "G.graphFit(false);")):
        page(driver, "const G = window.__kobarin.graph; " + js)
        idle = page(driver, IDLE % (15000, 3000))
        pan = page(driver, PAN)
        out[label] = {"idle": idle, "pan": pan}
        print(f"{label}, k {idle['k']:.3f}, {idle['inView']} covers in view ({idle['drawn']} drawn with the margin), "
              f"{idle['hires']} full thumbnails kept: "
              f"{idle['fetches']} cover fetches in 3 idle seconds (goal 0; {idle['settleFetches']} while it settled, "
              f"{idle['settled']:.0f} ms), {idle['drawnFrames']} frames drawn idle, idle frame interval median "
              f"{idle['gapMed']:.1f} ms (max {idle['gapMax']:.0f})", flush=True)
        print(f"  panning: {pan['fps']:.0f} fps, frame interval median {pan['gapMed']:.1f} ms, p90 {pan['gapP90']:.1f}, "
              f"longest {pan['gapMax']:.0f} ms; drawing script median {pan['scriptMed']:.1f} ms, p90 {pan['scriptP90']:.1f}; "
              f"{pan['fetches']} cover fetches meanwhile", flush=True)
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs", flush=True)
    print("measured " + json.dumps(out), flush=True)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--screenshot", default="/dev/null")
    ap.add_argument("--works", type=int, default=5000)
    ap.add_argument("--related", type=int, default=10000, help="books for the related-books figures (0: none)")
    ap.add_argument("--no-blur", action="store_true", help="turn the style sheet's blurs off, to compare")
    ap.add_argument("--covers", help="a workspace of real books (bench/window-library.sh makes them): the graph's "
                    "covers loaded, counted and the web process's memory measured, instead of the generated graph")
    ap.add_argument("--real-covers", action="store_true", help="the generated library as real books with covers "
                    "(made once under --cache): cover fetches while the view stays still, idle and panning frames")
    ap.add_argument("--cache", default="/tmp/kobarin-bench-library")
    args = ap.parse_args()
    if args.real_covers:
        t = time.time()
        made = make_graph_workspace(args.cache, args.works)
        print(f"library of {args.works} books with covers ready in {time.time() - t:.1f} s", flush=True)
    ws = os.path.join(tempfile.mkdtemp(dir=os.environ.get("HOME")), "Graph Bench")
    driver = start_driver(args.app)
    try:
        driver.set_script_timeout(600)
        wait_for_app(driver)
        open_workspace(driver, ws, "return !document.querySelector('#app').hidden || !document.querySelector('#welcome').hidden", 20)
        renderer = page(driver, """
            const c = document.createElement('canvas').getContext('webgl');
            const d = c && c.getExtension('WEBGL_debug_renderer_info');
            return d ? c.getParameter(d.UNMASKED_RENDERER_WEBGL) : (c ? c.getParameter(c.RENDERER) : 'no WebGL');""")
        print(f"renderer: {renderer}")
        if args.related and not args.real_covers:
            related(driver, args.related)
        if args.covers:
            return covers(driver, args.covers)
        if args.real_covers:
            return real_covers(driver, made, 900)
        facts = page(driver, """
            const names = %s, K = window.__kobarin;
            const books = names.map((file, i) =>
              ({file, pages: 20, added: 1.6e9 + i, size: 1, lang: 'JP', translated: null, out: false, source: null, tags: []}));
            if (%s) { const s = document.createElement('style'); s.textContent = '*, *::before, *::after { -webkit-backdrop-filter: none !important; backdrop-filter: none !important; }'; document.head.append(s); }
            document.querySelector('#splash').hidden = true;
            document.querySelector('#welcome').hidden = true;
            document.querySelector('#app').hidden = false;
            K.S.books = books;
            K.preview.togglePreview(false);
            // The graph's timings are its 'graph.*' measures in the page's timeline; every slice
            // and every frame is seen by an observer (the timeline keeps only the latest of each).
            window.__graphBench = { longest: 0, frames: [] };
            new PerformanceObserver((l) => {
              for (const e of l.getEntries()) {
                if (e.name === 'graph.slice') window.__graphBench.longest = Math.max(window.__graphBench.longest, e.duration);
                else if (e.name === 'graph.frame') window.__graphBench.frames.push(e.duration);
              }
            }).observe({ entryTypes: ['measure'] });
            const took = (name) => (performance.getEntriesByName(name).pop() || { duration: NaN }).duration;
            K.lib.setView('graph');
            const t0 = performance.now();
            while (!K.graph.graphFacts().laidOut) await new Promise(r => setTimeout(r, 100));
            const f = K.graph.graphFacts();
            return {total: performance.now() - t0, rarityMs: took('graph.rarity'), linkMs: took('graph.links'), longest: window.__graphBench.longest,
                    layoutMs: took('graph.layout'), nodes: f.nodes, links: f.links, stats: f.stats};""" % (json.dumps(graph_names(args.works)), "true" if args.no_blur else "false"))
        print(f"works: {facts['nodes']}, links: {facts['links']} ({facts['stats']})")
        print(f"linking: {facts['linkMs']:.0f} ms (of which the rarity data {facts['rarityMs']:.0f} ms), longest slice on the page's thread {facts['longest']:.1f} ms")
        print(f"layout in the worker: {facts['layoutMs']:.0f} ms; from the view shown to laid out: {facts['total']:.0f} ms")
        for zoom in (None, "still", 1.0):
            out = page(driver, PAN_FRAMES.replace("%", "%%") + """
                const G = window.__kobarin.graph;
                if (%s) { G.graphZoom(%s / G.graphFacts().cam.k); }
                await new Promise(r => setTimeout(r, 800));
                const before = window.__graphBench.frames.length;
                const gaps = await panFrames(G, %s);
                const idle = [];
                let last = performance.now();
                for (let i = 0; i < 60; i++) {
                  await new Promise(r => requestAnimationFrame(r));
                  const now = performance.now();
                  idle.push(now - last);
                  last = now;
                }
                await new Promise(r => setTimeout(r, 0));
                const f = G.graphFacts();
                const drawn = performance.getEntriesByName('graph.frame').pop().detail.drawn;
                const frames = window.__graphBench.frames;
                const script = frames.slice(-Math.min(180, frames.length - before));
                const med = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];
                const p90 = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length * 0.9)];
                return {k: f.cam.k, drawn, gapMed: med(gaps), gapP90: p90(gaps), idleMed: med(idle), scriptMed: med(script), scriptP90: p90(script)};""" % (
                "true" if zoom == 1.0 else "false", zoom if zoom == 1.0 else 1, "true" if zoom == "still" else "false"))
            label = {None: "panning zoomed out (fitted)", 1.0: "panning at zoom 1", "still": "the same picture drawn again"}[zoom]
            print(f"{label}, k {out['k']:.3f}, {out['drawn']} covers on screen: frame interval median {out['gapMed']:.1f} ms, "
                  f"p90 {out['gapP90']:.1f} ms (idle frames {out['idleMed']:.1f} ms); drawing script median {out['scriptMed']:.1f} ms, p90 {out['scriptP90']:.1f} ms")
        mem = page(driver, "return (performance.memory && performance.memory.usedJSHeapSize) || null")
        if mem:
            print(f"JS heap: {mem / 1048576:.0f} MiB")
    finally:
        quit_quietly(driver)
    return 0


if __name__ == "__main__":
    sys.exit(main())
