// Where the preview's page pictures come from: the first page of a book straight from its own
// address, every other page from two decoder workers that shrink it to the width it is shown at.

import { el } from '../../dom.js';
import { mark as timingMark, measure } from '../../timing.js';
import { pageDecoderSource, keptOver } from '../../rules/page-decoder.js';

// ---- the first page ------------------------------------------------------------------------

// The first page is what the reader waits for after a click. Through a worker it waited for the
// bytes to reach the page's thread (busy drawing the card and the page list then), for the
// worker's decode and shrink, and for the shrunk copy to come back as a new picture. An image
// element given the page's own address fetches it at once and the web view decodes it off the
// page's thread; one full-size page is a few megabytes, and the pages after it come shrunk.
let first = null;

// The first pages of the last few books shown stay decoded in their images, so that showing one
// of them again puts its picture up in the next frame instead of fetching and decoding it anew.
// Each holds its whole decoded picture (a scan is some 8 MiB of pixels): a few books, and at
// most 64 MiB of pixels in all.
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
  return !!e && kept.get(e.url) === e && e.img.getAttribute('src') === e.url && e.img.complete && e.img.naturalWidth > 0;
}

/** Whether the panel is to leave this image's picture alone when it lets its pages go. */
export function isKeptFirstPage(img) {
  for (const e of kept.values()) if (e.img === img) return img.getAttribute('src') === e.url;
  return false;
}

// A kept first page that still holds its whole picture (a page scrolled out of view lets its
// picture go, and one decoded again comes through a worker) and is in no box now.
function keptFirstPage(url) {
  const e = kept.get(url);
  if (!e || e.img.isConnected || e.img.getAttribute('src') !== url || !e.img.complete || !e.img.naturalWidth) return null;
  return e;
}

/** Starts loading the first page of a book (once), before the page names or its box exist. */
export function startFirstPage(url) {
  if (first && first.url === url) return;
  dropFirstPage();
  const again = keptFirstPage(url);
  if (again) {
    keep(again);
    mark('fetch');
    first = again;
    return;
  }
  const img = el('img');
  img.decoding = 'async';
  img.draggable = false;
  const e = { url, img, ready: null };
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
      return { width: img.naturalWidth, height: img.naturalHeight, natural: [img.naturalWidth, img.naturalHeight] };
    });
  e.ready.catch(() => {});
  mark('fetch');
  img.src = url;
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

// ---- the decoder workers --------------------------------------------------------------------

// Two workers, one page each at a time: the page asked for first is decoded first, and a page
// scrolled away before its turn is never fetched. The bytes are fetched here (a fetch does not
// hold the thread) and handed over.
export const GONE = new Error('no longer shown');
const decoders = [];
const queue = [];
const running = new Map();

// Every decode asked for is marked "preview.decode.asked" and, once answered, taken back or
// failed, "preview.decode.settled": the ones asked and not settled are queued or running.
export function decodePage(url, width) {
  timingMark('preview.decode.asked');
  return new Promise((resolve, reject) => {
    queue.push({ url, width, resolve, reject });
    pump();
  }).finally(() => timingMark('preview.decode.settled'));
}

export function cancelPage(url) {
  for (let i = queue.length - 1; i >= 0; i--) {
    if (queue[i].url === url) queue.splice(i, 1)[0].reject(GONE);
  }
  for (const job of running.values()) if (job.url === url) job.gone = true;
}

let jobIds = 0;

/** The two decoders, started (and warmed up) once, when the panel is first shown. */
export function startDecoders() {
  if (decoders.length) return;
  const src = URL.createObjectURL(new Blob([pageDecoderSource()], { type: 'text/javascript' }));
  for (let i = 0; i < 2; i++) {
    const w = new Worker(src);
    w.busy = false;
    w.onmessage = (e) => finished(w, e.data);
    w.postMessage({ warm: true });
    decoders.push(w);
  }
}

function pump() {
  startDecoders();
  for (const w of decoders) {
    if (w.busy || !queue.length) continue;
    const job = queue.shift();
    job.id = ++jobIds;
    w.busy = true;
    running.set(job.id, job);
    mark('fetch');
    fetch(job.url)
      .then((res) => {
        if (!res.ok) throw new Error(`status ${res.status}`);
        return res.blob();
      })
      .then((blob) => {
        mark('bytes');
        if (job.gone) throw GONE;
        w.postMessage({ id: job.id, blob, width: job.width });
      })
      .catch((err) => finished(w, { id: job.id, error: err }));
  }
}

function finished(w, reply) {
  const job = running.get(reply.id);
  if (!job) return;
  running.delete(reply.id);
  w.busy = false;
  if (job.gone) job.reject(GONE);
  else if (reply.error) job.reject(reply.error);
  else {
    mark('decoded');
    workerTimes(reply.ms);
    job.resolve({ url: URL.createObjectURL(reply.blob), width: reply.width, height: reply.height, natural: reply.natural });
  }
  pump();
}

// ---- for the benchmarks ------------------------------------------------------------------------

// The moments of the last book asked for, as marks "preview.{what}" of the page's timeline (each
// the first of its kind since the book was asked for, "preview.asked"): the panel drawn, its page
// names, and its first page's fetch, bytes, decoded copy, picture set and picture loaded. The
// worker's first decode is measured as "preview.worker.decode", ".shrink" and ".encode".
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

function workerTimes(ms) {
  if (!seen || seen.has('worker') || !Array.isArray(ms)) return;
  seen.add('worker');
  let t = performance.now() - ms.reduce((a, b) => a + b, 0);
  ['decode', 'shrink', 'encode'].forEach((what, k) => {
    measure('preview.worker.' + what, t, t + ms[k]);
    t += ms[k];
  });
}
