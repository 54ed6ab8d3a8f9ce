// The arithmetic of the preview's pages drawn in a window: where each page sits in the column,
// which pages to draw and which to load for a scroll position, the place to keep while pages take
// their shapes, and the scroll range of a column too tall for the web view. No DOM here.
//
// Positions are in the column's own pixels: page 0 begins at 0, pages are PAGE_GAP apart. A page
// whose shape is not known yet is as tall as the first page decoded (GUESS_RATIO before that).

export const PAGE_GAP = 6;
// Height over width of a page not seen yet: the usual comic page (B5, A5) until one is decoded.
export const GUESS_RATIO = 1.42;
// No box is flatter than this (a page of a strip 20 times wider than high still gets a box of a
// twentieth of its width), so a screen holds a bounded number of boxes whatever the pages are.
export const MIN_RATIO = 0.05;
// The web view lays out no box taller than about 33.5 million pixels; a taller column (tens of
// thousands of pages in a wide panel) scrolls through a shorter range that stands for it.
export const MAX_SCROLL = 16_000_000;
// Boxes are drawn a screen above and below the view and this many pages beyond; pictures are
// asked for within half a screen of it.
export const DRAW_EXTRA = 4;

/** The column of `n` pages, none of whose shapes is known. */
export function pageLayout(n) {
  return { n, ratios: new Float64Array(n), guess: GUESS_RATIO, width: 0, tops: new Float64Array(n + 1), dirty: true };
}

export function setColumnWidth(L, width) {
  const w = Math.max(0, Number(width) || 0);
  if (w === L.width) return false;
  L.width = w;
  L.dirty = true;
  return true;
}

/** A page's shape once decoded (height over width); answers whether anything moved. */
export function setPageRatio(L, i, ratio) {
  if (!(ratio > 0) || !Number.isFinite(ratio) || !(i >= 0 && i < L.n) || L.ratios[i] === ratio) return false;
  L.ratios[i] = ratio;
  L.dirty = true;
  return true;
}

/** The shape of the pages not decoded yet. */
export function setGuessRatio(L, ratio) {
  if (!(ratio > 0) || !Number.isFinite(ratio) || L.guess === ratio) return false;
  L.guess = ratio;
  L.dirty = true;
  return true;
}

export const pageHeight = (L, i) => L.width * Math.max(MIN_RATIO, L.ratios[i] || L.guess);

function layOut(L) {
  if (!L.dirty) return;
  let y = 0;
  for (let i = 0; i < L.n; i++) {
    L.tops[i] = y;
    y += pageHeight(L, i) + PAGE_GAP;
  }
  L.tops[L.n] = L.n ? y - PAGE_GAP : 0;
  L.dirty = false;
}

export function pageTop(L, i) {
  layOut(L);
  return L.tops[Math.max(0, Math.min(L.n, i))];
}

/** The column's height. */
export function columnHeight(L) {
  layOut(L);
  return L.tops[L.n];
}

/** The first page whose bottom edge is below `y`; n when none is. */
export function firstBelow(L, y) {
  layOut(L);
  let lo = 0;
  let hi = L.n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (L.tops[mid] + pageHeight(L, mid) > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** The pages that reach into [from, to): [first, last). */
export function pagesWithin(L, from, to) {
  const first = firstBelow(L, from);
  let last = first;
  while (last < L.n && L.tops[last] < to) last++;
  return [first, last];
}

/**
 * For a view of height `h` whose top is at `y` in the column: the pages to draw (a screen above
 * and below, and DRAW_EXTRA pages beyond) and the pages to load (half a screen around it), each
 * [first, last). At least the page at the top is in both.
 */
export function pageWindow(L, y, h) {
  if (!L.n) return { draw: [0, 0], load: [0, 0] };
  const view = Math.max(1, h);
  const load = pagesWithin(L, y - view / 2, y + view * 1.5);
  const near = pagesWithin(L, y - view, y + view * 2);
  const at = Math.min(L.n - 1, firstBelow(L, y));
  const draw = [Math.max(0, Math.min(near[0], at) - DRAW_EXTRA), Math.min(L.n, Math.max(near[1], at + 1) + DRAW_EXTRA)];
  if (load[0] >= load[1]) load.splice(0, 2, at, at + 1);
  return { draw, load };
}

/**
 * Where the view's top is, as a page and how far into it (a fraction of its height, so that a
 * wider panel keeps the same place); above the first page, the pixels above it.
 */
export function anchorAt(L, y) {
  if (!L.n || y <= 0) return { i: 0, frac: 0, above: Math.min(0, y) };
  const i = Math.min(L.n - 1, firstBelow(L, y));
  const h = pageHeight(L, i);
  return { i, frac: h > 0 ? (y - pageTop(L, i)) / h : 0, above: 0 };
}

/** The view's top that keeps an anchor in its place after pages changed their heights. */
export function anchoredTop(L, a) {
  if (!L.n) return 0;
  const i = Math.min(L.n - 1, a.i);
  return pageTop(L, i) + a.frac * pageHeight(L, i) + a.above;
}

/**
 * The scroll range for a column `height` pixels tall, when the scroll box's range is that height
 * plus `extra` (the room above and below the column less the box's own height): the height of
 * the box to scroll (`size`), and how a scroll offset and a place in the column (both counted as
 * the offset the box would have if nothing were cut) map onto each other. Below `cap` both are
 * the same.
 */
export function scrollRange(height, extra, cap = MAX_SCROLL) {
  if (height <= cap) return { size: height, scale: 1, toContent: (s) => s, toScroll: (c) => c };
  const scrollMax = cap + extra;
  const contentMax = height + extra;
  if (scrollMax <= 0) return { size: cap, scale: 1, toContent: (s) => s, toScroll: (c) => c };
  const scale = contentMax / scrollMax;
  return {
    size: cap,
    scale,
    toContent: (s) => Math.max(0, Math.min(scrollMax, s)) * scale,
    toScroll: (c) => Math.max(0, Math.min(contentMax, c)) / scale,
  };
}
