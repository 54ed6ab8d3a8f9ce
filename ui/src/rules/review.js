// The review tools' shared flow (start → scanning → review → summary), their order of moving on,
// the Organizer's pairs and pages, the Cover Check's crops, and the texts they show. No DOM here.

import { fmtNum, plural } from '../format.js';
import { nameProblem } from './names.js';

export const ORG_DONE = {
  trash: 'Moved to Trash',
  rename: 'Renamed',
  different: 'Marked different',
  keep: 'Kept as is',
  gone: 'No longer in the library',
};
export const COV_DONE = { cut: 'Cut in two', keep: 'Kept as is', gone: 'No longer in the library' };
export const ORG_GROUPS = [
  ['dup', 'Likely duplicates'],
  ['maybe', 'Worth a look'],
  ['lang', 'Language tags'],
];

/** The review tools' views, which use the whole main area (no preview panel beside them). */
export const REVIEW_VIEWS = ['organizer', 'covers', 'tidy'];
export const reviewView = (view) => REVIEW_VIEWS.includes(view);

/** A tool's state before its first scan. */
export const newFlow = (extra = {}) => ({ step: 'start', found: [], sel: 0, done: 0, total: 0, unreadable: 0, error: '', ...extra });

/** The state while a scan runs: the last results dropped, the error cleared. */
export function startScan(st) {
  Object.assign(st, { step: 'scanning', found: [], sel: 0, done: 0, total: 0, unreadable: 0, error: '' });
}

/** A scan's answer: findings lead to the review at the scan's first finding, none to the summary. */
export function scanAnswered(st, found) {
  st.found = Array.isArray(found) ? found : [];
  st.sel = 0;
  st.step = st.found.length ? 'review' : 'summary';
}

/** A failed scan goes back to the start screen with its reason. */
export function scanFailed(st, error, organizer) {
  st.step = 'start';
  st.found = [];
  st.error = `${organizer ? 'The scan stopped' : 'The check stopped'}: ${error}`;
}

/**
 * The open finding to show after `from`: the next open one after it in the scan's order, else
 * the first open one from the start; -1 when none is open.
 */
export function nextOpen(found, from, isOpen = (f) => !f.done) {
  for (let i = from + 1; i < found.length; i++) if (isOpen(found[i], i)) return i;
  for (let i = 0; i < Math.min(from + 1, found.length); i++) if (isOpen(found[i], i)) return i;
  return -1;
}

/** Moves on from the shown finding: the next open one, else the summary. */
export function moveOn(st, isOpen) {
  const i = nextOpen(st.found, st.sel, isOpen);
  if (i < 0) st.step = 'summary';
  else st.sel = i;
}

/** Marks finding `i` resolved with `kind` and moves on. A resolved finding is never reopened. */
export function resolve(st, i, kind, isOpen) {
  const f = st.found[i];
  if (!f || f.done) return;
  f.done = kind;
  if (st.sel === i) moveOn(st, isOpen);
}

/** "Keep going": back to the review at the first open finding. */
export function keepGoing(st, isOpen = (f) => !f.done) {
  const i = st.found.findIndex((f, k) => isOpen(f, k));
  if (i < 0) return;
  st.sel = i;
  st.step = 'review';
}

/** "Done": back to the start screen, the findings dropped. */
export function finish(st) {
  Object.assign(st, { step: 'start', found: [], sel: 0, done: 0, total: 0, error: '' });
}

/**
 * Progress of a scan: the counts of the last event received, whatever their order. The books
 * that couldn't be looked at only grow during a scan, so the largest count seen is the last.
 */
export function progressed(st, p) {
  if (!p || st.step !== 'scanning') return false;
  st.done = Number(p.done) || 0;
  st.total = Number(p.total) || 0;
  st.unreadable = Math.max(st.unreadable || 0, Number(p.unreadable) || 0);
  return true;
}

/** "{n} book(s) couldn't be looked at." for a scan that met archives it couldn't read; else ''. */
export const unreadableText = (n) => (n > 0 ? `${fmtNum(n)} ${plural(n, 'book')} couldn't be looked at.` : '');

/** How many findings are resolved, for "{resolved} of {total} done". */
export const resolvedCount = (found, isDone = (f) => !!f.done) => found.reduce((n, f) => n + (isDone(f) ? 1 : 0), 0);
export const doneText = (resolved, total) => `${fmtNum(resolved)} of ${fmtNum(total)} done`;

