// Book Graph: the whole library on one canvas, every work a cover linked to its best related
// works. Linking runs here in small chunks; the layout runs in a worker made from its own source
// text. Names are drawn as canvas text (never markup); the hover card takes them as textContent.

import { S } from '../../state.js';
import { $, el } from '../../dom.js';
import { fmtNum } from '../../format.js';
import { key } from '../../platform.js';
import { indexOf, nameOf, nameParts, stem, workKey } from '../../rules/model.js';
import { relatedTo, dropRarity, prepareRarity } from '../../rules/related.js';
import { graphLayoutSource } from '../../rules/graph-layout.js';
import {
  GW, GH, K_MIN, K_MAX, FLY_MS, toScreen, zoomAt, fitCamera, flightAt, hitTest, isPan, keepSamples, glideSpeed, glideStep,
  coverCrop, shortName, middleOut, ease, Lru, CoverQueue, layerPlace, layerMargins,
} from '../../rules/graph-camera.js';
import { coverUrl } from '../common/books.js';
import { nextTask } from '../common/tasks.js';
import { hooks } from './hooks.js';

const G = {
  sig: null, run: 0, works: [], links: [], adj: [], pos: null, cam: { x: 0, y: 0, k: 1 }, hover: -1, sel: -1,
  matches: null, findAt: -1, stats: '', dirty: false, covers: new Map(), hires: new Lru(120), queue: new CoverQueue(8, 3),
  worker: null, root: null, canvas: null, anim: 0, glide: 0, layoutMs: 0, linkMs: 0, longest: 0, nodeOf: new Map(),
};

// ---- the view ------------------------------------------------------------------------------

function buildView() {
  const root = el('div', 'graph-view');
  root.innerHTML = `<div class="main-head graph-head">
      <div class="mh-title">Book Graph</div><div class="mh-sub" id="graph-stats">Building graph…</div>
      <div class="mh-tools">
        <button class="tb-btn" id="graph-rebuild" title="Rebuild the graph" aria-label="Rebuild the graph">↻</button>
        <input id="graph-find" class="fld search" type="search" placeholder="Find a book" aria-label="Find a book" spellcheck="false" autocomplete="off">
      </div></div>
    <div class="graph-area" id="graph-area">
      <canvas id="graph-canvas" tabindex="0" aria-label="Book Graph"></canvas>
      <div class="graph-tip" id="graph-tip" hidden><img alt=""><bdi class="graph-tip-name"></bdi></div>
      <div class="graph-zoom">
        <button type="button" id="graph-in" title="Zoom in (${key('+')})" aria-label="Zoom in">+</button>
        <button type="button" id="graph-out" title="Zoom out (${key('−')})" aria-label="Zoom out">−</button>
        <button type="button" id="graph-fit" title="Show everything (${key('0')})" aria-label="Show everything">⤢</button>
      </div>
      <div class="graph-busy" id="graph-busy" hidden><div class="graph-bar"><div id="graph-bar-fill"></div></div><div id="graph-busy-text"></div></div>
    </div>`;
  G.root = root;
  G.canvas = root.querySelector('#graph-canvas');
  bindGraph(root);
  new ResizeObserver(graphRedraw).observe(root.querySelector('#graph-area'));
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    colours = null;
    changed();
    graphRedraw();
  });
}

const signature = () => S.books.map((b) => b.file).join('\n');

/** Draws the view: built once and kept; built again only when the library's books changed. */
export function renderGraph(main) {
  if (!G.root) buildView();
  if (main.firstElementChild !== G.root || main.children.length !== 1) main.replaceChildren(G.root);
  const sig = signature();
  if (sig !== G.sig) buildGraph(sig);
  else graphRedraw();
}

function busy(text, fraction) {
  const b = G.root.querySelector('#graph-busy');
  if (text === null) {
    b.hidden = true;
    return;
  }
  b.hidden = false;
  G.root.querySelector('#graph-busy-text').textContent = text;
  G.root.querySelector('#graph-bar-fill').style.width = Math.round(fraction * 100) + '%';
}

// ---- building --------------------------------------------------------------------------------

const pause = nextTask;
// How long a slice of linking may keep the page's thread before it gives it back.
const SLICE_MS = 12;

