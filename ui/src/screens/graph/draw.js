// Book Graph's drawing: the links, the covers and names of the nodes in sight, and the focused
// node's links above them, on the canvas. Small covers come from a layer drawn once per zoom.

import { S } from '../../state.js';
import { measure } from '../../timing.js';
import { GW, GH, coverCrop, shortName, layerPlace, layerMargins } from '../../rules/graph-camera.js';
import { G } from './state.js';
import { coverBitmap, hiresCover, pumpCovers, arrivals } from './covers.js';

let colours = null;
/** The colours are read again at the next draw (the theme changed). */
export const forgetPalette = () => {
  colours = null;
};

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

// The links and covers drawn once for a zoom and reused while the view only pans; covers that
// arrive meanwhile are painted into it. `G.version` counts changes that call for a new one.
let layer = null;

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
// `inView` is where a cover drawn large gets its full thumbnail (a neighbour far off screen doesn't).
function drawFocus(g, sx, sy, k, dpr, pal, inView) {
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
    for (const o of G.adj[focus]) drawNode(g, o, sx(G.pos[o].x), sy(G.pos[o].y), cw, dpr, pal, inView);
    drawNode(g, focus, sx(p.x), sy(p.y), cw, dpr, pal, inView);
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
  G.hires.beginFrame();
  const pal = palette();
  const cam = G.cam;
  const k = cam.k;
  const sx = (x) => (x - cam.x) * k + w / 2;
  const sy = (y) => (y - cam.y) * k + h / 2;
  // Large covers (full thumbnails, names) are few on screen and drawn directly; smaller ones come
  // from the layer, drawn again only for another zoom, a change, or a pan past its margin.
  const large = Math.max(5, GW * k) * dpr > GW * 2 * 1.3;
  // Full thumbnails only for covers at least partly in view; those in the margin drawn small.
  const cw = Math.max(5, GW * k);
  const ch = (cw * GH) / GW;
  const inView = { x0: -cw / 2, y0: -ch / 2, x1: w + cw / 2, y1: h + ch / 2 };
  let drawn;
  if (large) {
    layer = null;
    drawn = drawScene(g, cam.x, cam.y, k, w / 2, h / 2, { x0: 0, y0: 0, x1: w, y1: h, hires: inView }, dpr, pal);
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
      const shown = drawScene(lg, cam.x, cam.y, k, lw / 2, lh / 2, { x0: 0, y0: 0, x1: lw, y1: lh, hires: null }, dpr, pal);
      layer = { canvas, k, w, h, dpr, x: cam.x, y: cam.y, mx, my, version: G.version, drawn: shown };
      at = layerPlace(layer, cam, w, h, dpr);
    }
    // Only the part in view is copied (the corner lies within the margins, so at or left of 0).
    g.drawImage(layer.canvas, -at.x * dpr, -at.y * dpr, w * dpr, h * dpr, 0, 0, w, h);
    drawn = layer.drawn;
  }
  drawFocus(g, sx, sy, k, dpr, pal, inView);
  // How many covers the frame shows, for the benchmarks beside its time.
  measure('graph.frame', t0, performance.now(), { drawn });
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

arrivals.small = (wk) => {
  paintIntoLayer(wk);
  graphRedraw();
};
arrivals.large = () => graphRedraw();