/** Marks every open finding whose book (either book of a pair) left the library as gone. */
export function markGone(found, inLibrary) {
  let n = 0;
  for (const f of found) {
    if (f.done) continue;
    const files = f.file !== undefined ? [f.file] : [f.a, f.b].filter((x) => x !== null && x !== undefined);
    if (files.some((x) => !inLibrary(x))) {
      f.done = 'gone';
      n++;
    }
  }
  return n;
}

/** The library book of a file name: a book of library/ (not a translation) with that key. */
export const libBook = (books, file) => (file ? books.find((b) => !b.out && b.file === file) || null : null);

/** A lookup of library books by file name, built once per library answer. */
export function libIndex(books) {
  const m = new Map();
  for (const b of books) if (!b.out) m.set(b.file, b);
  return m;
}

/** The Organizer's list: the findings' indices grouped by kind, in `ORG_GROUPS` order. */
export function orgSections(found) {
  return ORG_GROUPS.map(([kind, label]) => ({ kind, label, items: found.map((f, i) => (f.kind === kind ? i : -1)).filter((i) => i >= 0) })).filter(
    (s) => s.items.length,
  );
}

/** A reason pill's colour: orange when the reason says something differs or failed. */
export const reasonWarns = (why) => /different|says|couldn/i.test(String(why));

/** A stem with blank runs collapsed and trimmed. */
export const collapse = (s) => String(s ?? '').replace(/\s+/g, ' ').trim();

/**
 * The Organizer's rename of one book, checked in order: answers {error} or {name} (the new
 * file name with ".cbz"). `books` is the library list; only other library books count as taken.
 */
export function checkRename(text, file, books) {
  const name = collapse(text);
  const stem = String(file).replace(/\.cbz$/i, '');
  if (!name || name === stem) return { error: 'Type a new name first.' };
  const bad = nameProblem(name);
  if (bad) return { error: bad };
  if (/[/:]/.test(name)) return { error: "Name can't contain / or :" };
  const want = (name + '.cbz').toLowerCase();
  if (books.some((b) => !b.out && b.file !== file && String(b.file).toLowerCase() === want)) return { error: 'Another book already has this name.' };
  return { name: name + '.cbz' };
}

/** After a rename: every finding naming the old file names the new one. */
export function renameInFindings(found, from, to) {
  for (const f of found) {
    if (f.a === from) f.a = to;
    if (f.b === from) f.b = to;
  }
}

const words = (s) => String(s).replace(/\.cbz$/i, '').split(/\s+/).filter(Boolean);

/**
 * The words of a name, each marked when the other name lacks it (compared without regard to
 * case): [{w, diff}], for the highlighted "Name" fact.
 */
export function nameWords(name, other) {
  const theirs = new Set(words(other).map((w) => w.toLowerCase()));
  return words(name).map((w) => ({ w, diff: !theirs.has(w.toLowerCase()) }));
}

/** "{size / 1048576 with one decimal} MB". */
export const sizeMB = (bytes) => `${((Number(bytes) || 0) / 1048576).toFixed(1)} MB`;

/** A page index shown in a viewer of `pages` pages: clamped to the book. */
export const clampPage = (i, pages) => Math.max(0, Math.min(Math.max(0, (pages || 1) - 1), Math.floor(Number(i) || 0)));

/**
 * Turning a side's viewer to page `i`: answers the new {a, b}. With linked pages on a pair the
 * other side shows the same index, clamped to its own pages.
 */
export function turnPage(page, side, i, pages, linked, pair) {
  const next = { ...page };
  next[side] = clampPage(i, pages[side]);
  if (linked && pair) {
    const other = side === 'a' ? 'b' : 'a';
    next[other] = clampPage(next[side], pages[other]);
  }
  return next;
}

/** The Organizer's summary: heading, text lines. */
export function orgSummary(found) {
  if (!found.length) return { title: 'Your library looks tidy', lines: ['No similar names, and every language tag matches its book.'] };
  const c = countBy(found);
  const open = found.some((f) => !f.done);
  const lines = [];
  if (c.trash) lines.push(`${fmtNum(c.trash)} moved to the Trash`);
  if (c.rename) lines.push(`${fmtNum(c.rename)} renamed`);
  if (c.different) lines.push(`${fmtNum(c.different)} marked as different (won't be shown again)`);
  if (c.keep) lines.push(`${fmtNum(c.keep)} left as they are`);
  if (!lines.length) lines.push('Nothing changed.');
  return { title: open ? 'Stopped for now' : 'All tidy', lines, open };
}