export async function buildGraph(sig = signature()) {
  const run = ++G.run;
  G.sig = sig;
  const books = S.books;
  const ix = indexOf(books);
  const works = Array.from(ix.groups.values(), (g) => g[0]);
  const nodeOf = new Map(works.map((b, i) => [ix.info.get(b).wk, i]));
  const n = works.length;
  const links = [];
  const seen = new Set();
  const t0 = performance.now();
  G.longest = 0;
  busy(`Linking books… ${fmtNum(0)} of ${fmtNum(n)}`, 0);
  // The rarity data comes in slices of its own, timed like the linking's.
  let slice = performance.now();
  await prepareRarity(books, async () => {
    G.longest = Math.max(G.longest, performance.now() - slice);
    await pause();
    slice = performance.now();
  });
  G.rarityMs = performance.now() - t0;
  if (run !== G.run) return;
  slice = performance.now();
  for (let i = 0; i < n; i++) {
    // Every 60 works (or sooner when a slice runs long) the page gets its thread back.
    if (i % 60 === 0 || performance.now() - slice > SLICE_MS) {
      if (i % 60 === 0) busy(`Linking books… ${fmtNum(i)} of ${fmtNum(n)}`, (0.85 * i) / Math.max(1, n));
      G.longest = Math.max(G.longest, performance.now() - slice);
      await pause();
      slice = performance.now();
      if (run !== G.run) return;
    }
    for (const r of relatedTo(works[i], books, 5)) {
      const j = nodeOf.get(ix.info.get(r).wk);
      if (j === undefined || j === i) continue;
      const a = Math.min(i, j);
      const b = Math.max(i, j);
      const k = a * n + b;
      if (!seen.has(k)) {
        seen.add(k);
        links.push([a, b]);
      }
    }
  }
  G.longest = Math.max(G.longest, performance.now() - slice);
  G.linkMs = performance.now() - t0;
  busy(`Arranging ${fmtNum(n)} books…`, 0.92);
  if (!G.worker) {
    const url = URL.createObjectURL(new Blob([graphLayoutSource()], { type: 'text/javascript' }));
    G.worker = new Worker(url);
    G.worker.onmessage = (e) => laidOut(e.data);
  }
  G.pending = { run, works, links, nodeOf };
  G.worker.postMessage({ run, keys: works.map((b) => ix.info.get(b).wk), links });
}

function laidOut(reply) {
  const p = G.pending;
  if (!p || reply.run !== G.run || reply.run !== p.run) return;
  G.layoutMs = reply.ms;
  G.works = p.works;
  G.links = p.links;
  G.nodeOf = p.nodeOf;
  // Looked up once, not on every frame.
  G.keys = G.works.map((b) => workKey(b, S.books));
  G.titles = G.works.map((b) => nameParts(nameOf(b)).title);
  changed();
  G.adj = G.works.map(() => []);
  for (const [a, b] of G.links) {
    G.adj[a].push(b);
    G.adj[b].push(a);
  }
  G.hover = -1;
  G.sel = -1;
  G.matches = null;
  G.findAt = -1;
  const n = G.works.length;
  G.stats = `${fmtNum(n)} books · ${fmtNum(reply.groups)} groups · ${fmtNum(reply.alone)} on their own`;
  G.root.querySelector('#graph-stats').textContent = G.stats;
  busy(null);
  G.root.querySelector('#graph-find').value = '';
  const first = !G.pos;
  G.pos = reply.home.map((h) => ({ x: h.x, y: h.y }));
  if (first) {
    const c = G.canvas.getBoundingClientRect();
    G.cam = fitCamera(reply.pos, c.width, c.height);
  }
  graphGrow(reply.home, reply.pos, p.run);
  const order = middleOut(reply.pos).map((i) => workKey(G.works[i], S.books));
  G.queue.reset(order);
  pumpCovers();
  const cur = hooks.previewBook();
  if (cur) graphFocus(cur, false);
}

