// Book Graph's pointer and keys: hover and its card, clicks, drags that pan and glide, the
// wheel's zoom, the menu, the zoom buttons and the find field.

import { S } from '../../state.js';
import { $ } from '../../dom.js';
import { nameOf, stem } from '../../rules/book-name.js';
import { hitTest, isPan, keepSamples, glideSpeed, glideStep, toScreen } from '../../rules/graph-camera.js';
import { coverUrl } from '../common/books.js';
import { hooks } from './hooks.js';
import { G, changed, size } from './state.js';
import { graphDraw, graphRedraw } from './draw.js';
import { stopMotion, graphFly, graphFit, graphZoom } from './camera.js';
import { rebuildGraph } from './build.js';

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

// The selected node from the keyboard: Return (⌘/Ctrl+Return in the find field, where Return
// goes to the next match) shows it, the menu key or Shift+F10 opens its menu at the node.
function selectedNodeKey(e, inFind) {
  if (G.sel < 0 || !G.works || !G.works[G.sel]) return false;
  const menu = e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey);
  const open = e.key === 'Enter' && (!inFind || e.metaKey || e.ctrlKey);
  if (!menu && !open) return false;
  e.preventDefault();
  e.stopPropagation();
  if (open) {
    clickNode(G.sel);
    return true;
  }
  const r = G.canvas.getBoundingClientRect();
  const { w, h } = size();
  const p = toScreen(G.cam, G.pos[G.sel].x, G.pos[G.sel].y, w, h);
  const x = Math.min(Math.max(r.left + p.x, r.left), r.right - 4);
  const y = Math.min(Math.max(r.top + p.y, r.top), r.bottom - 4);
  hooks.openTagMenu({ preventDefault() {}, clientX: x, clientY: y }, G.works[G.sel].file, false);
  return true;
}

export function bindGraph(root) {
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
  c.addEventListener('keydown', (e) => selectedNodeKey(e, false));
  find.addEventListener('keydown', (e) => {
    if (selectedNodeKey(e, true)) return;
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
