// Books out of the window and files into it. Out: a press on a book's cover starts drawing the
// drag picture (a file icon with the cover over the name), and 4 px of movement hands the
// book's file to the shell's drag. In: the shell reports files dragged over the window (the
// page itself never sees their paths); .cbz files get the drop overlay and are imported.

import { S } from '../state.js';
import { invoke, bridge } from '../bridge.js';
import { $, el, toast } from '../dom.js';
import { wrapLines, nameTail, typeBadge, pngAt144dpi, cbzPaths, dropNote, importToast } from '../rules/drag.js';
import { nameOf } from '../rules/book-name.js';

// What drags in and out ask of the rest of the page, filled in by main.js; sealed, so a hook not
// declared here throws at start.
export const hooks = Object.seal({
  /** A book's file path on disk, and its cover's address. */
  pathOf: () => '',
  coverUrl: () => '',
  /** The book of a key, or null. */
  bookOf: () => null,
  /** Reads the library again after an import. */
  refreshLibrary: async () => {},
  /** Whether the library (not the welcome or the splash) is shown, so drops are taken. */
  libraryShown: () => false,
});

let draggingOut = false;
let dropPaths = [];

// ---- the drag picture ---------------------------------------------------------------------

const W = 160;
const CH = 64;
const CW = Math.round((64 * 5) / 7);
const FONT = '600 11px -apple-system, system-ui';
const LINE = 14;
const PAD_X = 5;
const PAD_Y = 2;

function loadCover(url) {
  return new Promise((resolve) => {
    if (!url) return resolve(null);
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = url;
  });
}

function roundRect(c, x, y, w, h, r) {
  c.beginPath();
  c.moveTo(x + r, y);
  c.arcTo(x + w, y, x + w, y + h, r);
  c.arcTo(x + w, y + h, x, y + h, r);
  c.arcTo(x, y + h, x, y, r);
  c.arcTo(x, y, x + w, y, r);
  c.closePath();
}

/** The drag picture of a book as a PNG data URL marked 144 dpi. */
export async function dragImage(book) {
  const name = nameOf(book).split('/').pop();
  const cover = await loadCover(hooks.coverUrl(book));
  const measureCanvas = document.createElement('canvas').getContext('2d');
  measureCanvas.font = FONT;
  const lines = wrapLines((t) => measureCanvas.measureText(t).width, name, W - 2 * PAD_X, 4, nameTail(name));
  const H = CH + 4 + 5 + LINE * lines.length + 2 * PAD_Y;
  const canvas = document.createElement('canvas');
  canvas.width = W * 2;
  canvas.height = H * 2;
  const c = canvas.getContext('2d');
  c.scale(2, 2);

  const left = Math.round((W - CW) / 2);
  const top = 1;
  const F = 12;
  const R = left + CW;
  const outline = () => {
    c.beginPath();
    c.moveTo(left, top);
    c.lineTo(R - F, top);
    c.lineTo(R, top + F);
    c.lineTo(R, top + CH);
    c.lineTo(left, top + CH);
    c.closePath();
  };
  c.save();
  c.shadowColor = 'rgba(0,0,0,.3)';
  c.shadowBlur = 4;
  c.shadowOffsetY = 1;
  outline();
  c.fillStyle = '#888';
  c.fill();
  c.restore();
  if (cover && cover.naturalWidth && cover.naturalHeight) {
    c.save();
    outline();
    c.clip();
    // Scaled to cover the icon, aligned right: a wide first page shows its right half, the front.
    const k = Math.max(CW / cover.naturalWidth, CH / cover.naturalHeight);
    const w = cover.naturalWidth * k;
    const h = cover.naturalHeight * k;
    c.drawImage(cover, R - w, top + (CH - h) / 2, w, h);
    c.restore();
  }
  outline();
  c.strokeStyle = 'rgba(0,0,0,.35)';
  c.lineWidth = 0.5;
  c.stroke();

  // The folded corner.
  const fold = () => {
    c.beginPath();
    c.moveTo(R - F, top);
    c.lineTo(R - F, top + F - 1.5);
    c.quadraticCurveTo(R - F, top + F, R - F + 1.5, top + F);
    c.lineTo(R, top + F);
    c.closePath();
  };
  c.save();
  c.shadowColor = 'rgba(0,0,0,.35)';
  c.shadowBlur = 2;
  c.shadowOffsetX = -0.5;
  c.shadowOffsetY = 1;
  const g = c.createLinearGradient(R, top, R - F, top + F);
  g.addColorStop(0.5, '#d6d3cc');
  g.addColorStop(1, '#f7f5f0');
  fold();
  c.fillStyle = g;
  c.fill();
  c.restore();
  fold();
  c.strokeStyle = 'rgba(0,0,0,.35)';
  c.lineWidth = 0.5;
  c.stroke();

  // The type badge.
  c.font = '700 8px -apple-system, system-ui';
  const badge = typeBadge(name);
  const bw = Math.ceil(c.measureText(badge).width) + 6;
  const bx = R - bw + 3;
  const by = top + F + 3;
  roundRect(c, bx, by, bw, 11, 2.5);
  c.fillStyle = 'rgba(0,0,0,.75)';
  c.fill();
  c.strokeStyle = 'rgba(255,255,255,.6)';
  c.lineWidth = 0.5;
  c.stroke();
  c.fillStyle = '#fff';
  c.textAlign = 'center';
  c.textBaseline = 'middle';
  c.fillText(badge, bx + bw / 2, by + 6);

  // The name in a pill of the accent colour.
  c.font = FONT;
  const widest = Math.max(0, ...lines.map((l) => c.measureText(l).width));
  const pw = Math.ceil(widest) + 2 * PAD_X;
  const ph = LINE * lines.length + 2 * PAD_Y;
  const px = (W - pw) / 2;
  const py = CH + 5;
  roundRect(c, px, py, pw, ph, 4);
  c.fillStyle = getComputedStyle(document.documentElement).getPropertyValue('--accent').trim() || '#007aff';
  c.fill();
  c.fillStyle = '#fff';
  c.textAlign = 'center';
  c.textBaseline = 'top';
  lines.forEach((l, i) => c.fillText(l, W / 2, py + PAD_Y + 1.5 + LINE * i));
  return pngAt144dpi(canvas.toDataURL('image/png'));
}