/** The nodes grow from their homes into place over 650 ms, stopped by a newer build. */
export function graphGrow(from, to, run) {
  const t0 = performance.now();
  const step = (now) => {
    if (run !== G.run) return;
    const e = ease((now - t0) / 650);
    for (let i = 0; i < to.length; i++) G.pos[i] = { x: from[i].x + (to[i].x - from[i].x) * e, y: from[i].y + (to[i].y - from[i].y) * e };
    changed();
    graphDraw();
    if (e < 1) requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

export async function rebuildGraph() {
  const b = G.root.querySelector('#graph-rebuild');
  b.classList.add('working');
  try {
    await hooks.refreshLibrary();
    for (const bmp of G.covers.values()) if (bmp && bmp.close) bmp.close();
    G.covers.clear();
    changed();
    for (const [, e] of G.hires.map) if (e.bmp) e.bmp.close();
    G.hires.clear();
    G.queue.reset([]);
    dropRarity(S.books);
    G.pos = null;
    await buildGraph();
  } finally {
    b.classList.remove('working');
  }
}

// ---- drawing ----------------------------------------------------------------------------------

let colours = null;

function palette() {
  if (colours) return colours;
  const cs = getComputedStyle(document.documentElement);
  const v = (n) => cs.getPropertyValue(n).trim();
  colours = { link: v('--text-3'), accent: v('--accent'), grey: v('--grey-soft'), name: v('--text-2') };
  return colours;
}

export function graphRedraw() {
  if (G.dirty || S.view !== 'graph' || !G.canvas) return;
  G.dirty = true;
  requestAnimationFrame(() => {
    if (G.dirty) graphDraw();
  });
}

const frames = [];

// The links and covers drawn once for a zoom and reused while the view only pans; covers that
// arrive meanwhile are painted into it. `G.version` counts changes that call for a new one.
let layer = null;
const changed = () => {
  G.version = (G.version || 0) + 1;
};

// Draws the links and the covers (and names) of the nodes inside the box, for a camera centre,
// a zoom and an offset: `sx = (x - cx) * k + ox`.
function drawScene(g, cx, cy, k, ox, oy, box, dpr, pal) {
  const sx = (x) => (x - cx) * k + ox;
  const sy = (y) => (y - cy) * k + oy;
  g.lineWidth = 1;
  g.strokeStyle = pal.link;
  g.globalAlpha = G.matches ? 0.3 : 0.45;
  g.beginPath();
  for (const [a, b] of G.links) {
    const p = G.pos[a];
    const q = G.pos[b];
    g.moveTo(sx(p.x), sy(p.y));
    g.lineTo(sx(q.x), sy(q.y));
  }
  g.stroke();
  const cw = Math.max(5, GW * k);
  const margin = GH * k;
  let drawn = 0;
  for (let i = 0; i < G.pos.length; i++) {
    const x = sx(G.pos[i].x);
    const y = sy(G.pos[i].y);
    if (x < box.x0 - margin || y < box.y0 - margin || x > box.x1 + margin || y > box.y1 + margin) continue;
    drawn++;
    drawNode(g, i, x, y, cw, dpr, pal, box.hires);
  }
  g.globalAlpha = 1;
  return drawn;
}

// One node's cover (or its grey stand-in) and, from 64 px, its name, centred on x, y.
function drawNode(g, i, x, y, cw, dpr, pal, hiresBox) {
  const ch = (cw * GH) / GW;
  const wk = G.keys[i];
  g.globalAlpha = G.matches && !G.matches.has(i) ? 0.2 : 1;
  const x0 = x - cw / 2;
  const y0 = y - ch / 2;
  // Full thumbnails only for covers on screen and drawn large.
  const large = cw * dpr > GW * 2 * 1.3;
  const onScreen = !hiresBox || (x >= hiresBox.x0 && x <= hiresBox.x1 && y >= hiresBox.y0 && y <= hiresBox.y1);
  const img = large && onScreen ? hiresCover(wk, G.works[i]) : null;
  const small = coverBitmap(wk);
  const r = 0.055 * cw;
  // Corners under half a device pixel round nothing: no clip, which costs more than the cover.
  const round = r * dpr >= 0.5;
  if (img || small) {
    if (round) {
      g.save();
      g.beginPath();
      if (g.roundRect) g.roundRect(x0, y0, cw, ch, r);
      else g.rect(x0, y0, cw, ch);
      g.clip();
    }
    if (img) {
      const crop = coverCrop(img.width, img.height);
      g.drawImage(img, crop.sx, crop.sy, crop.sw, crop.sh, x0, y0, cw, ch);
    } else g.drawImage(small, x0, y0, cw, ch);
    if (round) g.restore();
  } else {
    g.fillStyle = pal.grey;
    if (round) {
      g.beginPath();
      if (g.roundRect) g.roundRect(x0, y0, cw, ch, r);
      else g.rect(x0, y0, cw, ch);
      g.fill();
    } else g.fillRect(x0, y0, cw, ch);
  }
  if (cw >= 64) {
    g.font = '11px -apple-system, system-ui, sans-serif';
    g.textAlign = 'center';
    g.fillStyle = pal.name;
    g.fillText(shortName(G.titles[i], 1.5 * cw, (t) => g.measureText(t).width), x, y0 + ch + 13);
  }
}

// The hovered (else selected) node's links in the accent colour, its neighbours' covers and its
// own again above them, and the outlines of the selected and hovered nodes.
function drawFocus(g, sx, sy, k, dpr, pal) {
  const cw = Math.max(5, GW * k);
  const ch = (cw * GH) / GW;
  const r = 0.055 * cw;
  const focus = G.hover >= 0 ? G.hover : G.sel;
  if (focus >= 0) {
    g.globalAlpha = 1;
    g.lineWidth = 1.5;
    g.strokeStyle = pal.accent;
    g.beginPath();
    const p = G.pos[focus];
    for (const o of G.adj[focus]) {
      g.moveTo(sx(p.x), sy(p.y));
      g.lineTo(sx(G.pos[o].x), sy(G.pos[o].y));
    }
    g.stroke();
    for (const o of G.adj[focus]) drawNode(g, o, sx(G.pos[o].x), sy(G.pos[o].y), cw, dpr, pal, null);
    drawNode(g, focus, sx(p.x), sy(p.y), cw, dpr, pal, null);
  }
  g.globalAlpha = 1;
  for (const i of [G.sel, G.hover]) {
    if (i < 0) continue;
    const x0 = sx(G.pos[i].x) - cw / 2;
    const y0 = sy(G.pos[i].y) - ch / 2;
    g.strokeStyle = pal.accent;
    g.lineWidth = 2;
    g.beginPath();
    if (g.roundRect) g.roundRect(x0 - 3, y0 - 3, cw + 6, ch + 6, r + 3);
    else g.rect(x0 - 3, y0 - 3, cw + 6, ch + 6);
    g.stroke();
  }
}

export function graphDraw() {
  G.dirty = false;
  const c = G.canvas;
  if (!c || !c.isConnected) return;
  const t0 = performance.now();
  const dpr = window.devicePixelRatio || 1;
  const w = c.clientWidth;
  const h = c.clientHeight;
  if (c.width !== Math.round(w * dpr) || c.height !== Math.round(h * dpr)) {
    c.width = Math.round(w * dpr);
    c.height = Math.round(h * dpr);
  }
  const g = c.getContext('2d');
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, w, h);
  if (!G.pos) return;
  const pal = palette();
  const cam = G.cam;
  const k = cam.k;
  const sx = (x) => (x - cam.x) * k + w / 2;
  const sy = (y) => (y - cam.y) * k + h / 2;
  // Large covers (full thumbnails, names) are few on screen and drawn directly; smaller ones come
  // from the layer, drawn again only for another zoom, a change, or a pan past its margin.
  const large = Math.max(5, GW * k) * dpr > GW * 2 * 1.3;
  if (large) {
    layer = null;
    G.lastDrawn = drawScene(g, cam.x, cam.y, k, w / 2, h / 2, { x0: 0, y0: 0, x1: w, y1: h, hires: null }, dpr, pal);
  } else {
    let at = layer && layer.version === G.version ? layerPlace(layer, cam, w, h, dpr) : null;
    if (!at) {
      const { mx, my } = layerMargins(w, h);
      const lw = w + 2 * mx;
      const lh = h + 2 * my;
      const canvas = layer && layer.canvas.width === Math.round(lw * dpr) && layer.canvas.height === Math.round(lh * dpr)
        ? layer.canvas : new OffscreenCanvas(Math.round(lw * dpr), Math.round(lh * dpr));
      const lg = canvas.getContext('2d');
      lg.setTransform(dpr, 0, 0, dpr, 0, 0);
      lg.clearRect(0, 0, lw, lh);
      const drawn = drawScene(lg, cam.x, cam.y, k, lw / 2, lh / 2, { x0: 0, y0: 0, x1: lw, y1: lh, hires: null }, dpr, pal);
      layer = { canvas, k, w, h, dpr, x: cam.x, y: cam.y, mx, my, version: G.version, drawn };
      at = layerPlace(layer, cam, w, h, dpr);
    }
    // Only the part in view is copied (the corner lies within the margins, so at or left of 0).
    g.drawImage(layer.canvas, -at.x * dpr, -at.y * dpr, w * dpr, h * dpr, 0, 0, w, h);
    G.lastDrawn = layer.drawn;
  }
  drawFocus(g, sx, sy, k, dpr, pal);
  frames.push(performance.now() - t0);
  if (frames.length > 240) frames.shift();
  pumpCovers();
}

// A small cover that arrived while a layer is kept: painted into it where its grey stand-in is.
function paintIntoLayer(wk) {
  const i = G.nodeOf.get(wk);
  if (!layer || i === undefined || !G.pos || layer.version !== G.version) return;
  const lg = layer.canvas.getContext('2d');
  const dpr = layer.dpr;
  lg.setTransform(dpr, 0, 0, dpr, 0, 0);
  const x = (G.pos[i].x - layer.x) * layer.k + layer.w / 2 + layer.mx;
  const y = (G.pos[i].y - layer.y) * layer.k + layer.h / 2 + layer.my;
  drawNode(lg, i, x, y, Math.max(5, GW * layer.k), dpr, palette(), null);
  lg.globalAlpha = 1;
}

// ---- covers ------------------------------------------------------------------------------------

function coverBitmap(wk) {
  const have = G.covers.get(wk);
  if (have) return have;
  G.queue.ask(wk);
  return null;
}

async function decodeCover(url) {
  const res = await fetch(url);
  if (!res.ok) throw new Error(String(res.status));
  return createImageBitmap(await res.blob());
}

export function pumpCovers() {
  const ix = indexOf(S.books);
  const byWork = ix.groups;
  for (const wk of G.queue.take((k) => G.covers.has(k))) {
    const g = byWork.get(wk);
    if (!g) {
      G.queue.done(wk);
      continue;
    }
    decodeCover(coverUrl(g[0]))
      .then((full) => {
        // Cropped and shrunk once: about 20 KB a cover instead of the thumbnail's 700 KB decoded.
        const crop = coverCrop(full.width, full.height);
        const off = new OffscreenCanvas(GW * 2, GH * 2);
        const og = off.getContext('2d');
        og.imageSmoothingQuality = 'high';
        og.drawImage(full, crop.sx, crop.sy, crop.sw, crop.sh, 0, 0, GW * 2, GH * 2);
        full.close();
        const small = off.transferToImageBitmap();
        G.covers.set(wk, small);
        G.queue.done(wk);
        paintIntoLayer(wk);
        graphRedraw();
        pumpCovers();
      })
      .catch(() => {
        const wait = G.queue.fail(wk);
        if (wait >= 0) setTimeout(() => G.queue.retry(wk), wait);
        pumpCovers();
      });
  }
}

function hiresCover(wk, b) {
  const e = G.hires.get(wk);
  if (e) return e.bmp;
  const entry = { bmp: null };
  for (const [, old] of G.hires.set(wk, entry)) if (old.bmp) old.bmp.close();
  decodeCover(coverUrl(b))
    .then((bmp) => {
      if (G.hires.map.get(wk) !== entry) return bmp.close();
      entry.bmp = bmp;
      graphRedraw();
    })
    .catch(() => setTimeout(() => G.hires.map.get(wk) === entry && G.hires.delete(wk), 1500));
  return null;
}

// ---- the camera ----------------------------------------------------------------------------------

const size = () => ({ w: G.canvas.clientWidth, h: G.canvas.clientHeight });

function stopMotion() {
  cancelAnimationFrame(G.anim);
  cancelAnimationFrame(G.glide);
  G.anim = 0;
  G.glide = 0;
}

export function graphFly(x, y, k, ms = FLY_MS) {
  stopMotion();
  const from = { ...G.cam };
  const to = { x, y, k: Math.max(K_MIN, Math.min(K_MAX, k)) };
  const t0 = performance.now();
  const step = (now) => {
    const t = Math.min(1, (now - t0) / ms);
    G.cam = flightAt(from, to, t);
    graphDraw();
    G.anim = t < 1 ? requestAnimationFrame(step) : 0;
  };
  G.anim = requestAnimationFrame(step);
}

export function graphFit(animate = true, pos = G.pos) {
  if (!pos) return;
  const { w, h } = size();
  const c = fitCamera(pos, w, h);
  if (animate) graphFly(c.x, c.y, c.k);
  else {
    stopMotion();
    G.cam = c;
    graphRedraw();
  }
}

export function graphZoom(factor, px, py) {
  stopMotion();
  const { w, h } = size();
  G.cam = zoomAt(G.cam, factor, px ?? w / 2, py ?? h / 2, w, h);
  graphRedraw();
}

/** Selects a book's work (none when it is not a node); flies there when asked. */
export function graphFocus(bookKey, fly) {
  const b = indexOf(S.books).byKey.get(bookKey);
  const i = b ? G.nodeOf.get(workKey(b, S.books)) : undefined;
  G.sel = i === undefined || !G.pos ? -1 : i;
  if (G.sel >= 0 && fly) graphFly(G.pos[i].x, G.pos[i].y, Math.max(G.cam.k, 1.2));
  else graphRedraw();
}

// ---- pointer and keys -------------------------------------------------------------------------------

function point(e) {
  const r = G.canvas.getBoundingClientRect();
  return { x: e.clientX - r.left, y: e.clientY - r.top };
}

function hit(p) {
  if (!G.pos) return -1;
  const { w, h } = size();
  return hitTest(G.pos, G.cam, p.x, p.y, w, h);
}

function showTip(i, e) {
  const tip = G.root.querySelector('#graph-tip');
  if (i < 0 || !$('#ctx').hidden) {
    tip.hidden = true;
    return;
  }
  const b = G.works[i];
  const img = tip.querySelector('img');
  const url = coverUrl(b);
  if (img.getAttribute('src') !== url) img.setAttribute('src', url);
  tip.querySelector('.graph-tip-name').textContent = stem(nameOf(b));
  tip.hidden = false;
  const area = G.root.querySelector('#graph-area').getBoundingClientRect();
  const t = tip.getBoundingClientRect();
  let x = e.clientX - area.left + 14;
  let y = e.clientY - area.top + 12;
  if (x + t.width > area.width - 4) x = e.clientX - area.left - 14 - t.width;
  if (y + t.height > area.height - 4) y = e.clientY - area.top - 12 - t.height;
  tip.style.left = Math.max(4, x) + 'px';
  tip.style.top = Math.max(4, y) + 'px';
}

function clickNode(i) {
  G.sel = i;
  graphRedraw();
  if (i < 0) return;
  hooks.showBook(G.works[i]);
}

function bindGraph(root) {
  const c = root.querySelector('#graph-canvas');
  let press = null;
  c.addEventListener('wheel', (e) => {
    e.preventDefault();
    const dy = e.deltaMode === 1 ? e.deltaY * 16 : e.deltaY;
    const p = point(e);
    graphZoom(Math.exp(-dy * (e.ctrlKey ? 0.01 : 0.002)), p.x, p.y);
  }, { passive: false });
  c.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    stopMotion();
    const p = point(e);
    press = { node: hit(p), x: p.x, y: p.y, cam: { ...G.cam }, pan: false, samples: [{ t: e.timeStamp, x: G.cam.x, y: G.cam.y }] };
    try {
      c.setPointerCapture(e.pointerId);
    } catch {
      // synthetic pointers cannot be captured; the canvas follows them all the same
    }
  });
  c.addEventListener('pointermove', (e) => {
    const p = point(e);
    if (press) {
      if (!press.pan && isPan(p.x - press.x, p.y - press.y)) {
        press.pan = true;
        c.classList.add('panning');
        showTip(-1, e);
      }
      if (press.pan) {
        G.cam = { x: press.cam.x - (p.x - press.x) / G.cam.k, y: press.cam.y - (p.y - press.y) / G.cam.k, k: G.cam.k };
        press.samples.push({ t: e.timeStamp, x: G.cam.x, y: G.cam.y });
        press.samples = keepSamples(press.samples, e.timeStamp);
        graphRedraw();
      }
      return;
    }
    const i = hit(p);
    if (i !== G.hover) {
      G.hover = i;
      graphRedraw();
    }
    showTip(i, e);
  });
  const release = (e) => {
    if (!press) return;
    const pr = press;
    press = null;
    c.classList.remove('panning');
    if (pr.pan) {
      let v = glideSpeed(pr.samples, e.timeStamp);
      if (!v) return;
      let last = performance.now();
      const step = (now) => {
        const r = glideStep(G.cam, v, now - last);
        last = now;
        G.cam = r.cam;
        v = r.v;
        graphDraw();
        G.glide = v ? requestAnimationFrame(step) : 0;
      };
      G.glide = requestAnimationFrame(step);
      return;
    }
    if (e.type === 'pointerup') clickNode(hit(point(e)));
  };
  c.addEventListener('pointerup', release);
  c.addEventListener('pointercancel', release);
  c.addEventListener('pointerleave', (e) => {
    if (press) return;
    G.hover = -1;
    showTip(-1, e);
    graphRedraw();
  });
  c.addEventListener('dblclick', (e) => {
    const i = hit(point(e));
    if (i >= 0) graphFly(G.pos[i].x, G.pos[i].y, Math.max(G.cam.k, 2.4));
  });
  c.addEventListener('contextmenu', (e) => {
    const i = hit(point(e));
    if (i < 0) return;
    G.sel = i;
    G.hover = -1;
    showTip(-1, e);
    graphRedraw();
    hooks.openTagMenu(e, G.works[i].file, false);
  });
  root.querySelector('#graph-in').addEventListener('click', () => graphZoom(1.4));
  root.querySelector('#graph-out').addEventListener('click', () => graphZoom(1 / 1.4));
  root.querySelector('#graph-fit').addEventListener('click', () => graphFit(true));
  root.querySelector('#graph-rebuild').addEventListener('click', rebuildGraph);
  const find = root.querySelector('#graph-find');
  find.addEventListener('input', () => {
    const t = find.value.trim().toLowerCase();
    G.findAt = -1;
    if (!t) G.matches = null;
    else {
      G.matches = new Set();
      G.works.forEach((b, i) => {
        if (nameOf(b).toLowerCase().includes(t)) G.matches.add(i);
      });
    }
    changed();
    graphRedraw();
  });
  find.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || !G.matches || !G.matches.size) return;
    e.preventDefault();
    const list = Array.from(G.matches).sort((a, b) => a - b);
    const next = list.find((i) => i > G.findAt);
    G.findAt = next === undefined ? list[0] : next;
    G.sel = G.findAt;
    const p = G.pos[G.findAt];
    graphFly(p.x, p.y, Math.max(G.cam.k, 1.6));
  });
}

