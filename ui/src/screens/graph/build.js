// Building Book Graph: linking every work to its best related works in slices that give the
// page its thread back, the layout in a worker made from its own source text, and the nodes
// growing into place.

import { S } from '../../state.js';
import { fmtNum } from '../../format.js';
import { measure } from '../../timing.js';
import { indexOf, workKey } from '../../rules/model.js';
import { nameOf, nameParts } from '../../rules/book-name.js';
import { relatedTo, dropRarity, prepareRarity } from '../../rules/related.js';
import { graphLayoutSource } from '../../rules/graph-layout.js';
import { fitCamera, middleOut, ease } from '../../rules/graph-camera.js';
import { nextTask } from '../common/tasks.js';
import { hooks } from './hooks.js';
import { G, changed } from './state.js';
import { graphDraw } from './draw.js';
import { pumpCovers } from './covers.js';
import { graphFocus } from './camera.js';

export const signature = () => S.books.map((b) => b.file).join('\n');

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
  busy(`Linking books… ${fmtNum(0)} of ${fmtNum(n)}`, 0);
  // The rarity data comes in slices of its own, timed like the linking's.
  let slice = performance.now();
  await prepareRarity(books, async () => {
    measure('graph.slice', slice);
    await pause();
    slice = performance.now();
  });
  measure('graph.rarity', t0);
  if (run !== G.run) return;
  slice = performance.now();
  for (let i = 0; i < n; i++) {
    // Every 60 works (or sooner when a slice runs long) the page gets its thread back.
    if (i % 60 === 0 || performance.now() - slice > SLICE_MS) {
      if (i % 60 === 0) busy(`Linking books… ${fmtNum(i)} of ${fmtNum(n)}`, (0.85 * i) / Math.max(1, n));
      measure('graph.slice', slice);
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
  measure('graph.slice', slice);
  measure('graph.links', t0);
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
  measure('graph.layout', performance.now() - reply.ms);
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
