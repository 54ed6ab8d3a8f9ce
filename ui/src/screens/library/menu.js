// The right-click menus: a book's (open, reveal, queue, Trash, colour tags) and a tag entry's.

import { S } from '../../state.js';
import { invoke } from '../../bridge.js';
import { $, el, toast } from '../../dom.js';
import { fmtNum } from '../../format.js';
import { FM } from '../../platform.js';
import { TAGS, TAG_COLOUR_NAME, indexOf, tagName, versionsOf } from '../../rules/model.js';
import { nameOf } from '../../rules/book-name.js';
import { selectionActions, selectedBooks } from '../../rules/selection.js';
import { presetShort } from '../../rules/settings.js';
import { coverUrl } from '../common/books.js';
import { hooks } from './hooks.js';
import { drawn } from './view.js';
import { renderSelection } from './selection.js';
import { action, trashSelection } from './actions.js';
import { renameTag } from './sidebar.js';

let menuReturn = null;

export function hideMenu() {
  const m = $('#ctx');
  const hadFocus = m.contains(document.activeElement);
  m.hidden = true;
  m.replaceChildren();
  const back = menuReturn;
  menuReturn = null;
  if (hadFocus && back && back.isConnected) back.focus({ preventScroll: true });
}

/** Arrow keys, Home and End move between the menu's entries; the keys stay in the menu. */
export function menuKey(e) {
  const items = Array.from($('#ctx').querySelectorAll('button:not(:disabled)'));
  if (!items.length) return;
  const i = items.indexOf(document.activeElement);
  let next = -1;
  if (e.key === 'ArrowDown') next = i < 0 ? 0 : (i + 1) % items.length;
  else if (e.key === 'ArrowUp') next = i < 0 ? items.length - 1 : (i - 1 + items.length) % items.length;
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = items.length - 1;
  else if (e.key === 'Tab') {
    e.preventDefault();
    next = e.shiftKey ? (i <= 0 ? items.length - 1 : i - 1) : (i + 1) % items.length;
  } else if (e.key !== 'Escape') {
    e.stopPropagation();
    return;
  }
  if (next < 0) return;
  e.preventDefault();
  e.stopPropagation();
  items[next].focus();
}