/** Book Graph's keys (with the command key held): zoom in, out, fit. Answers whether it used one. */
export function graphKey(e) {
  if (S.view !== 'graph' || !G.root) return false;
  if (e.key === '=' || e.key === '+') graphZoom(1.4);
  else if (e.key === '-') graphZoom(1 / 1.4);
  else if (e.key === '0') graphFit(true);
  else return false;
  return true;
}

/** For the window tests and the benchmarks: what the graph holds and did. */
export function graphFacts() {
  return {
    run: G.run, nodes: G.works.length, links: G.links.length, stats: G.stats, cam: { ...G.cam }, sel: G.sel,
    selKey: G.sel >= 0 ? G.works[G.sel].file : null, matches: G.matches ? G.matches.size : 0, covers: G.covers.size,
    hires: G.hires.size, loading: G.queue.loading.size, peakLoading: G.queue.peak, layoutMs: G.layoutMs, linkMs: G.linkMs, rarityMs: G.rarityMs,
    longestSlice: G.longest, drawn: G.lastDrawn || 0, frameMs: frames.slice(), laidOut: !!G.pos,
    screenOf: (i) => {
      const { w, h } = size();
      return toScreen(G.cam, G.pos[i].x, G.pos[i].y, w, h);
    },
  };
}

export const graphNodeOf = (bookKey) => {
  const b = indexOf(S.books).byKey.get(bookKey);
  return b ? G.nodeOf.get(workKey(b, S.books)) ?? -1 : -1;
};

/** Moves the camera by graph units, as a drag does. */
export function graphPan(dx, dy) {
  G.cam = { x: G.cam.x + dx, y: G.cam.y + dy, k: G.cam.k };
  graphRedraw();
}