/** The Cover Check's summary; `unreadable` books couldn't be looked at, so no word on them. */
export function coverSummary(found, unreadable = 0) {
  const missed = unreadableText(unreadable);
  if (!found.length) {
    if (missed) return { title: 'No wide covers found', lines: ['No book that could be looked at starts with a wide page.', missed] };
    return { title: 'Every cover looks right', lines: ['No book starts with a wide page.'] };
  }
  const c = countBy(found);
  const open = found.filter((f) => !f.done).length;
  const lines = [`${fmtNum(c.cut || 0)} cut in two`];
  if (c.keep) lines.push(`${fmtNum(c.keep)} kept as they are (won't be shown again)`);
  if (open) lines.push(`${fmtNum(open)} left for now`);
  if (missed) lines.push(missed);
  return { title: open ? 'Stopped for now' : 'All covers checked', lines, open: open > 0 };
}

function countBy(found) {
  const c = {};
  for (const f of found) if (f.done) c[f.done] = (c[f.done] || 0) + 1;
  return c;
}

/** The toasts of the Organizer's and Cover Check's decisions. */
export const TOAST = {
  renamed: (name) => `Renamed to “${name}”`,
  trashed: (name, withTranslation) => `Moved “${name}” to the Trash${withTranslation ? ' with its translation' : ''}`,
  different: 'Marked as different. They won\'t be paired again.',
  keptTag: "Kept. This tag won't be reported again.",
  cut: (name) => `Cut “${name}” in two`,
  cutFailed: (e) => `Couldn't cut the cover: ${e}`,
};

/** "{n} book(s)" for the start screens; translations are not counted. */
export function libraryCount(books) {
  const n = books.reduce((k, b) => k + (b.out ? 0 : 1), 0);
  return `${fmtNum(n)} ${plural(n, 'book')}`;
}

// ---- Cover Check's crops ---------------------------------------------------------------------

/** A cut as the slider shows it: "{x.x}%". */
export const cutLabel = (cut) => `${(Math.round(cut * 1000) / 10).toFixed(1)}%`;

/** The slider's value (20 to 80 in steps of 0.1) as a cut, within the range the cover tool takes. */
export const cutOfSlider = (v) => Math.max(0.2, Math.min(0.8, Math.round(Number(v) * 10) / 1000));

/**
 * The crop of one half of a wide page: the box's aspect ratio, the image's width and its shift
 * to the left, both in % of the box, and its label. `side` is "left" or "right".
 */
export function crop(cut, side, { width, height }, first, other) {
  const share = side === 'left' ? cut : 1 - cut;
  const isFirst = side === first;
  return {
    aspect: `${width * share} / ${height}`,
    ratio: (width * share) / height,
    imgWidth: 100 / share,
    shift: side === 'left' ? 0 : (cut / share) * 100,
    first: isFirst,
    label: isFirst ? 'Page 1' : other === 'last' ? 'Last page' : 'Page 2',
  };
}

// ---- patching a list in place --------------------------------------------------------------

/**
 * Whether a drawn list can be patched or must be replaced: `old` and `next` are the items'
 * shapes [{tag, key, imgs: [src…]}]. Replaced when the counts differ or an item's element or key
 * differs; otherwise answers the items to patch, each with the images whose source changed
 * (an item whose number of images changed is replaced alone).
 */
export function patchPlan(old, next) {
  if (old.length !== next.length) return { replace: true };
  const items = [];
  for (let i = 0; i < next.length; i++) {
    const o = old[i];
    const n = next[i];
    if (o.tag !== n.tag || o.key !== n.key) return { replace: true };
    if (o.imgs.length !== n.imgs.length) {
      items.push({ i, whole: true });
      continue;
    }
    const imgs = [];
    for (let k = 0; k < n.imgs.length; k++) if (o.imgs[k] !== n.imgs[k]) imgs.push(k);
    items.push({ i, whole: false, imgs });
  }
  return { replace: false, items };
}
