// The pages of the book in the preview panel, drawn in a window: only the boxes around the view
// are in the page (a book of 20,000 pages made 20,000 boxes and held the page for seconds), each
// placed where the column's arithmetic (rules/page-window.js) puts it. Page names never reach the
// page: only indices, counts and the book's addresses.

import { el } from '../../dom.js';
import { fmtNum } from '../../format.js';
import { pageUrl } from '../../rules/paths.js';
import { decodeWidth } from '../../rules/page-size.js';
import { pageStem, pageAt } from '../../rules/preview.js';
import {
  pageLayout, setColumnWidth, setPageRatio, setGuessRatio, pageTop, pageHeight, columnHeight, pageWindow, anchorAt,
  anchoredTop, scrollRange, pagesWithin,
} from '../../rules/page-window.js';
import { takeFirstPage, firstPageReady, isKeptFirstPage, askPage, cancelPage, GONE, mark } from './pictures.js';

// The drawn pages: one book's at a time.
let V = null;
let turns = 0;

/**
 * Draws the pages of a book into the panel's page area: a counter and the column, of which the
 * boxes around the view are drawn. `names` are the page names, `kept` the stems of the pages its
 * translation left untranslated.
 */
export function showPages(area, { path, version, names, kept }) {
  releasePages();
  const n = names.length;
  const counter = el('div', 'pv-count', n ? `1 / ${fmtNum(n)}` : '0 / 0');
  const list = el('div', 'pv-list');
  area.replaceChildren(counter, list);
  if (!n) {
    list.append(el('div', 'pv-empty', 'This book has no pages.'));
    return;
  }
  const early = takeFirstPage(pageUrl(path, 0, version));
  const v = {
    area, list, counter, n, path, version, names, kept,
    L: pageLayout(n),
    boxes: new Map(),
    // the first page's image, already on its way, for the first page's box
    early,
    firstShape: false,
    // A first page already decoded (a book shown again): the frame after the click has only the
    // boxes on screen, that page's with its picture, and asks for nothing; the pages around them
    // and their pictures follow once it is drawn.
    held: firstPageReady(early),
    // the place to keep: at first the top, above the first page by the area's padding
    anchor: { i: 0, frac: 0, above: -list.offsetTop },
    // the offset the panel scrolled to itself: its scroll event does not move the anchor
    own: -1,
    range: null,
    counterRaf: 0,
    padBottom: parseFloat(getComputedStyle(area).paddingBottom) || 0,
  };
  V = v;
  v.onScroll = () => {
    if (V !== v) return;
    if (area.scrollTop !== v.own) v.anchor = anchorAt(v.L, viewTop(v));
    v.own = -1;
    paint(v);
    recount(v);
  };
  area.addEventListener('scroll', v.onScroll, { passive: true });
  v.observer = new ResizeObserver(() => V === v && place(v));
  v.observer.observe(area);
  if (v.held) {
    // its shape is known: the column is laid out once, at it
    const { naturalWidth: w, naturalHeight: h } = early.img;
    setPageRatio(v.L, 0, h / w);
    setGuessRatio(v.L, h / w);
    v.firstShape = true;
    afterShown(() => {
      if (V !== v || !v.held) return;
      v.held = false;
      paint(v);
    });
  }
  place(v);
}

// Runs `fn` once the frame being made now is on screen. The compositor draws a change made while
// it draws a frame before it lets the next frame begin, so the first frame's own changes wait for
// the frame after it.
function afterShown(fn) {
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(fn, 0)));
}

/** Lets the drawn pages go: their pictures, their decodes, their listeners. */
export function releasePages() {
  const v = V;
  V = null;
  if (!v) return;
  v.observer.disconnect();
  v.area.removeEventListener('scroll', v.onScroll);
  if (v.counterRaf) cancelAnimationFrame(v.counterRaf);
  for (const box of v.boxes.values()) forget(box);
  if (v.early && !isKeptFirstPage(v.early.img)) v.early.img.removeAttribute('src');
}

