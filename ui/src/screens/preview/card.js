// The floating card's book row: the shown version's cover, its name as a field (renaming that
// one edition), its pages and status, and the related books' strip with its hover card.
// Outside text goes through textContent and attributes set from code, never markup.

import { S } from '../../state.js';
import { invoke } from '../../bridge.js';
import { $, el, toast } from '../../dom.js';
import { fmtNum } from '../../format.js';
import { indexOf, listView, statusOf, latestJobs } from '../../rules/model.js';
import { nameOf, stem } from '../../rules/book-name.js';
import { renameTarget, renameInPreview, noteSelection } from '../../rules/preview.js';
import { statusPill, busyBook } from '../../rules/card.js';
import { renamesDone, RENAME_GONE } from '../../rules/rename.js';
import { relatedTo, rarityIfReady, prepareRarity } from '../../rules/related.js';
import { coverUrl } from '../common/books.js';
import { nextTask } from '../common/tasks.js';
import { pv, current, previewBook, togglePreview, invalidatePreview } from './panel.js';
import { hooks } from './hooks.js';

// Whether the related pane shows instead of the details; kept from book to book.
let relShown = false;
const loaded = new Set();
const RELATED = new WeakMap();

// The related books, or null while a large library's rarity data is still being worked out in
// slices (the card is drawn again once it is ready).
function relatedOf(b) {
  const books = S.books;
  let m = RELATED.get(books);
  if (!m) RELATED.set(books, (m = new Map()));
  let list = m.get(b.file);
  if (list) return list;
  if (!rarityIfReady(books)) {
    prepareRarity(books, nextTask).then((r) => r && S.books === books && hooks.drawCard());
    return null;
  }
  m.set(b.file, (list = relatedTo(b, books, 10)));
  return list;
}

/** Forgets the related lists (the rarity data of the list is dropped elsewhere). */
export const resetRelated = () => RELATED.delete(S.books);

const bookOf = (k) => indexOf(S.books).byKey.get(k);

function img(url, cls) {
  const i = el('img', cls + (loaded.has(url) ? ' loaded' : ''));
  i.setAttribute('src', url);
  i.setAttribute('alt', '');
  i.setAttribute('draggable', 'false');
  return i;
}

/** The book row for the card, or null when there is no current book to show there. */
export function bookRow() {
  if (!listView(S.view) && S.view !== 'graph') return null;
  const cur = current();
  if (!cur.book) return null;
  const shown = cur.shown;
  const slot = $('#floatcard .card-book');
  const field = slot && slot.querySelector('.cb-name');
  // A name being typed stays as it is.
  if (field && document.activeElement === field && field.dataset.key === shown.file) return slot.firstElementChild;

  const row = el('div', 'cb-row');
  row.dataset.key = shown.file;
  const cover = el('div', 'cb-cover');
  // The press on the cover that starts a drag of the file belongs to the drag-out code; it finds
  // the book by this element's data-key.
  cover.id = 'card-cover';
  cover.dataset.key = shown.file;
  cover.setAttribute('title', 'Click to show or hide the preview · drag to share or copy the book · right-click for tags');
  cover.append(img(coverUrl(shown), 'cb-cover-img'));
  const found = relatedOf(cur.book);
  const related = found || [];
  const showRel = relShown && related.length > 0;
  const track = el('div', 'cb-track' + (showRel ? ' rel' : ''));
  track.append(detailsPane(shown, showRel), relatedPane(related, !showRel));
  const flip = el('button', 'btn small cb-flip');
  flip.setAttribute('type', 'button');
  if (showRel) flip.textContent = '‹ Details';
  else if (!found) {
    flip.textContent = 'Related…';
    flip.setAttribute('disabled', '');
    flip.setAttribute('title', 'Finding related books…');
  } else if (related.length) flip.textContent = `${fmtNum(related.length)} related ›`;
  else {
    flip.textContent = 'No related';
    flip.setAttribute('disabled', '');
    flip.setAttribute('title', 'No related books');
  }
  row.append(cover, el('div', 'cb-panes'), flip);
  row.children[1].append(track);
  return row;
}

function detailsPane(b, hidden) {
  const pane = el('div', 'cb-details');
  if (hidden) pane.setAttribute('inert', '');
  const name = el('input', 'cb-name');
  name.setAttribute('type', 'text');
  name.setAttribute('spellcheck', 'false');
  name.setAttribute('autocomplete', 'off');
  name.setAttribute('value', stem(nameOf(b)));
  name.setAttribute('aria-label', b.out ? 'Translated book name' : 'Book name');
  name.dataset.key = b.file;
  if (busyBook(b, S)) {
    name.setAttribute('disabled', '');
    name.setAttribute('title', "Can't rename while queued or translating");
  }
  const err = el('div', 'cb-error');
  err.setAttribute('hidden', '');
  const line = el('div', 'cb-line');
  line.append(el('span', 'cb-pages', `${fmtNum(b.pages || 0)} pages`));
  const status = statusOf(b, latestJobs(S.jobs), S.books);
  const pill = status === 'done' ? null : statusPill(b, S);
  if (pill) {
    const p = el('span', 'pill ' + pill.cls);
    if (pill.spin) p.append(el('span', 'spinner'), ' ');
    p.append(pill.text);
    if (pill.tip) p.setAttribute('title', pill.tip);
    line.append(p);
  }
  pane.append(name, err, line);
  return pane;
}