// ---- a book dragged out -----------------------------------------------------------------------

/** Bound to a press on a book's cover: after 4 px of movement the book's file is dragged out. */
export function dragBookOut(e, book) {
  if (e.button !== 0) return;
  const x0 = e.clientX;
  const y0 = e.clientY;
  const picture = dragImage(book).catch(() => '');
  let released = false;
  const move = async (m) => {
    if (Math.hypot(m.clientX - x0, m.clientY - y0) < 4) return;
    off();
    draggingOut = true;
    try {
      const icon = await picture;
      // Let go while the picture was being drawn: no drag.
      if (released) {
        draggingOut = false;
        return;
      }
      await bridge().drag.startDrag({ item: [hooks.pathOf(book)], icon }, () => {
        draggingOut = false;
      });
    } catch (err) {
      draggingOut = false;
      S.dragError = String(err);
    }
  };
  const off = () => {
    window.removeEventListener('mousemove', move, true);
    window.removeEventListener('mouseup', up, true);
  };
  const up = () => {
    released = true;
    off();
  };
  window.addEventListener('mousemove', move, true);
  window.addEventListener('mouseup', up, true);
}

// ---- files dropped in ---------------------------------------------------------------------------

function overlay() {
  const z = $('#drop-zone');
  return z;
}

function hideOverlay() {
  const z = overlay();
  if (z) {
    z.hidden = true;
    z.replaceChildren();
  }
}

function showOverlay(paths) {
  const z = overlay();
  const m = $('#main');
  if (!z || !m) return;
  const r = m.getBoundingClientRect();
  Object.assign(z.style, { left: r.left + 8 + 'px', top: r.top + 8 + 'px', width: Math.max(0, r.width - 16) + 'px', height: Math.max(0, r.height - 16) + 'px' });
  const box = el('div', 'drop-box');
  box.append(el('div', 'drop-title', 'Add to Library'), el('div', 'drop-note', dropNote(paths)));
  z.replaceChildren(box);
  z.hidden = false;
}

async function onDrop(ev) {
  if (!ev || typeof ev !== 'object') return;
  if (ev.type === 'enter') {
    const paths = cbzPaths(ev.paths);
    if (draggingOut || !paths.length || !hooks.libraryShown() || S.sheet) {
      dropPaths = [];
      hideOverlay();
      return;
    }
    dropPaths = paths;
    showOverlay(paths);
  } else if (ev.type === 'leave') {
    dropPaths = [];
    hideOverlay();
  } else if (ev.type === 'drop') {
    hideOverlay();
    const paths = dropPaths;
    dropPaths = [];
    if (!paths.length) return;
    try {
      const r = await invoke('import_books', { workspace: S.cfg.workspacePath, paths });
      await hooks.refreshLibrary();
      const t = importToast(r);
      if (t) toast(t);
    } catch (e) {
      toast(`Couldn't add the books: ${e}`);
    }
  }
}

export function initDrag() {
  // The floating card's cover is the handle; it names its book by data-key.
  document.addEventListener('mousedown', (e) => {
    const cover = e.target instanceof Element && e.target.closest('#card-cover');
    const book = cover && hooks.bookOf(cover.dataset.key);
    if (book) dragBookOut(e, book);
  });
  try {
    bridge().window.onDragDropEvent(onDrop);
  } catch {
    // no shell: nothing is dropped
  }
}