// A box gone from the window: its decode stopped, its picture let go (a kept first page keeps
// its picture, to be shown again at once).
function forget(box) {
  const img = box.firstElementChild;
  if (box.dataset.asked) {
    delete box.dataset.asked;
    cancelPage(img.dataset.src);
  }
  const src = img.getAttribute('src');
  if (!src || isKeptFirstPage(img)) return;
  img.onload = null;
  img.removeAttribute('src');
  if (src.startsWith('blob:')) URL.revokeObjectURL(src);
}

// Where the list begins in the page area's scrolled content, and the area's top in the column.
const listTop = (v) => v.list.offsetTop;
const viewTop = (v) => v.range.toContent(v.area.scrollTop) - listTop(v);

// Lays the column out for the area's size and the shapes known, keeps the page at the top where
// it was, and draws the window.
function place(v) {
  setColumnWidth(v.L, v.list.clientWidth);
  const extra = listTop(v) + v.padBottom - v.area.clientHeight;
  v.range = scrollRange(columnHeight(v.L), extra);
  v.list.style.height = `${v.range.size}px`;
  const want = v.range.toScroll(anchoredTop(v.L, v.anchor) + listTop(v));
  if (Math.abs(v.area.scrollTop - want) >= 0.5) {
    v.area.scrollTop = want;
    v.own = v.area.scrollTop;
  }
  paint(v);
}

function makeBox(v, i) {
  const box = el('div', 'pv-page');
  box.dataset.i = String(i);
  const url = pageUrl(v.path, i, v.version);
  let img;
  if (i === 0 && v.early && v.early.url === url) {
    img = v.early.img;
    img.dataset.early = '1';
    v.firstReady = v.early.ready;
    v.firstWidth = v.early.width;
    v.early = null;
  } else img = el('img');
  img.alt = `Page ${i + 1}`;
  img.draggable = false;
  img.dataset.src = url;
  box.append(img, el('span', 'pv-num', String(i + 1)));
  if (v.kept.has(pageStem(v.names[i]))) {
    box.classList.add('kept');
    box.append(el('span', 'pv-kept', 'Not translated'));
  }
  return box;
}

// Draws the boxes of the window around the view and no others, each at its place, and asks for
// the pictures near the view, nearest the top first (the page the reader is on arrives first).
function paint(v) {
  if (!v.area.isConnected) return;
  const y = viewTop(v);
  let { draw, load } = pageWindow(v.L, y, v.area.clientHeight);
  if (v.held) {
    draw = pagesWithin(v.L, y, y + v.area.clientHeight);
    load = [draw[0], Math.min(draw[1], 1)];
  }
  for (const [i, box] of v.boxes) {
    if (i >= draw[0] && i < draw[1]) continue;
    forget(box);
    box.remove();
    v.boxes.delete(i);
  }
  // In a cut scroll range the column moves under the boxes: they are placed where the view is.
  const shift = v.area.scrollTop - v.range.toContent(v.area.scrollTop);
  let before = null;
  for (let i = draw[1] - 1; i >= draw[0]; i--) {
    let box = v.boxes.get(i);
    if (!box) {
      box = makeBox(v, i);
      v.boxes.set(i, box);
      v.list.insertBefore(box, before);
    }
    before = box;
    const top = `${pageTop(v.L, i) + shift}px`;
    const height = `${pageHeight(v.L, i)}px`;
    if (box.style.top !== top) box.style.top = top;
    if (box.style.height !== height) box.style.height = height;
  }
  for (let i = draw[0]; i < draw[1]; i++) if (i < load[0] || i >= load[1]) unload(v.boxes.get(i));
  const at = Math.max(load[0], Math.min(load[1] - 1, currentIn(v, y)));
  for (let i = at; i < load[1]; i++) load1(v, v.boxes.get(i));
  for (let i = at - 1; i >= load[0]; i--) load1(v, v.boxes.get(i));
}

// The page whose bottom edge is below the view's top + 40 px (the first page when none).
function currentIn(v, y) {
  return pageAt(v.n, (i) => pageTop(v.L, i) + pageHeight(v.L, i), y);
}

