// The preview panel beside the list: the pages of the current book from its CBZ, its versions,
// the history, and the panel's width with the window's size limits. Outside text (names, page
// names, error texts) reaches the page through textContent only.

import { S } from '../../state.js';
import { invoke, bridge } from '../../bridge.js';
import { $, $$, el } from '../../dom.js';
import { fmtNum } from '../../format.js';
import { key, FM } from '../../platform.js';
import { indexOf } from '../../rules/model.js';
import { nameOf, nameParts } from '../../rules/book-name.js';
import {
  newPreview, currentBook, panelKey, historyStep, canStep, noteSelection, previewWidth, fitWindow, versionLabel,
  singleVersionTip, pageStem, keptStems, PV_MIN,
} from '../../rules/preview.js';
import { busyBook } from '../../rules/card.js';
import { reviewView } from '../../rules/review.js';
import { pageUrl, fileVersion } from '../../rules/paths.js';
import { decodeWidth } from '../../rules/page-size.js';
import { pathOf } from '../common/books.js';
import { hooks } from './hooks.js';
import { startFirstPage, dropFirstPage, preparePages, startTimeline, mark } from './pictures.js';
import { showPages, releasePages, currentPage, scrollToPage, drawnPages } from './pages.js';
import { keepClockRunning } from '../common/press.js';

// the page at the top of the page area, scrolling to a page, and the boxes drawn
export { currentPage as currentPreviewPage, scrollToPage as scrollPreviewTo, drawnPages };

export const pv = newPreview();

// Page names per absolute path, with the file's size and time they were read for.
const pageCache = new Map();

export function resetPreviewCache() {
  pageCache.clear();
  reading.clear();
  pv.key = '';
}

const exists = (k) => indexOf(S.books).byKey.has(k);
export const current = () => currentBook(pv, S);

// ---- opening, closing, width -------------------------------------------------------------

const sidebarWidth = () => Math.round($('#sidebar')?.getBoundingClientRect().width || 0) || 210;

// The panel's width as last set, in CSS pixels. Less its edge and the page area's padding, it is
// the pages' column: a first page is asked for at that width before the column is laid out.
let panelWidth = PV_MIN;
const COLUMN_INSET = 13;
const firstPageWidth = () => decodeWidth(panelWidth - COLUMN_INSET, window.devicePixelRatio);

export function setPreviewWidth(px, winW = window.innerWidth) {
  const w = previewWidth(px, winW, sidebarWidth());
  document.documentElement.style.setProperty('--pv-w', w + 'px');
  panelWidth = w;
  return w;
}

export async function fitWindowToPreview() {
  const win = bridge().window;
  let size = { width: window.innerWidth, height: window.innerHeight };
  try {
    size = (await win.innerSize()) || size;
  } catch {
    // the page's own size stands in
  }
  const f = fitWindow({ open: pv.open, stored: S.cfg.previewWidth, winW: size.width, winH: size.height, sidebarW: sidebarWidth() });
  try {
    await win.setMinSize(f.minW, f.minH);
    if (f.grow) await win.setSize(f.grow.width, f.grow.height);
  } catch {
    // a window that cannot change size keeps its size
  }
  setPreviewWidth(f.panel, Math.max(size.width, f.grow ? f.grow.width : 0));
}

/** Shows or hides the panel (the given state, else the other one), stores it and fits the window. */
export function togglePreview(force) {
  pv.open = typeof force === 'boolean' ? force : !pv.open;
  S.previewOpen = pv.open;
  S.cfg.previewOpen = pv.open;
  hooks.saveSoon();
  pv.key = '';
  updatePreview();
  fitWindowToPreview();
}

/** The stored state, applied when a workspace is entered. */
export function applyStoredPreview() {
  pv.open = S.cfg.previewOpen !== false;
  S.previewOpen = pv.open;
  pv.key = '';
  setPreviewWidth(S.cfg.previewWidth || PV_MIN);
  fitWindowToPreview();
}

