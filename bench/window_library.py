#!/usr/bin/python3
"""The library screen with a large library, in the real window: from the list_library answer to
the first drawn rows, a search keystroke's redraw, switching list and grid, which covers a grid
scrolled from top to bottom asks for, and the web process's memory.

Run by bench/window-library.sh through tests/window/run-window-test.sh. Prints one line per figure and a JSON line."""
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

ARTISTS = ["Aoki", "Béla", "Chen", "Dara", "Eiko", "Fumi", "Goro", "Hana", "Iori", "Jun", "Kaito", "Luz"]
WORDS = ["Summer", "Night", "Rain", "Garden", "Letter", "Moon", "Star", "River", "Dream", "Train", "Sea", "Road"]
LANGS = ["JP", "JP", "JP", "CN", "KR", "EN"]


def covers():
    from PIL import Image
    out = []
    for i in range(24):
        img = Image.new("RGB", (300, 420), ((i * 53) % 255, (i * 97) % 255, (i * 31) % 255))
        buf = io.BytesIO()
        img.save(buf, "JPEG", quality=60)
        out.append(buf.getvalue())
    return out


def make_library(ws, count):
    """count books in library/ (a tenth with an AI translation), made once and kept."""
    marker = os.path.join(ws, f".bench-{count}")
    if os.path.exists(marker):
        return
    rnd = random.Random(7)
    pics = covers()
    for d in ("library", "translated"):
        os.makedirs(os.path.join(ws, d), exist_ok=True)
    with open(os.path.join(ws, ".kobarin-config.json"), "w") as f:
        f.write("{}")
    now = time.time()
    made = 0
    i = 0
    while made < count:
        i += 1
        artist = rnd.choice(ARTISTS) + (f" {rnd.randint(1, 400)}")
        title = " ".join(rnd.sample(WORDS, 2)) + f" {i}"
        lang = rnd.choice(LANGS)
        name = (f"[{100000 + i}][{artist}][{title}] [{lang}].cbz" if i % 5 == 0 else f"{artist} - {title} [{lang}].cbz")
        with zipfile.ZipFile(os.path.join(ws, "library", name), "w") as z:
            z.writestr("001.jpg", pics[i % len(pics)])
            z.writestr("002.jpg", pics[(i + 1) % len(pics)])
        os.utime(os.path.join(ws, "library", name), (now - i * 60, now - i * 60))
        made += 1
        if i % 10 == 0 and lang != "EN" and made < count:
            tname = f"{artist} - {title} [EN (AI)].cbz" if i % 5 else f"[{100000 + i}][{artist}][{title}] [EN (AI)].cbz"
            with zipfile.ZipFile(os.path.join(ws, "translated", tname), "w") as z:
                z.writestr("001.jpg", pics[i % len(pics)])
            made += 1
    open(marker, "w").close()


def run_processes(is_it):
    """The process ids of this run (its HOME) whose /proc entry `is_it(pid)` takes."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if not is_it(pid):
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if ("HOME=" + os.environ["HOME"]).encode() not in f.read().split(b"\0"):
                    continue
        except OSError:
            continue
        yield pid


def web_processes():
    """The process ids of this run's web content processes (other windows may be open)."""
    def is_web(pid):
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[0].endswith(b"WebKitWebProcess")
    return run_processes(is_web)


def web_process_smaps():
    """The web processes' resident memory by kind (MiB): anonymous (heaps, JS, decoded pictures,
    layer buffers drawn in software) and file-backed (the engine's code, fonts, ICU data)."""
    out = {}
    for pid in web_processes():
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    k, _, v = line.partition(":")
                    if k in ("Rss", "Anonymous", "Shared_Clean", "Private_Clean", "Private_Dirty"):
                        out[k] = out.get(k, 0) + int(v.split()[0])
        except OSError:
            continue
    return {k: round(v / 1024, 1) for k, v in out.items()}


def web_process_rss_mib():
    """The resident memory of the application's web content processes (MiB)."""
    return web_process_smaps().get("Rss", 0.0)