function recount(v) {
  if (v.counterRaf) return;
  v.counterRaf = requestAnimationFrame(() => {
    v.counterRaf = 0;
    if (V === v) v.counter.textContent = `${fmtNum(currentIn(v, viewTop(v)) + 1)} / ${fmtNum(v.n)}`;
  });
}

// Each page comes at the width it is shown at (the first page already in its image, when it was
// asked for at least as wide).
function load1(v, box) {
  const img = box.firstElementChild;
  const w = decodeWidth(v.list.clientWidth, window.devicePixelRatio);
  // Asked for already, at this width or wider (or as wide as the page itself): nothing to do;
  // a page drawn narrower than the panel is now is asked for again.
  if (box.dataset.asked && Number(box.dataset.asked) >= Math.min(w, Number(img.dataset.natural) || Infinity)) return;
  box.dataset.asked = String(w);
  // Which asking this is: a first page let go and asked for again must not be finished by its
  // own image's late answer.
  const turn = String(++turns);
  box.dataset.turn = turn;
  const still = () => V === v && box.dataset.asked && box.dataset.turn === turn && box.isConnected;
  let early = null;
  if (img.dataset.early) {
    // (one asked for narrower than the column came to be is asked for again)
    if (v.firstWidth >= w) early = v.firstReady;
    v.firstReady = null;
    delete img.dataset.early;
  }
  (early || askPage(img.dataset.src, w))
    .then((r) => {
      if (!still()) return r.url && URL.revokeObjectURL(r.url);
      const old = img.getAttribute('src');
      if (r.url) {
        img.onload = () => {
          mark('loaded');
          if (old && old.startsWith('blob:')) URL.revokeObjectURL(old);
          img.classList.add('loaded');
        };
        img.onerror = () => box.classList.add('broken');
      }
      img.dataset.natural = r.natural ? String(r.natural) : '';
      // The box takes the page's shape before the picture arrives, the pages not decoded yet
      // take the first decoded page's, and the page at the top stays there, in this same task:
      // nothing jumps on screen.
      const i = Number(box.dataset.i);
      let moved = setPageRatio(v.L, i, r.height / r.width);
      if (!v.firstShape) {
        v.firstShape = true;
        moved = setGuessRatio(v.L, r.height / r.width) || moved;
      }
      box.classList.add('sized');
      if (moved) place(v);
      recount(v);
      mark('src');
      if (r.url) img.src = r.url;
      else {
        mark('loaded');
        img.classList.add('loaded');
      }
    })
    .catch((e) => {
      if (e !== GONE && still()) box.classList.add('broken');
    });
}

function unload(box) {
  if (!box.dataset.asked) return;
  const img = box.firstElementChild;
  delete box.dataset.asked;
  cancelPage(img.dataset.src);
  const src = img.getAttribute('src');
  if (!src) return;
  // (a page that had its shape keeps it, so the pages under it stay where they are)
  img.onload = null;
  img.classList.remove('loaded');
  img.removeAttribute('src');
  if (src.startsWith('blob:')) URL.revokeObjectURL(src);
}

/** The page at the top of the page area (the first page when none is drawn). */
export function currentPage() {
  const v = V;
  if (!v || !v.area.isConnected) return 0;
  return currentIn(v, viewTop(v));
}

/** Scrolls page i to the top and keeps it there while the pages take their shapes; its box. */
export function scrollToPage(i) {
  const v = V;
  if (!v || !v.area.isConnected || !(i >= 0 && i < v.n)) return null;
  // (6 px of the area's padding show above it, as above the first page)
  v.anchor = anchorAt(v.L, pageTop(v.L, i) - 6);
  v.own = -1;
  place(v);
  recount(v);
  return v.boxes.get(i) || null;
}

/** How many page boxes are drawn, and the pages they are (for checks from outside). */
export function drawnPages() {
  return V ? [...V.boxes.keys()].sort((a, b) => a - b) : [];
}