// ---- which book --------------------------------------------------------------------------

/**
 * Shows a book: its row selected when the view has it, else pinned. A version of the book shown
 * becomes the version shown. `open` opens a closed panel.
 */
export function previewBook(b, open = true) {
  const book = typeof b === 'string' ? indexOf(S.books).byKey.get(b) : b;
  if (!book) return;
  const cur = current();
  if (cur.book && cur.book !== book && cur.versions.includes(book)) {
    pv.version = book.file;
    pv.key = '';
  } else if (!hooks.selectRow(book.file)) {
    noteSelection(pv, S.selected);
    pv.pin = book.file;
  }
  hooks.focusInGraph(book.file);
  if (open && !pv.open) togglePreview(true);
  else updatePreview();
}

export function previewStep(dir) {
  const k = historyStep(pv, dir, exists);
  if (!k) return;
  const b = indexOf(S.books).byKey.get(k);
  if (!hooks.selectRow(k)) {
    noteSelection(pv, S.selected);
    pv.pin = k;
  }
  hooks.focusInGraph(b.file);
  updatePreview();
}

/** The panel's key after a version pick, a rename, a Trash or a refresh: draw again. */
export function invalidatePreview() {
  pv.key = '';
}

// ---- drawing -----------------------------------------------------------------------------

export function updatePreview() {
  hooks.drawCard();
}

const keyOf = (cur) => panelKey(cur) + (cur.shown ? `|${cur.shown.size}|${cur.shown.added}` : '');

// What a book about to be drawn needs from the native side, its page names and its first page,
// is asked for before the card and the panel are drawn: the answers arrive while they are.
export function askAhead() {
  if (!pv.open || reviewView(S.view)) return;
  const cur = current();
  if (!cur.book || keyOf(cur) === pv.key) return;
  startTimeline();
  pageNames(cur.shown).catch(() => {});
  if (!pv.scrollStem && !(pv.scrollIndex > 0)) startFirstPage(pageUrl(pathOf(cur.shown), 0, fileVersion(cur.shown)), firstPageWidth());
}

/** Marks the shown version among the rows' version buttons. */
function markVersions(shown) {
  S.previewKey = shown ? shown.file : null;
  for (const b of $$('#main .ver')) b.classList.toggle('on', !!shown && b.dataset.ver === shown.file);
}

function toolButton(label, tip, fn, cls = '') {
  const b = el('button', 'pv-btn ' + cls, label);
  b.type = 'button';
  b.title = tip;
  b.setAttribute('aria-label', tip.replace(/ \(.*\)$/, ''));
  b.addEventListener('click', fn);
  return b;
}

let lastBook = null;

/**
 * The panel's room beside the list, its toggle's state, and whether it shows; answers whether
 * it is open. The library's first drawing takes it first, so that the grid lays its columns out
 * for the width left beside the panel.
 */
export function placePanel() {
  // The review screens need the width for their list and finding: the panel steps aside there,
  // without being closed, and comes back with the other views.
  const aside = reviewView(S.view);
  const open = pv.open && !aside;
  $('#body').classList.toggle('with-preview', open);
  const tb = $('#preview-toggle');
  tb.classList.toggle('on', open);
  tb.setAttribute('aria-pressed', String(open));
  tb.disabled = aside;
  $('#preview').hidden = !open;
  return open;
}

/** Draws the panel after the card; nothing when its key is unchanged (images and scroll stay). */
export function drawPanel() {
  const open = placePanel();
  const panel = $('#preview');
  const cur = current();
  markVersions(cur.shown);
  if (!open) return;
  preparePages();
  const k = keyOf(cur);
  if (k === pv.key) return;
  pv.key = k;
  releasePages();
  if (!cur.book) {
    dropFirstPage();
    let text = 'Select a book to preview its pages.';
    if (cur.sel.length) text = `${fmtNum(cur.sel.length)} books selected.\nSelect one book to preview it.`;
    else if (lastBook && !exists(lastBook)) text = 'This book is no longer in the library.';
    const e = el('div', 'pv-empty', text);
    panel.replaceChildren(e);
    return;
  }
  lastBook = cur.book.file;
  drawBook(panel, cur, k);
}