/** The book menu at the pointer (or at a row, from the keyboard: `byKey` focuses its first entry). */
export function openTagMenu(e, bookKey, select, byKey) {
  e.preventDefault();
  const ix = indexOf(S.books);
  const book = ix.byKey.get(bookKey);
  if (!book) return;
  if (select && !S.selected.has(bookKey)) {
    S.selected.clear();
    S.selected.add(bookKey);
    S.anchor = bookKey;
    renderSelection();
  }
  const sel = select ? selectedBooks(S) : [book];
  const targets = [];
  const seen = new Set();
  for (const b of sel) {
    const g = select ? drawn()?.groups.get(b.file) || [b] : versionsOf(b, S.books);
    for (const v of g) if (!seen.has(v.file)) seen.add(v.file), targets.push(v);
  }
  const m = $('#ctx');
  m.replaceChildren();
  const item = (label, fn, cls) => {
    const b = el('button', 'ctx-item' + (cls ? ' ' + cls : ''), label);
    b.type = 'button';
    b.setAttribute('role', 'menuitem');
    b.addEventListener('click', () => {
      hideMenu();
      fn();
    });
    m.append(b);
  };
  const sep = () => m.append(el('div', 'ctx-sep'));
  if (sel.length === 1) {
    const info = ix.info.get(sel[0]);
    const head = el('div', 'ctx-head');
    const img = el('img', 'ctx-cover');
    img.src = coverUrl(sel[0]);
    img.alt = '';
    const txt = el('div', 'ctx-head-text');
    txt.append(el('div', 'ctx-title', info.title));
    if (info.artist) txt.append(el('div', 'ctx-artist', info.artist));
    head.append(img, txt);
    m.append(head);
    sep();
    const one = sel[0];
    if (hooks.previewBook && !(S.previewOpen && S.previewKey === one.file)) item('Open', () => hooks.previewBook(one));
    item('Open in App', () => invoke('open_book', { workspace: S.cfg.workspacePath, file: nameOf(one), translated: !!one.out }).catch(() => {}));
  }
  item(`Reveal in ${FM}`, () => {
    if (select) action('reveal');
    else {
      invoke('reveal_in_finder', { workspace: S.cfg.workspacePath, files: [nameOf(book)], translated: !!book.out }).catch(() => {});
    }
  });
  if (select && S.view !== 'translated') {
    const a = selectionActions(sel, S);
    sep();
    const n = a.queueable.length;
    if (n) item(`${a.verb}${n > 1 ? ' ' + fmtNum(n) : ''} with ${presetShort(S.cfg, a.preset)}`, () => action('translate', a.preset));
    if (a.unqueue) item('Remove from queue', () => action('unqueue'));
    if (a.dismissable) item(a.dismissable > 1 ? `Dismiss failures (${fmtNum(a.dismissable)})` : 'Dismiss failure', () => action('dismiss'));
    if (a.renamable.length) item('Rename with AI…', () => action('rename'));
  }
  if (select) {
    sep();
    item('Move to Trash', () => trashSelection(), 'danger');
  }
  sep();
  const colours = el('div', 'ctx-tags');
  const hint = el('div', 'ctx-hint');
  for (const [t] of TAGS) {
    const all = targets.length > 0 && targets.every((b) => (b.tags || []).includes(t));
    const label = tagName(S.cfg, t);
    const c = el('button', `tag-btn tag-${t}${all ? ' on' : ''}`);
    c.type = 'button';
    c.title = label;
    c.dataset.tag = String(t);
    const say = () => (hint.textContent = all ? `Remove “${label}”` : `Add “${label}”`);
    c.addEventListener('mouseenter', say);
    c.addEventListener('focus', say);
    c.setAttribute('aria-label', all ? `Remove “${label}”` : `Add “${label}”`);
    c.addEventListener('click', () => {
      hideMenu();
      setTag(targets, t, !all);
    });
    colours.append(c);
  }
  colours.addEventListener('mouseleave', () => (hint.textContent = ''));
  m.append(colours, hint);
  m.hidden = false;
  m.classList.add('measuring');
  const r = m.getBoundingClientRect();
  m.classList.remove('measuring');
  const x = Math.min(e.clientX, window.innerWidth - r.width - 4);
  const y = Math.min(e.clientY, window.innerHeight - r.height - 4);
  m.style.left = Math.max(4, x) + 'px';
  m.style.top = Math.max(4, y) + 'px';
  if (byKey) {
    menuReturn = document.activeElement && document.activeElement !== document.body ? document.activeElement : null;
    m.querySelector('button')?.focus();
  }
}

async function setTag(targets, colour, on) {
  try {
    await invoke('set_tag', { workspace: S.cfg.workspacePath, files: targets.map((b) => b.file), color: colour, on });
  } catch (e) {
    toast(String(e));
    return;
  }
  // The records are replaced, not changed, so every cache keyed by the old list lets go.
  const changed = new Set(targets.map((b) => b.file));
  S.books = S.books.map((b) => {
    if (!changed.has(b.file)) return b;
    const tags = (b.tags || []).filter((x) => x !== colour);
    if (on) tags.push(colour);
    return { ...b, tags };
  });
  hooks.render();
}

// ---- colour labels in the sidebar -------------------------------------------------------

export function tagEntryMenu(e, colour) {
  e.preventDefault();
  const m = $('#ctx');
  m.replaceChildren();
  const label = tagName(S.cfg, colour);
  const add = (text, fn) => {
    const b = el('button', 'ctx-item', text);
    b.type = 'button';
    b.addEventListener('click', () => {
      hideMenu();
      fn();
    });
    m.append(b);
  };
  add(`Rename “${label}”…`, () => renameTag(colour));
  if (S.cfg.tagNames && S.cfg.tagNames[colour]) {
    add(`Restore “${TAG_COLOUR_NAME.get(colour)}”`, () => {
      const names = { ...S.cfg.tagNames };
      delete names[colour];
      S.cfg.tagNames = names;
      hooks.saveSoon();
      hooks.render();
    });
  }
  m.hidden = false;
  m.style.left = Math.min(e.clientX, window.innerWidth - 200) + 'px';
  m.style.top = Math.min(e.clientY, window.innerHeight - 80) + 'px';
}

// ---- refresh, switching views -----------------------------------------------------------
