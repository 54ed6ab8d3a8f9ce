#!/usr/bin/python3
"""The preview panel on a book of many pages, in the real window: from the click on its row to
the first page drawn, how many page pictures are asked for at once while the pages are scrolled
from top to bottom and back (against how many fit on one screen), and the web process's memory
along the way. With --tiny the book's pages are small pictures (a book of 20,000 of them is a few
MiB): the click's figures, the longest frame after it, and a jump to a page far down.

Run by bench/window-preview.sh through tests/window/run-window-test.sh. Prints one line per figure."""
import argparse
import io
import json
import os
import random
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))
from window_test import open_workspace, page, quit_quietly, start_driver, wait_for_app  # noqa: E402
from window_library import web_process_smaps  # noqa: E402
from preview_test import tiny_png  # noqa: E402

BIG = "Circle (Artist) - A Long Story [JP].cbz"


def make_workspace(base, pages, tiny):
    """A library with one book of `pages` scanned-size pages (1200 x 1700 JPEGs with some grain,
    so that they decode like real scans), or with --tiny of 30 x 42 PNGs, and a few small books;
    made once and kept."""
    ws = os.path.join(base, f"ws-preview-{pages}" + ("-tiny" if tiny else ""))
    marker = os.path.join(ws, ".made")
    if os.path.exists(marker):
        return ws
    from PIL import Image, ImageDraw
    os.makedirs(os.path.join(ws, "library"), exist_ok=True)
    os.makedirs(os.path.join(ws, "translated"), exist_ok=True)
    rnd = random.Random(3)
    pics = []
    for i in range(16 if not tiny else 0):
        img = Image.effect_noise((1200, 1700), 40).convert("RGB")
        d = ImageDraw.Draw(img)
        for _ in range(40):
            x, y = rnd.randrange(1200), rnd.randrange(1700)
            d.rectangle([x, y, x + rnd.randrange(50, 400), y + rnd.randrange(50, 400)], fill=(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)))
        buf = io.BytesIO()
        img.save(buf, "JPEG", quality=80)
        pics.append(buf.getvalue())
    with zipfile.ZipFile(os.path.join(ws, "library", BIG), "w") as z:
        for i in range(pages):
            if tiny:
                z.writestr(f"{i + 1:05d}.png", tiny_png(30, 42, (i % 256, (i // 256) % 256, 200)))
            else:
                z.writestr(f"{i + 1:04d}.jpg", pics[i % len(pics)])
    for n in range(5):
        with zipfile.ZipFile(os.path.join(ws, "library", f"Someone {n} - Short Book {n} [JP].cbz"), "w") as z:
            z.writestr("01.png" if tiny else "01.jpg", tiny_png(300, 420, (40 * n, 90, 160)) if tiny else pics[n])
    with open(os.path.join(ws, ".kobarin-config.json"), "w") as f:
        f.write("{}")
    open(marker, "w").close()
    return ws


def open_empty_preview(driver):
    """All Books with the panel open and empty, so that a click measures the book's pages only."""
    page(driver, """
        const K = window.__kobarin;
        K.lib.setView('all');
        K.preview.togglePreview(true);
        await new Promise(r => setTimeout(r, 500));""")
    time.sleep(1)


def rss():
    return web_process_smaps().get("Rss", 0.0)


def jump(driver, pages):
    """From the panel asked for a page three quarters down to that page's picture on screen."""
    far = pages * 3 // 4
    r = page(driver, """
        const far = %d;
        const t0 = performance.now();
        window.__kobarin.preview.scrollPreviewTo(far);
        const frames = [];
        for (;;) {
          await new Promise(r => requestAnimationFrame(r));
          frames.push(performance.now() - t0);
          const img = document.querySelector(`#pv-pages .pv-page[data-i="${far}"] img`);
          if (img && img.complete && img.naturalWidth > 0 && img.classList.contains('loaded')) break;
          if (performance.now() - t0 > 20000) return null;
        }
        await new Promise(r => requestAnimationFrame(r));
        const gaps = frames.map((f, i) => f - (i ? frames[i - 1] : 0));
        return {ms: performance.now() - t0, longest: Math.max(...gaps), boxes: document.querySelectorAll('#pv-pages .pv-page').length,
                at: window.__kobarin.preview.currentPreviewPage()};""" % far)
    if r:
        print(f"jump to page {far + 1}: its picture on screen {r['ms']:.0f} ms, the longest frame {r['longest']:.0f} ms; "
              f"page {r['at'] + 1} at the top; page boxes in the page: {r['boxes']}")
    else:
        print(f"jump to page {far + 1}: its picture never showed")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--screenshot", default="/dev/null")
    ap.add_argument("--pages", type=int, default=300)
    ap.add_argument("--cache", default="/tmp/kobarin-bench-library")
    ap.add_argument("--first-only", action="store_true", help="the first page's figures only, without the scroll")
    ap.add_argument("--tiny", action="store_true", help="small pages; the scroll replaced by a jump far down")
    args = ap.parse_args()
    t = time.time()
    ws = make_workspace(args.cache, args.pages, args.tiny)
    print(f"book of {args.pages} pages ready in {time.time() - t:.1f} s", flush=True)
    driver = start_driver(args.app)
    try:
        driver.set_script_timeout(600)
        wait_for_app(driver)
        open_workspace(driver, ws, timeout=20)
        open_empty_preview(driver)
        before = rss()
        first = page(driver, """
            const row = document.querySelector(`#main tr[data-key=${JSON.stringify(%s)}] .c-artist`);
            // A timeline of the click: the shell's commands asked meanwhile and the first picture.
            const calls = [];
            const invoke = kobarin.invoke;
            kobarin.invoke = async (cmd, a) => {
              const c = {cmd, at: performance.now() - t0};
              calls.push(c);
              try { return await invoke.call(kobarin, cmd, a); } finally { c.ms = performance.now() - t0 - c.at; }
            };
            let asked = null;
            const mo = new MutationObserver(() => {
              if (asked === null && document.querySelector('#pv-pages .pv-page img[src]')) asked = performance.now() - t0;
            });
            mo.observe(document.querySelector('#preview'), {subtree: true, childList: true, attributes: true, attributeFilter: ['src']});
            const t0 = performance.now();
            row.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));
            let names = null;
            const frames = [];
            for (;;) {
              await new Promise(r => requestAnimationFrame(r));
              frames.push(performance.now() - t0);
              if (!names && document.querySelector('#pv-pages .pv-page')) names = performance.now() - t0;
              const img = document.querySelector('#pv-pages .pv-page img');
              if (img && img.complete && img.naturalWidth > 0 && img.classList.contains('loaded')) break;
              if (performance.now() - t0 > 20000) return null;
            }
            const loaded = performance.now() - t0;
            // the frame that shows it
            await new Promise(r => requestAnimationFrame(r));
            const shown = performance.now() - t0;
            mo.disconnect();
            kobarin.invoke = invoke;
            // the panel's own marks of the book asked for (the latest of each name)
            const at = {};
            for (const k of ["drawn", "names", "fetch", "bytes", "decoded", "src", "loaded"]) {
              const e = performance.getEntriesByName('preview.' + k, 'mark').pop();
              if (e && e.startTime >= t0) at[k] = e.startTime - t0;
            }
            const worker = ["decode", "shrink", "encode"].map(k => performance.getEntriesByName('preview.worker.' + k, 'measure').pop());
            if (worker.every(e => e && e.startTime >= t0)) at.worker = worker.map(e => e.duration);
            const boxes = document.querySelectorAll('#pv-pages .pv-page').length;
            return {names, asked, loaded, shown, calls, at, frames, boxes};""" % json.dumps(BIG))
        if not first:
            print("the first page never loaded")
            return 1
        print(f"click to the page list drawn: {first['names']:.0f} ms; click to the first page on screen: {first['shown']:.0f} ms")
        print(f"  the first picture asked for at {first['asked'] or 0:.0f} ms, loaded at {first['loaded']:.0f} ms; commands: " +
              ", ".join(f"{c['cmd']} at {c['at']:.0f} ms for {c.get('ms', -1):.0f} ms" for c in first["calls"]))
        at = first["at"]
        marks = [(k, at[k]) for k in ("drawn", "names", "fetch", "bytes", "decoded", "src", "loaded") if k in at]
        print("  the panel's own marks from the click (ms): " + ", ".join(f"{k} {v:.0f}" for k, v in marks) +
              (f"; in the worker: decode {at['worker'][0]:.0f}, shrink {at['worker'][1]:.0f}, encode {at['worker'][2]:.0f} ms" if at.get("worker") else ""))
        print("  frames from the click (ms): " + " ".join(f"{v:.0f}" for v in first["frames"]))
        gaps = [b - a for a, b in zip([0] + first["frames"], first["frames"])]
        print(f"  the longest frame after the click: {max(gaps):.0f} ms; page boxes in the page: {first['boxes']}")
        idle = page(driver, """
            const gaps = []; let last = performance.now();
            for (let i = 0; i < 30; i++) { await new Promise(r => requestAnimationFrame(r)); const now = performance.now(); gaps.push(now - last); last = now; }
            gaps.sort((a, b) => a - b); return [gaps[10], gaps[20]];""")
        print(f"idle frames: {idle[0]:.1f} ms, {idle[1]:.1f} ms")
        # The same book shown again after another one: frames from the click (or the key) to its first page.
        again = page(driver, """
            const bigSrc = document.querySelector('#pv-pages .pv-page img').dataset.src;
            // frames from t0 until the first page of the big book (or of the other) is on screen
            const untilShown = async (t0, isBig) => {
              let frames = 0;
              for (;;) {
                await new Promise(r => requestAnimationFrame(r));
                frames++;
                const img = document.querySelector('#pv-pages .pv-page img');
                if (img && (img.dataset.src === bigSrc) === isBig && img.complete && img.naturalWidth > 0 && img.classList.contains('loaded')) break;
                if (performance.now() - t0 > 20000) return null;
              }
              await new Promise(r => requestAnimationFrame(r));
              return {ms: performance.now() - t0, frames: frames + 1};
            };
            // pressed: as a pointer clicks, the button held for 90 ms, from its release
            const show = async (row, isBig, pressed) => {
              const at = {bubbles: true, cancelable: true, view: window, button: 0, isPrimary: true, pointerId: 1, pointerType: 'mouse'};
              if (pressed) {
                row.dispatchEvent(new PointerEvent('pointerdown', at));
                row.dispatchEvent(new MouseEvent('mousedown', at));
                await new Promise(r => setTimeout(r, 90));
              }
              const t0 = performance.now();
              if (pressed) {
                row.dispatchEvent(new PointerEvent('pointerup', at));
                row.dispatchEvent(new MouseEvent('mouseup', at));
              }
              row.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));
              return untilShown(t0, isBig);
            };
            const rows = [...document.querySelectorAll('#main tr[data-key]')];
            const big = rows.find(r => r.dataset.key === %s);
            const other = rows.find(r => r !== big);
            if (!big || !other) return null;
            const away = await show(other.querySelector('.c-artist') || other, false);
            await new Promise(r => setTimeout(r, 500));
            const back = await show(big.querySelector('.c-artist') || big, true);
            await show(other.querySelector('.c-artist') || other, false, true);
            await new Promise(r => setTimeout(r, 500));
            const pressed = await show(big.querySelector('.c-artist') || big, true, true);
            // by the keyboard: an arrow to the row beside it, and 500 ms later the arrow back
            const keyed = async (key, isBig) => {
              const t0 = performance.now();
              document.dispatchEvent(new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true}));
              return untilShown(t0, isBig);
            };
            const last = rows.indexOf(big) === rows.length - 1;
            await keyed(last ? 'ArrowUp' : 'ArrowDown', false);
            await new Promise(r => setTimeout(r, 500));
            const key = await keyed(last ? 'ArrowDown' : 'ArrowUp', true);
            return {away, back, pressed, key};""" % json.dumps(BIG))
        if again and again["back"]:
            print(f"the same book shown again after another: first page on screen {again['back']['ms']:.0f} ms, "
                  f"{again['back']['frames']} frames (goal: within two idle frames, {2 * idle[0]:.0f} ms)")
            if again.get("pressed"):
                print(f"  pressed and let go as a pointer does (from the release): {again['pressed']['ms']:.0f} ms, {again['pressed']['frames']} frames")
            if again.get("key"):
                print(f"  by the keyboard, an arrow back to it 500 ms after the arrow away: {again['key']['ms']:.0f} ms, {again['key']['frames']} frames")
        else:
            print("the same book shown again: not measured " + json.dumps(again))
        if args.tiny:
            jump(driver, args.pages)
        if args.first_only or args.tiny:
            return 0
        # Scroll top to bottom and back a screen at a time, as a reader would, with a
        # moment at each step for the pages asked for to arrive.
        samples = [("first page shown", rss())]
        steps = page(driver, """
            const area = document.querySelector('#pv-pages');
            const boxes = area.querySelectorAll('.pv-page');
            const perScreen = area.clientHeight / Math.max(1, boxes[0].offsetHeight);
            return {h: area.clientHeight, perScreen, total: area.scrollHeight};""")
        print(f"page area {steps['h']} px high: {steps['perScreen']:.1f} pages a screen; {args.pages} pages, "
              f"{steps['total']} px in all")
        # The scroll runs in the page (one step each frame or two while pictures arrive); the
        # memory is sampled from here meanwhile.
        page(driver, """
            const area = document.querySelector('#pv-pages');
            const R = window.__pvScroll = {done: false, most: 0, held: 0, worst: 0, steps: 0};
            // decodes asked for and not settled yet: queued or running
            let pending = 0;
            new PerformanceObserver((l) => {
              pending += l.getEntriesByName('preview.decode.asked').length - l.getEntriesByName('preview.decode.settled').length;
            }).observe({entryTypes: ['mark']});
            (async () => {
              for (const down of [true, false]) {
                for (;;) {
                  const t0 = performance.now();
                  area.scrollTop += (down ? 1 : -1) * area.clientHeight;
                  for (let i = 0; i < 6; i++) {
                    await new Promise(r => requestAnimationFrame(r));
                    // asked for: pages with a picture or one on its way; in flight: fetched or
                    // decoding, or waiting for their turn
                    const imgs = area.querySelectorAll('.pv-page img[src]');
                    const asked = area.querySelectorAll('.pv-page[data-asked]').length;
                    let inFlight = pending;
                    for (const img of imgs) if (!img.complete) inFlight++;
                    R.most = Math.max(R.most, inFlight);
                    R.held = Math.max(R.held, Math.max(asked, imgs.length));
                    if (!inFlight && i >= 1) break;
                  }
                  R.steps++;
                  R.worst = Math.max(R.worst, performance.now() - t0);
                  if (down ? area.scrollTop + area.clientHeight >= area.scrollHeight - 2 : area.scrollTop <= 0) break;
                }
              }
              R.done = true;
            })();""")
        while True:
            time.sleep(0.5)
            r = page(driver, "return window.__pvScroll")
            samples.append((f"step {r['steps']}", rss()))
            if r["done"]:
                break
        most_in_flight, most_held = r["most"], r["held"]
        time.sleep(2)
        samples.append(("back at the top, 2 s later", rss()))
        values = [v for _, v in samples]
        print(f"page pictures asked for at once: at most {most_held} (shown or on their way), at most {most_in_flight} in flight "
              f"(two screens: {2 * steps['perScreen']:.1f} pages)")
        print(f"web process before the click: {before:.0f} MiB; while paging: {min(values):.0f}..{max(values):.0f} MiB "
              f"(spread {max(values) - min(values):.0f} MiB); at the end {values[-1]:.0f} MiB")
        print("  samples (MiB): " + ", ".join(f"{v:.0f}" for v in values))
        # Where the first page's time goes, measured again on pages not shown yet: the page
        # names, one page's bytes, and its decoding.
        probe = page(driver, """
            const first = document.querySelector('#pv-pages .pv-page img').dataset.src;
            const path = decodeURIComponent(first.replace(/^cbz:\/\/[^/]*\//, '').replace(/\?.*$/, ''));
            let t = performance.now();
            const names = await kobarin.invoke('cbz_pages', {path});
            const pagesMs = performance.now() - t;
            const url = first.replace(/\?p=0$/, '?p=' + Math.floor(names.length / 2 + 1));
            t = performance.now();
            const blob = await (await fetch(url)).blob();
            const fetchMs = performance.now() - t;
            t = performance.now();
            const bmp = await createImageBitmap(blob);
            const decodeMs = performance.now() - t;
            const size = [bmp.width, bmp.height];
            bmp.close();
            return {pagesMs, fetchMs, decodeMs, bytes: blob.size, size};""")
        print(f"cbz_pages again: {probe['pagesMs']:.0f} ms; one page's bytes ({probe['bytes'] / 1024:.0f} KiB): "
              f"{probe['fetchMs']:.0f} ms; decoding it ({probe['size'][0]} x {probe['size'][1]}): {probe['decodeMs']:.0f} ms")
    finally:
        quit_quietly(driver)
    return 0


if __name__ == "__main__":
    sys.exit(main())