// The window's frosted layers (the floating card, the list's header strip, the head over a
// scrolled view, the graph's zoom buttons) have their backdrop blurred again on every frame the
// compositor makes, whatever changed: in software the card's and the header strip's blurs took
// the frame that puts a book up in the panel from one frame's time to two (a book shown again:
// 45-65 ms from the click to its first page on screen, 35-40 without them). That frame draws
// them with their tinted background only, and the blur comes back in the frame after.
let frostTurn = 0;

export function frostAfterNextFrame() {
  const root = document.documentElement;
  root.classList.add('frost-later');
  const turn = ++frostTurn;
  // The first callback runs as the frame being made now begins, the second as the next one does.
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (turn === frostTurn) root.classList.remove('frost-later');
  }));
}

function drawBook(panel, cur, k) {
  frostAfterNextFrame();
  // the next book is often asked for soon after
  keepClockRunning();
  const { book, versions, shown } = cur;
  const handle = el('div', 'pv-handle');
  handle.title = 'Drag to resize';
  bindHandle(handle);
  const bar = el('div', 'pv-bar');
  const back = toolButton('‹', `Back (${key('[')})`, () => previewStep(-1), 'nav');
  back.disabled = !canStep(pv, -1, exists);
  const fwd = toolButton('›', `Forward (${key(']')})`, () => previewStep(1), 'nav');
  fwd.disabled = !canStep(pv, 1, exists);
  bar.append(back, fwd, langSwitch(versions, shown, book));
  bar.append(el('span', 'grow'));
  const trash = toolButton('', shown.out ? 'Move this translation to the Trash' : 'Move this book to the Trash', () => hooks.confirmTrash([shown]), 'trash');
  trash.setAttribute('aria-label', 'Move to Trash');
  trash.innerHTML = '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 8.5h5.8l.6-8.5"/></svg>';
  trash.disabled = busyBook(shown, S);
  const ws = S.cfg.workspacePath;
  const where = { workspace: ws, files: [nameOf(shown)], translated: !!shown.out };
  const reveal = toolButton('', `Reveal in ${FM}`, () => invoke('reveal_in_finder', where).catch(() => {}));
  reveal.innerHTML = '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M1.5 4.5v8h13v-7H7.5L6 4H1.5z"/></svg>';
  const open = toolButton('', 'Open in App', () => invoke('open_book', { workspace: ws, file: nameOf(shown), translated: !!shown.out }).catch(() => {}));
  open.innerHTML = '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M9 2.5h4.5V7M13.5 2.5 7 9M11.5 9.5v4h-9v-9h4"/></svg>';
  bar.append(trash, reveal, open);
  const parts = nameParts(nameOf(shown));
  const line = el('div', 'pv-line selectable');
  if (parts.artist) line.append(el('bdi', 'pv-artist', parts.artist));
  line.append(el('bdi', 'pv-title', parts.title));
  line.title = nameOf(shown);
  const pages = el('div', 'pv-pages');
  pages.id = 'pv-pages';
  pages.append(el('div', 'pv-loading', 'Loading pages…'));
  panel.replaceChildren(handle, bar, line, pages);
  mark('drawn');
  // The first page's address needs no page names: it is asked for while they are read (most
  // often it was already, before the card was drawn).
  if (!pv.scrollStem && !(pv.scrollIndex > 0)) startFirstPage(pageUrl(pathOf(shown), 0, fileVersion(shown)), firstPageWidth());
  else dropFirstPage();
  loadPages(shown, k, pages);
}

