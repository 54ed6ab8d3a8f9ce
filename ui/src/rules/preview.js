// The preview panel's rules: which book it is about, its history, its key, its width and the
// window's size limits, the language switch's words and the card's rename checks. No DOM here.

import { indexOf, versionsOf, jobFor } from './model.js';
import { nameOf, stem, langBadge } from './book-name.js';
import { nameProblem } from './names.js';

export const MAIN_MIN = 700;
export const PV_MIN = 380;
export const SIDEBAR_W = 210;
export const HIST_MAX = 50;
export const WIN_MIN_W = 860;
export const WIN_MIN_H = 560;

export function newPreview() {
  return { open: false, file: null, version: null, key: '', pin: null, hist: [], at: -1, scrollStem: null, scrollIndex: 0, seen: null };
}

// What of the selection was seen last: small selections by their keys, big ones by their size
// and their ends (a selection is a Set changed in place, so its identity says nothing).
function selectionMark(selected) {
  const n = selected.size;
  if (n <= 64) return n + '\n' + Array.from(selected).join('\n');
  let first = '';
  let last = '';
  for (const k of selected) {
    if (!first) first = k;
    last = k;
  }
  return n + '\n' + first + '\n' + last;
}

/** Remembers the selection as seen, so that a pin made now outlives it. */
export function noteSelection(pv, selected) {
  pv.seen = selectionMark(selected);
}

/**
 * The selected books, the current book (the pin while its book exists, else the one selected
 * book), its versions and the version shown; moves `pv.file` and the history along.
 */
export function currentBook(pv, st) {
  const books = st.books || [];
  const ix = indexOf(books);
  const mark = selectionMark(st.selected);
  if (mark !== pv.seen) {
    pv.pin = null;
    pv.seen = mark;
  }
  const sel = [];
  for (const k of st.selected) {
    const b = ix.byKey.get(k);
    if (b) sel.push(b);
  }
  let book = null;
  if (pv.pin && ix.byKey.has(pv.pin)) book = ix.byKey.get(pv.pin);
  else if (sel.length === 1) book = sel[0];
  if (!book) return { sel, book: null, versions: [], shown: null };
  if (book.file !== pv.file) {
    pv.file = book.file;
    pv.version = null;
  }
  if (pv.hist[pv.at] !== book.file) {
    pv.hist = pv.hist.slice(0, pv.at + 1);
    pv.hist.push(book.file);
    if (pv.hist.length > HIST_MAX) pv.hist = pv.hist.slice(-HIST_MAX);
    pv.at = pv.hist.length - 1;
  }
  const versions = versionsOf(book, books);
  const shown = versions.find((v) => v.file === pv.version) || book;
  return { sel, book, versions, shown };
}

/** The key of what the panel must show: equal keys mean nothing to redraw. */
export function panelKey(cur) {
  if (!cur.book) return 'n' + cur.sel.length;
  return cur.book.file + '|' + cur.shown.file + '|' + cur.versions.map((v) => v.file).join('|');
}

/**
 * One step through the history (-1 back, +1 forward), skipping books that are gone; answers the
 * book key to show, or null at either end. Stepping never cuts the history.
 */
export function historyStep(pv, dir, exists) {
  let i = pv.at + dir;
  while (i >= 0 && i < pv.hist.length && !exists(pv.hist[i])) i += dir;
  if (i < 0 || i >= pv.hist.length) return null;
  pv.at = i;
  return pv.hist[i];
}

export const canStep = (pv, dir, exists) => {
  for (let i = pv.at + dir; i >= 0 && i < pv.hist.length; i += dir) if (exists(pv.hist[i])) return true;
  return false;
};

/** A renamed book keeps its place in the history and the panel. */
export function renameInPreview(pv, from, to) {
  pv.hist = pv.hist.map((k) => (k === from ? to : k));
  for (const f of ['file', 'version', 'pin']) if (pv[f] === from) pv[f] = to;
}

// ---- width and the window's size -----------------------------------------------------------

/** The panel's width for a request, leaving the list its room, in whole pixels. */
export function previewWidth(want, winW, sidebarW = SIDEBAR_W) {
  const max = Math.max(PV_MIN, winW - sidebarW - MAIN_MIN);
  return Math.round(Math.min(max, Math.max(PV_MIN, Number(want) || PV_MIN)));
}

/**
 * The window's limits for the panel's state: its minimum size, the size to grow to (null when it
 * is wide enough; it never shrinks) and the panel width to set afterwards.
 */
export function fitWindow({ open, stored, winW, winH, sidebarW = SIDEBAR_W }) {
  const pw = Math.max(PV_MIN, Number(stored) || PV_MIN);
  const minW = open ? sidebarW + MAIN_MIN + pw : WIN_MIN_W;
  const minH = WIN_MIN_H;
  const grow = winW < minW ? { width: minW, height: Math.max(winH, minH) } : null;
  return { minW, minH, grow, panel: open ? pw : PV_MIN };
}

// ---- words of the panel ----------------------------------------------------------------------

const NAME_LANG = /\[(?:JP|CN|KR|TH|EN)\]/i;

/** The language switch's label of a version: its badge, or "Original". */
export function versionLabel(b) {
  const t = langBadge(b);
  return t.text ? { text: t.text, ai: t.ai } : { text: 'Original', ai: false };
}

/** The tooltip of the one button of a work with a single version. */
export function singleVersionTip(b) {
  if (b.out) return 'AI translation in translated/';
  if (NAME_LANG.test(stem(nameOf(b)))) return 'From the language tag in the name. Rename to change it.';
  if (b.lang) return "From the gallery's tags. Add [JP] or [CN] to the name to override.";
  return 'No language tag';
}

/** A page name's stem: its last path component without the extension. */
export function pageStem(name) {
  const last = String(name).split('/').pop();
  const dot = last.lastIndexOf('.');
  return dot > 0 ? last.slice(0, dot) : last;
}

/** The page stems a shown translation left in the original language (its source's job). */
export function keptStems(shown, jobs) {
  if (!shown || !shown.out || !shown.source) return new Set();
  const j = jobFor(jobs, shown.source);
  return new Set((j && j.kept) || []);
}

/**
 * The index of the page at the top of the page area: the first of n pages whose bottom edge
 * (`bottomOf(i)`, growing with i) lies below top + 40; the first page when none does.
 */
export function pageAt(n, bottomOf, top) {
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (bottomOf(mid) > top + 40) hi = mid;
    else lo = mid + 1;
  }
  return lo < n ? lo : 0;
}

// ---- renaming one edition from the card ------------------------------------------------------

/**
 * The rename a typed name asks for: {skip} (empty or unchanged), {error} or {key} (the new key).
 * Keys are compared without regard to case, so "a.cbz" and "A.cbz" are one name.
 */
export function renameTarget(text, b, books) {
  const name = String(text || '').replace(/\s+/g, ' ').trim();
  if (!name || name === stem(nameOf(b))) return { skip: true };
  const bad = nameProblem(name);
  if (bad) return { error: bad };
  if (/[/:]/.test(name)) return { error: "Name can't contain / or :" };
  const key = (b.out ? 'translated/' : '') + name + '.cbz';
  const lower = key.toLowerCase();
  if ((books || []).some((o) => o !== b && o.file.toLowerCase() === lower)) return { error: 'Another book already has this name.' };
  return { key };
}
