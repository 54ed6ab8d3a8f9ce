// Where the preview's page pictures come from: the cbz scheme, which makes each page at the width
// it is shown at (`&w=`) on a thread of the native side. The first page of a book goes straight
// into an image element; every other page is fetched, nearest the reader first.

import { el } from '../../dom.js';
import { mark as timingMark } from '../../timing.js';
import { keptOver, sizeHeader, wholeWidth } from '../../rules/page-size.js';
import { sizedPageUrl } from '../../rules/paths.js';

// ---- the first page ------------------------------------------------------------------------

// The first page is what the reader waits for after a click. Fetched, it would wait for the page's
// thread (busy drawing the card and the page list then) to take the bytes and hand them on as a
// new picture. An image element given its address asks at once and the web view decodes it off
// the page's thread. It is asked for at the width the panel is expected to show it at, before the
// panel is laid out: a box laid out wider asks for it again.
let first = null;

// The first pages of the last few books shown stay decoded in their images, so that showing one
// of them again puts its picture up in the next frame instead of fetching and decoding it anew.
// Each holds its decoded picture (a page at the panel's width, a few MiB of pixels at most): a
// few books, and at most 64 MiB of pixels in all.
const KEEP_FIRST = 4;
const KEEP_PIXELS = 16_000_000;
const kept = new Map(); // address -> entry, the least recently shown first

function keep(e) {
  kept.delete(e.url);
  e.pixels = e.img.naturalWidth * e.img.naturalHeight || 0;
  kept.set(e.url, e);
  const sizes = [...kept.values()].map((k) => k.pixels);
  for (const [url, old] of [...kept.entries()].slice(0, keptOver(sizes, KEEP_FIRST, KEEP_PIXELS))) {
    kept.delete(url);
    // one still on screen is let go by its panel
    if (!old.img.isConnected && old !== first) old.img.removeAttribute('src');
  }
}

/**
 * A first page taken for a box that already holds its decoded picture (a book shown again, or a
 * page that came before the page names): its box can be drawn with it in this very frame.
 */
export function firstPageReady(e) {
  return !!e && kept.get(e.url) === e && e.img.getAttribute('src') === e.src && e.img.complete && e.img.naturalWidth > 0;
}

/** Whether the panel is to leave this image's picture alone when it lets its pages go. */
export function isKeptFirstPage(img) {
  for (const e of kept.values()) if (e.img === img) return img.getAttribute('src') === e.src;
  return false;
}

// Whether a first page asked for at one width does for a box asking for `width`: asked at least
// as wide, or come narrower than asked (the whole page).
const wideEnough = (e, width) => e.width >= width || (e.img.complete && wholeWidth(e.img.naturalWidth, e.width) > 0);

// A kept first page that still holds its picture (a page scrolled out of view lets its picture
// go, and one asked for again comes fetched), wide enough, and in no box now.
function keptFirstPage(url, width) {
  const e = kept.get(url);
  if (!e || e.img.isConnected || e.img.getAttribute('src') !== e.src || !e.img.complete || !e.img.naturalWidth) return null;
  return wideEnough(e, width) ? e : null;
}

/**
 * Starts loading the first page of a book (once) at `width` device pixels, before the page names
 * or its box exist.
 */
export function startFirstPage(url, width) {
  if (first && first.url === url && wideEnough(first, width)) return;
  dropFirstPage();
  const again = keptFirstPage(url, width);
  if (again) {
    keep(again);
    mark('fetch');
    first = again;
    return;
  }
  const img = el('img');
  img.decoding = 'async';
  img.draggable = false;
  // (`url` is the page's address, `src` the one asked for at the width)
  const e = { url, width, src: sizedPageUrl(url, width), img, ready: null };
  e.ready = new Promise((resolve, reject) => {
    img.onload = resolve;
    img.onerror = () => reject(new Error('the page could not be shown'));
  })
    .then(() => {
      mark('bytes');
      // decoded before it is shown, so that its first frame has the picture in it
      return img.decode().catch(() => {});
    })
    .then(() => {
      mark('decoded');
      keep(e);
      return { width: img.naturalWidth, height: img.naturalHeight, natural: wholeWidth(img.naturalWidth, width) };
    });
  e.ready.catch(() => {});
  mark('fetch');
  img.src = e.src;
  first = e;
}

/** The first page's image and its promise, for the box of `url`; once. */
export function takeFirstPage(url) {
  const e = first;
  if (!e || e.url !== url) return null;
  first = null;
  return e;
}

/** Stops a first page no box took over. */
export function dropFirstPage() {
  if (first && kept.get(first.url) !== first) first.img.removeAttribute('src');
  first = null;
}

// ---- getting ready ---------------------------------------------------------------------------

// The native side loads its image library the first time a page is asked for at a width, which
// took the first page of the first book shown 60-90 ms longer: it is asked to once the panel is
// first shown, while it still shows no book.
let prepared = false;

export function preparePages() {
  if (prepared) return;
  prepared = true;
  fetch('cbz://localhost/?prepare').catch(() => {});
}

// ---- the other pages -------------------------------------------------------------------------

// Two at a time: the page asked for first comes first, and a page scrolled away before its turn
// is never asked for. The answer's headers give the picture's size and the page's own, so its box
// takes its shape before the picture is decoded.
export const GONE = new Error('no longer shown');
const AT_ONCE = 2;
const queue = [];
const running = new Set();

/**
 * A page at `width` device pixels: { url (a blob: address, to revoke), width, height, natural (the
 * page's own width) }. Every one asked for is marked "preview.decode.asked" and, once answered or
 * failed, "preview.decode.settled": the ones asked and not settled are queued or on their way.
 */
export function askPage(url, width) {
  timingMark('preview.decode.asked');
  return new Promise((resolve, reject) => {
    queue.push({ url, width, resolve, reject, gone: false, abort: null });
    pump();
  }).finally(() => timingMark('preview.decode.settled'));
}

export function cancelPage(url) {
  for (let i = queue.length - 1; i >= 0; i--) {
    if (queue[i].url === url) queue.splice(i, 1)[0].reject(GONE);
  }
  for (const job of running) {
    if (job.url !== url) continue;
    job.gone = true;
    job.abort.abort();
  }
}

function pump() {
  while (running.size < AT_ONCE && queue.length) {
    const job = queue.shift();
    running.add(job);
    job.abort = new AbortController();
    mark('fetch');
    fetch(sizedPageUrl(job.url, job.width), { signal: job.abort.signal })
      .then(async (res) => {
        if (!res.ok) throw new Error(`status ${res.status}`);
        const size = sizeHeader(res.headers.get('X-Picture-Size'));
        if (!size) throw new Error('the page came without its size');
        const page = sizeHeader(res.headers.get('X-Page-Size'));
        const blob = await res.blob();
        mark('bytes');
        if (job.gone) throw GONE;
        return { url: URL.createObjectURL(blob), width: size[0], height: size[1], natural: page ? page[0] : 0 };
      })
      .then(job.resolve, (err) => job.reject(job.gone ? GONE : err))
      .finally(() => {
        running.delete(job);
        pump();
      });
  }
}

// ---- for the benchmarks ------------------------------------------------------------------------

// The moments of the last book asked for, as marks "preview.{what}" of the page's timeline (each
// the first of its kind since the book was asked for, "preview.asked"): the panel drawn, its page
// names, and its first page's fetch, bytes, decoded copy, picture set and picture loaded.
let seen = null;

export function startTimeline() {
  seen = new Set();
  timingMark('preview.asked');
}

export const mark = (what) => {
  if (!seen || seen.has(what)) return;
  seen.add(what);
  timingMark('preview.' + what);
};