function langSwitch(versions, shown, book) {
  const box = el('div', 'pv-langs seg small');
  box.setAttribute('role', 'group');
  box.setAttribute('aria-label', 'Language version');
  const label = (b, node) => {
    const t = versionLabel(b);
    node.textContent = t.text;
    if (t.ai) node.append(el('sup', null, 'AI'));
  };
  if (versions.length < 2) {
    const only = el('button', 'on single');
    only.type = 'button';
    label(book, only);
    only.title = singleVersionTip(book);
    only.setAttribute('aria-pressed', 'true');
    only.setAttribute('aria-disabled', 'true');
    box.append(only);
    return box;
  }
  for (const v of versions) {
    const b = el('button', v === shown ? 'on' : '');
    b.type = 'button';
    label(v, b);
    b.title = nameOf(v);
    b.setAttribute('aria-pressed', String(v === shown));
    b.addEventListener('click', () => {
      if (v === shown) return;
      const at = currentPage();
      pv.version = v === book ? null : v.file;
      pv.key = '';
      pv.scrollIndex = at;
      updatePreview();
    });
    box.append(b);
  }
  return box;
}

// ---- the pages -----------------------------------------------------------------------------

// Page names being read, by path, size and time: asked for once however often they are wanted
// meanwhile.
const reading = new Map();

function pageNames(b) {
  const path = pathOf(b);
  const known = pageCache.get(path);
  if (known && known.size === b.size && known.added === b.added) return Promise.resolve(known.names);
  const id = `${path}|${b.size}|${b.added}`;
  let p = reading.get(id);
  if (!p) {
    p = invoke('cbz_pages', { path }).then((names) => {
      pageCache.set(path, { names, size: b.size, added: b.added });
      return names;
    });
    const done = () => reading.get(id) === p && reading.delete(id);
    p.then(done, done);
    reading.set(id, p);
  }
  return p;
}

async function loadPages(b, k, area) {
  let names;
  try {
    names = await pageNames(b);
  } catch (e) {
    if (pv.open && pv.key === k) area.replaceChildren(el('div', 'pv-error', `Can't read this book: ${e}`));
    return;
  }
  // A drawing of the same book that replaced this one takes the scroll request (a kept page's
  // chip draws the book and then asks for the page): a load whose pages left the panel is over.
  if (!pv.open || pv.key !== k || !area.isConnected) return;
  mark('names');
  const n = names.length;
  showPages(area, { path: pathOf(b), version: fileVersion(b), names, kept: keptStems(b, S.jobs) });
  if (pv.scrollStem) {
    const i = names.findIndex((nm) => pageStem(nm) === pv.scrollStem);
    pv.scrollStem = null;
    const box = i >= 0 ? scrollToPage(i) : null;
    if (box) {
      box.classList.remove('flash');
      void box.offsetWidth;
      box.classList.add('flash');
    }
  } else if (pv.scrollIndex > 0) scrollToPage(Math.min(pv.scrollIndex, n - 1));
  pv.scrollIndex = 0;
}

// ---- the resize handle -----------------------------------------------------------------------

function bindHandle(h) {
  h.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    try {
      h.setPointerCapture(e.pointerId);
    } catch {
      // the window's own listeners below follow the pointer all the same
    }
    const startX = e.clientX;
    const startW = $('#preview').getBoundingClientRect().width;
    let want = startW;
    document.body.classList.add('resizing');
    const move = (ev) => {
      want = startW + (startX - ev.clientX);
      setPreviewWidth(want);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', up);
      document.body.classList.remove('resizing');
      // What was asked for is kept, and the window grows to make room for it.
      const most = (window.screen && window.screen.availWidth) ? window.screen.availWidth - sidebarWidth() - 700 : Infinity;
      S.cfg.previewWidth = Math.round(Math.max(PV_MIN, Math.min(want, most)));
      hooks.saveSoon();
      fitWindowToPreview();
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', up);
  });
  h.addEventListener('dblclick', () => {
    S.cfg.previewWidth = PV_MIN;
    hooks.saveSoon();
    fitWindowToPreview();
  });
}