FRAME = "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--screenshot", help="unused; the window test runner passes one")
    ap.add_argument("--books", type=int, default=10000)
    ap.add_argument("--cache", default="/tmp/kobarin-bench-library")
    ap.add_argument("--quick", action="store_true", help="leave out the grid scroll from top to bottom")
    ap.add_argument("--no-blur", action="store_true", help="turn the style sheet's blurs off, to compare")
    ap.add_argument("--no-covers", action="store_true",
                    help="never load a cover (their addresses are ignored), to tell the covers' memory from the rest")
    args = ap.parse_args()
    ws = os.path.join(args.cache, f"ws-{args.books}")
    t = time.time()
    make_library(ws, args.books)
    print(f"library of {args.books} books ready in {time.time() - t:.1f} s", flush=True)
    m = {"books": args.books}
    driver = start_driver(args.app)
    try:
        driver.set_script_timeout(600)
        wait_for_app(driver)
        time.sleep(1)
        m["rss_mib_at_start"] = web_process_rss_mib()
        m["smaps_at_start"] = web_process_smaps()
        open_workspace(driver, ws, "return !document.querySelector('#app').hidden", 300)
        time.sleep(2)
        m["rss_mib_after_boot"] = web_process_rss_mib()  # one list_library answer, drawn
        if args.no_covers:
            driver.execute_script("const o = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');"
                                  " Object.defineProperty(HTMLImageElement.prototype, 'src', {get: o.get, configurable: true,"
                                  " set(v) { if (!String(v).endsWith('?thumb')) o.set.call(this, v); }});")
        if args.no_blur:
            driver.execute_script("const s = document.createElement('style'); s.textContent = '*, *::before, *::after"
                                  " { -webkit-backdrop-filter: none !important; backdrop-filter: none !important; }';"
                                  " document.head.append(s);")
        prof = page(driver, """
            const {S, lib} = window.__kobarin;
            const m = await import('data:text/javascript,export default 1').catch(() => null);
            return null;
        """)
        page(driver, "window.__kobarin.S.view = 'all'; window.__kobarin.S.cfg.libraryLayout = 'list';"
                     "window.__kobarin.lib.render();")
        # A warm scan (the summary cache is filled), then the page's own work on its answer.
        runs = []
        for _ in range(3):
            out = page(driver, """
                const {S, lib} = window.__kobarin;
                const t0 = performance.now();
                const list = await kobarin.invoke('list_library', {workspace: S.cfg.workspacePath});
                const t1 = performance.now();
                S.books = list; lib.render();
                const t2 = performance.now();
                %s
                return {scan: t1 - t0, draw: t2 - t1, painted: performance.now() - t1,
                        rows: document.querySelectorAll('#main tr[data-key]').length, total: list.length};
            """ % FRAME)
            runs.append(out)
        best = min(runs, key=lambda r: r["painted"])
        m["rss_mib_after_list"] = web_process_rss_mib()
        m["smaps_after_list"] = web_process_smaps()
        m["list_library_ms"] = round(best["scan"], 1)
        m["answer_to_drawn_rows_ms"] = round(best["painted"], 1)
        m["answer_to_drawn_rows_script_ms"] = round(best["draw"], 1)
        m["rows_in_dom"] = best["rows"]
        m["records"] = best["total"]

        # What two frames cost with nothing to draw: the floor under every "painted" figure.
        idle = page(driver, "const t0 = performance.now(); %s return performance.now() - t0;" % FRAME)
        m["idle_two_frames_ms"] = round(idle, 1)

        # A search keystroke: the field's input, then its redraw once typing pauses.
        keys = []
        for q in ["a", "ao", "aok", "aoki 1", "summer", "zzzz", ""]:
            out = page(driver, """
                const {S, lib} = window.__kobarin;
                S.query = %s;
                // The draw's parts are the page's 'library.*' measures of this one draw.
                performance.clearMeasures();
                const t0 = performance.now();
                (lib.renderMain || lib.render)();
                const t1 = performance.now();
                const parts = {};
                for (const e of performance.getEntriesByType('measure'))
                  if (e.name.startsWith('library.')) parts[e.name.slice(8)] = e.duration;
                %s
                return {script: t1 - t0, painted: performance.now() - t0, parts,
                        rows: document.querySelectorAll('#main tr[data-key]').length};
            """ % (json.dumps(q), FRAME))
            keys.append(out)
        m["search_redraw_script_ms_each"] = [round(k["script"], 1) for k in keys]
        m["search_redraw_parts_ms"] = [{k: round(v, 1) for k, v in x["parts"].items()} for x in keys[:2]]
        m["search_redraw_ms_max"] = round(max(k["painted"] for k in keys), 1)
        m["search_redraw_ms_each"] = [round(k["painted"], 1) for k in keys]

        # List to grid and back, through the buttons.
        switches = []
        for layout in ["grid", "list", "grid", "list"]:
            out = page(driver, """
                const t0 = performance.now();
                document.querySelector('[data-layout=%s]').click();
                const t1 = performance.now();
                %s
                return {script: t1 - t0, painted: performance.now() - t0};
            """ % (layout, FRAME))
            switches.append(out)
        m["list_grid_switch_script_ms_each"] = [round(s["script"], 1) for s in switches]
        m["list_grid_switch_ms_max"] = round(max(s["painted"] for s in switches), 1)
        m["list_grid_switch_ms_each"] = [round(s["painted"], 1) for s in switches]

        m["rss_mib_after_switches"] = web_process_rss_mib()

        # Scrolling the list: small wheel steps and page steps. A step should make only the rows
        # that came in (counted as rows added to the table) and cost little more than two idle frames.
        page(driver, "document.querySelector('[data-layout=list]').click();")
        time.sleep(0.5)
        for kind, step in (("wheel", "53"), ("page", "sc.clientHeight")):
            out = page(driver, """
                const sc = document.querySelector('#scroller');
                sc.scrollTop = 2000;
                %s
                let made = 0;
                const mo = new MutationObserver((ms) => { for (const m of ms) for (const n of m.addedNodes) if (n.classList && n.classList.contains('row')) made++; });
                mo.observe(document.querySelector('#tb'), {childList: true});
                const each = [], script = [], madeEach = [];
                for (let i = 0; i < 24; i++) {
                  const before = made;
                  const t0 = performance.now();
                  sc.scrollTop += %s;
                  sc.dispatchEvent(new Event('scroll'));
                  const t1 = performance.now();
                  %s
                  each.push(performance.now() - t0); script.push(t1 - t0); madeEach.push(made - before);
                }
                mo.disconnect();
                const med = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
                return {ms: med(each), script: med(script), made: med(madeEach), rows: document.querySelectorAll('#tb tr.row').length};
            """ % (FRAME, step, FRAME))
            m[f"list_{kind}_step_ms"] = round(out["ms"], 1)
            m[f"list_{kind}_step_script_ms"] = round(out["script"], 2)
            m[f"list_{kind}_step_rows_made"] = out["made"]
        m["list_rows_in_dom_while_scrolling"] = out["rows"]
        # The scrolled list painted again with nothing of ours changed (an invisible change of the
        # scroller's background): what the renderer spends on a frame of this picture by itself.
        m["list_same_picture_repainted_ms"] = round(page(driver, """
            const sc = document.querySelector('#scroller');
            const each = [];
            for (let i = 0; i < 12; i++) {
              const t0 = performance.now();
              sc.style.backgroundColor = i %% 2 ? 'rgba(0, 0, 0, 0.001)' : 'rgba(0, 0, 0, 0.002)';
              %s
              each.push(performance.now() - t0);
            }
            sc.style.backgroundColor = '';
            return each.sort((x, y) => x - y)[6];
        """ % FRAME), 1)

        # The Trash sheet for every book of the view: from the key to its first painted frame.
        out = page(driver, """
            const {S} = window.__kobarin;
            const rows = window.__kobarin.model.viewRows(S).rows;
            S.view = 'ready'; window.__kobarin.lib.render();
            const ready = window.__kobarin.model.viewRows(S).rows;
            S.selected = new Set(ready.map(b => b.file)); S.anchor = ready[0].file;
            window.__kobarin.lib.render();
            %s
            const t0 = performance.now();
            document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Backspace', ctrlKey: true, bubbles: true, cancelable: true}));
            const t1 = performance.now();
            %s
            const t2 = performance.now();
            const lines = document.querySelectorAll('#scrim .trash-files > * > *').length || document.querySelectorAll('#scrim .trash-files > *').length;
            const title = document.querySelector('#scrim .sheet-title')?.textContent;
            document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true, cancelable: true}));
            S.selected.clear(); S.view = 'all'; window.__kobarin.lib.render();
            return {script: t1 - t0, painted: t2 - t0, lines, title, files: ready.length};
        """ % (FRAME, FRAME))
        m["trash_sheet_files"] = out["files"]
        m["trash_sheet_script_ms"] = round(out["script"], 1)
        m["trash_sheet_painted_ms"] = round(out["painted"], 1)
        m["trash_sheet_lines_in_dom"] = out["lines"]
        # The grid scrolled from top to bottom: every cover asked for must have been on screen.
        out = {"steps": 0, "bottom": False, "asked": 0, "seen": 0, "outside": 0, "cards": 0, "ms": 0} if args.quick else page(driver, """
            const {S, lib} = window.__kobarin;
            document.querySelector('[data-layout=grid]').click();
            const sc = document.querySelector('#scroller');
            const seen = new Set(), asked = new Set();
            let steps = 0;
            const look = () => {
              const v = sc.getBoundingClientRect();
              for (const card of document.querySelectorAll('#main .card')) {
                const r = card.querySelector('.cover').getBoundingClientRect();
                if (r.bottom > v.top && r.top < v.bottom) seen.add(card.dataset.key);
                const img = card.querySelector('img');
                if (img.getAttribute('src')) asked.add(card.dataset.key);
              }
            };
            look();
            const t0 = performance.now();
            let last = -1;
            while (sc.scrollTop !== last && performance.now() - t0 < 420000) {
              last = sc.scrollTop;
              sc.scrollTop += sc.clientHeight;
              await new Promise(r => requestAnimationFrame(r));
              look();
              steps++;
            }
            const ms = performance.now() - t0;
            let outside = 0;
            for (const k of asked) if (!seen.has(k)) outside++;
            const cards = document.querySelectorAll('#main .card').length;
            return {steps, asked: asked.size, seen: seen.size, outside, ms, cards, bottom: sc.scrollTop + sc.clientHeight >= sc.scrollHeight - 1};
        """)
        m["grid_scroll_steps"] = out["steps"]
        m["grid_scrolled_to_bottom"] = out["bottom"]
        m["grid_covers_asked"] = out["asked"]
        m["grid_covers_seen"] = out["seen"]
        m["grid_covers_asked_never_seen"] = out["outside"]
        m["grid_cards_in_dom"] = out["cards"]
        m["grid_scroll_ms_per_step"] = round(out["ms"] / max(1, out["steps"]), 2)
        time.sleep(2)
        m["web_process_rss_mib"] = web_process_rss_mib()
        m["smaps_after_grid_scroll"] = web_process_smaps()
        # The grid jumped around (top, middle, bottom, back), as a user hunting for a book does.
        if not args.quick:
            page(driver, """
                const sc = document.querySelector('#scroller');
                for (const f of [0, 0.5, 1, 0.25, 0.75, 0, 1, 0.5]) {
                  sc.scrollTop = f * (sc.scrollHeight - sc.clientHeight);
                  await new Promise(r => setTimeout(r, 250));
                }
            """)
            time.sleep(2)
            m["rss_mib_after_grid_jumps"] = web_process_rss_mib()
        # What the page itself holds: the records as text, the covers decoded and in the page.
        m["page_facts"] = page(driver, """
            const {S} = window.__kobarin;
            const imgs = Array.from(document.querySelectorAll('img')).filter(i => i.getAttribute('src'));
            return {records_json_mib: Math.round(JSON.stringify(S.books).length / 1048576 * 10) / 10,
                    elements: document.getElementsByTagName('*').length, covers_with_src: imgs.length};
        """)
    finally:
        quit_quietly(driver)
    goals = [
        ("answer_to_drawn_rows_ms", 300), ("search_redraw_ms_max", 50), ("list_grid_switch_ms_max", 100),
        ("web_process_rss_mib", 400),
    ]
    print(f"{'search keystroke, script':32} {max(m['search_redraw_script_ms_each']):>10}   goal < 10", flush=True)
    print(f"{'list/grid switch, script':32} {max(m['list_grid_switch_script_ms_each']):>10}   goal < 30", flush=True)
    for kind in ("wheel", "page"):
        print(f"{'list ' + kind + ' step (2 frames)':32} {m[f'list_{kind}_step_ms']:>10}   goal < 1.5 x idle;"
              f" script {m[f'list_{kind}_step_script_ms']} ms, rows made {m[f'list_{kind}_step_rows_made']}", flush=True)
    print(f"{'list repainted, nothing changed':32} {m['list_same_picture_repainted_ms']:>10}   beside two idle frames", flush=True)
    print(f"{'Trash sheet painted':32} {m['trash_sheet_painted_ms']:>10}   for {m['trash_sheet_files']} files,"
          f" {m['trash_sheet_lines_in_dom']} lines drawn", flush=True)
    print(f"{'rss: start/boot/list/grid/jumps':32} {m['rss_mib_at_start']} / {m['rss_mib_after_boot']} / {m['rss_mib_after_list']}"
          f" / {m['web_process_rss_mib']} / {m.get('rss_mib_after_grid_jumps')}", flush=True)
    anon = [m.get(k, {}).get("Anonymous") for k in ("smaps_at_start", "smaps_after_list", "smaps_after_grid_scroll")]
    print(f"{'anonymous: start/list/grid':32} {anon[0]} / {anon[1]} / {anon[2]}"
          f"   the list and the grid above the start: +{round(anon[1] - anon[0], 1)} / +{round(anon[2] - anon[0], 1)}"
          if None not in anon else "", flush=True)
    for k, limit in goals:
        print(f"{k:32} {m[k]:>10}   goal < {limit}", flush=True)
    print(f"{'two idle frames (the floor)':32} {m['idle_two_frames_ms']:>10}", flush=True)
    print(f"{'search redraw, script only':32} {max(m['search_redraw_script_ms_each']):>10}", flush=True)
    print(f"{'list/grid switch, script only':32} {max(m['list_grid_switch_script_ms_each']):>10}", flush=True)
    print(f"{'load average while measured':32} {os.getloadavg()[0]:>10.1f}   on {os.cpu_count()} CPUs", flush=True)
    print(f"{'grid covers asked / seen':32} {m['grid_covers_asked']:>5} / {m['grid_covers_seen']}"
          f"   asked but never on screen: {m['grid_covers_asked_never_seen']}", flush=True)
    print("measured " + json.dumps(m), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