function relatedPane(list, hidden) {
  const pane = el('div', 'cb-related');
  pane.setAttribute('role', 'group');
  pane.setAttribute('aria-label', 'Related books');
  if (hidden) pane.setAttribute('inert', '');
  const strip = el('div', 'cb-strip');
  for (const r of list) {
    const b = el('button', 'cb-rel');
    b.setAttribute('type', 'button');
    b.dataset.key = r.file;
    b.setAttribute('aria-label', stem(nameOf(r)));
    b.append(img(coverUrl(r), 'cb-rel-img'));
    strip.append(b);
  }
  pane.append(strip);
  return pane;
}

// ---- events, bound once on the card --------------------------------------------------------

function flipPanes(row) {
  const track = row.querySelector('.cb-track');
  relShown = !track.classList.contains('rel');
  track.classList.toggle('rel', relShown);
  const [details, related] = track.children;
  details.toggleAttribute('inert', relShown);
  related.toggleAttribute('inert', !relShown);
  const flip = row.querySelector('.cb-flip');
  const n = related.querySelectorAll('.cb-rel').length;
  flip.textContent = relShown ? '‹ Details' : `${fmtNum(n)} related ›`;
}

async function saveName(field) {
  const b = bookOf(field.dataset.key);
  if (!b || field.disabled) return;
  const err = field.parentElement.querySelector('.cb-error');
  const t = renameTarget(field.value, b, S.books);
  if (t.skip) return;
  if (t.error) {
    err.textContent = t.error;
    err.hidden = false;
    return;
  }
  const renames = [{ original: b.file, suggested: t.key }];
  let lines;
  try {
    lines = await invoke('apply_renames', { workspace: S.cfg.workspacePath, renames });
  } catch (e) {
    err.textContent = String(e);
    err.hidden = false;
    return;
  }
  // No line for the book: it left the library meanwhile and nothing was renamed; reading the
  // library again shows where it went.
  if (!renamesDone(renames, lines).length) {
    await hooks.refreshLibrary();
    toast(RENAME_GONE);
    return;
  }
  renameInPreview(pv, b.file, t.key);
  if (S.selected.delete(b.file)) S.selected.add(t.key);
  if (S.anchor === b.file) S.anchor = t.key;
  // The selection changed only by this rename: a pin stays.
  noteSelection(pv, S.selected);
  invalidatePreview();
  await hooks.refreshLibrary();
  toast('Renamed.');
}

let tip = null;

function showTip(btn) {
  const b = bookOf(btn.dataset.key);
  if (!b) return;
  if (!tip) {
    tip = el('div', 'rel-tip');
    tip.id = 'rel-tip';
    document.body.append(tip);
  }
  const cover = img(coverUrl(b), 'rel-tip-img');
  tip.replaceChildren(cover, el('bdi', 'rel-tip-name', stem(nameOf(b))));
  tip.hidden = false;
  const r = btn.getBoundingClientRect();
  const t = tip.getBoundingClientRect();
  const x = Math.max(8, Math.min(window.innerWidth - t.width - 8, r.left + r.width / 2 - t.width / 2));
  const y = Math.max(8, r.top - 8 - t.height);
  tip.style.left = x + 'px';
  tip.style.top = y + 'px';
}

const hideTip = () => {
  if (tip) tip.hidden = true;
};

export function initCard() {
  const card = $('#floatcard');
  card.addEventListener('load', (e) => {
    if (e.target.tagName !== 'IMG') return;
    e.target.classList.add('loaded');
    loaded.add(e.target.getAttribute('src'));
  }, true);
  card.addEventListener('click', (e) => {
    const t = e.target;
    if (t.closest('#card-cover')) return togglePreview();
    if (t.closest('.cb-flip')) return flipPanes(t.closest('.cb-row'));
    const rel = t.closest('.cb-rel');
    if (rel) {
      hideTip();
      previewBook(rel.dataset.key, false);
    }
  });
  card.addEventListener('contextmenu', (e) => {
    const c = e.target.closest('#card-cover, .cb-rel');
    if (!c) return;
    hideTip();
    hooks.openTagMenu(e, c.dataset.key, false);
  });
  card.addEventListener('wheel', (e) => {
    const strip = e.target.closest('.cb-strip');
    if (!strip || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
    e.preventDefault();
    strip.scrollLeft += e.deltaMode === 1 ? e.deltaY * 16 : e.deltaY;
  }, { passive: false });
  card.addEventListener('mouseover', (e) => {
    const rel = e.target.closest('.cb-rel');
    if (rel) showTip(rel);
  });
  card.addEventListener('mouseout', (e) => {
    const rel = e.target.closest('.cb-rel');
    if (rel && !rel.contains(e.relatedTarget)) hideTip();
  });
  card.addEventListener('keydown', (e) => {
    const f = e.target.closest('.cb-name');
    if (!f) return;
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      f.blur();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      f.value = f.getAttribute('value');
      f.parentElement.querySelector('.cb-error').hidden = true;
      f.dataset.cancel = '1';
      f.blur();
    }
  });
  card.addEventListener('input', (e) => {
    const f = e.target.closest('.cb-name');
    if (f) f.parentElement.querySelector('.cb-error').hidden = true;
  });
  card.addEventListener('focusout', (e) => {
    const f = e.target.closest && e.target.closest('.cb-name');
    if (!f) return;
    if (f.dataset.cancel) {
      delete f.dataset.cancel;
      return;
    }
    saveName(f);
  });
}
