// The library screen: loading the library, redraws, switching views and sorting, its keys,
// and the handlers bound once. The drawing lives in view.js and rows.js, the selection in
// selection.js, the floating card in card.js, actions and the Trash in actions.js, the menus in
// menu.js, the sidebar in sidebar.js.

import { S } from '../../state.js';
import { invoke } from '../../bridge.js';
import { $, toast } from '../../dom.js';
import { listView, tagOfView, SORT_DEFAULT_DIR, parseSort, indexOf } from '../../rules/model.js';
import { heldOrNew, shareEmptyTags } from '../../rules/same-list.js';
import { saveJobs } from '../../queue.js';
import { hooks } from './hooks.js';
import {
  renderMain, drawWindow, refreshRows, relayout, drawn, updateHeadScrolled, scrollRowIntoView, paintBanner,
} from './view.js';
import { renderSelection, moveSelection, clickRow } from './selection.js';
import { drawCard } from './card.js';
import { action, trashSelection, confirmTrash } from './actions.js';
import { hideMenu, openTagMenu, tagEntryMenu, menuKey } from './menu.js';
import { renderSidebar, buildTagEntries, renameTag } from './sidebar.js';
import { loadedCovers } from './rows.js';

export { hooks, hideMenu, updateHeadScrolled, renderMain, drawCard, confirmTrash, openTagMenu, drawn };

// The pieces of this folder redraw through the hooks, so none of them imports this module.
Object.assign(hooks, { render, refreshLibrary, drawCard });

/** Selects a book's row alone when the current view shows it; answers whether it did. */
export function selectRow(bookKey) {
  const w = drawn();
  if (!w || !listView(S.view) || !w.index.has(bookKey)) return false;
  S.selected.clear();
  S.selected.add(bookKey);
  S.anchor = bookKey;
  scrollRowIntoView(w.index.get(bookKey));
  renderSelection();
  return true;
}
export { trashBooks } from './actions.js';

// ---- library loading --------------------------------------------------------------------

/** Reads the library (and the unpackaged folders) again; answers whether it is to be drawn again. */
export async function readLibrary(onlyIfChanged) {
  if (!S.cfg.workspacePath) return false;
  // An equal answer leaves the list held in place, so its identity tells a change.
  const old = S.books;
  const folders = onlyIfChanged ? JSON.stringify(S.pendingFolders) : null;
  try {
    const list = await invoke('list_library', { workspace: S.cfg.workspacePath });
    if (Array.isArray(list)) S.books = heldOrNew(S.books, shareEmptyTags(list));
  } catch {
    // the books shown before stay
  }
  if (S.cfg.autoCbz === false) {
    try {
      const f = await invoke('list_download_folders', { workspace: S.cfg.workspacePath });
      S.pendingFolders = Array.isArray(f) ? f : [];
    } catch {
      S.pendingFolders = [];
    }
  } else S.pendingFolders = [];
  return !onlyIfChanged || S.books !== old || JSON.stringify(S.pendingFolders) !== folders;
}

export async function refreshLibrary(onlyIfChanged) {
  if (await readLibrary(onlyIfChanged)) render();
}

// ---- redraws ----------------------------------------------------------------------------

export function render() {
  saveJobs();
  renderSidebar();
  renderMain();
  if (!listView(S.view)) drawCard();
  renderStatus();
}

/**
 * The first drawing of a library: the rows on screen beside the preview panel's room, and the rest
 * of the screen (the sidebar's counts, the status bar) once they have been painted.
 */
export function renderFirst() {
  hooks.placePanel();
  renderMain();
  requestAnimationFrame(() =>
    setTimeout(() => {
      saveJobs();
      renderSidebar();
      renderStatus();
    }, 0),
  );
}

export function tick() {
  renderSidebar();
  renderStatus();
  if (['organizer', 'covers', 'tidy'].includes(S.view)) return;
  if (S.view === 'activity') hooks.tickJobs();
  else if (!listView(S.view)) renderMain();
  else refreshRows();
}

/** Progress only: the drawn rows' badges, without the sidebar. */
export function tickRows() {
  if (listView(S.view)) refreshRows();
}

/** The status bar (a screen of its own, through the hook) and the banner that follows set-up. */
export function renderStatus() {
  hooks.renderStatus();
  paintBanner();
}

export async function manualRefresh() {
  const b = $('#refresh');
  if (b) {
    b.classList.remove('spinning');
    void b.offsetWidth;
    b.classList.add('spinning');
  }
  hooks.resetPreviewCache?.();
  try {
    S.setupStatus = await invoke('check_setup', { workspace: S.cfg.workspacePath });
  } catch {
    // the previous status stays
  }
  await refreshLibrary();
  toast('Library refreshed.');
}

export function setView(view) {
  S.view = view;
  S.selected.clear();
  S.query = '';
  const f = $('#search');
  if (f) f.value = '';
  render();
}

function setSort(k, dir) {
  S.cfg.librarySort = `${k}-${dir}`;
  hooks.saveSoon();
  renderMain();
}

// ---- the library's keys -----------------------------------------------------------------

// A focused control answers Space itself (a checkbox ticks, a button presses).
const CONTROL = 'button, input, select, textarea, summary, a[href], [role="button"], [role="menuitem"], [contenteditable="true"]';
const onControl = () => !!document.activeElement?.closest?.(CONTROL);

let menuByKeyAt = -1;

// The book menu from the keyboard: for the row holding the focus, else the current row.
function openMenuFromKey() {
  const w = drawn();
  if (!w || !w.rows.length) return false;
  const own = document.activeElement?.closest?.('#main [data-key]');
  const bookKey = own ? own.dataset.key : S.anchor && w.index.has(S.anchor) ? S.anchor : null;
  if (!bookKey) return false;
  const i = w.index.get(bookKey);
  scrollRowIntoView(i);
  const row = document.querySelector(`#main [data-i="${i}"]`);
  const r = row ? row.getBoundingClientRect() : { left: 200, bottom: 200 };
  menuByKeyAt = performance.now();
  openTagMenu({ preventDefault() {}, clientX: r.left + 48, clientY: Math.min(r.bottom, window.innerHeight - 8) }, bookKey, true, true);
  return true;
}

/** The library keys, after the page-wide rules; answers true when the key was used. */
export function libraryKey(e) {
  const mod = e.metaKey || e.ctrlKey;
  const lv = listView(S.view);
  const k = e.key;
  if (document.activeElement?.closest?.('#ctx')) return false;
  if (lv && (k === 'ContextMenu' || (k === 'F10' && e.shiftKey && !mod))) return openMenuFromKey();
  if (lv && !mod && k.startsWith('Arrow')) {
    moveSelection(k.slice(5).toLowerCase(), e.shiftKey);
    return true;
  }
  if (lv && mod && (k === 'a' || k === 'A')) {
    const w = drawn();
    if (w) for (const b of w.rows) S.selected.add(b.file);
    renderSelection();
    return true;
  }
  if (lv && k === 'Escape' && S.selected.size) {
    S.selected.clear();
    renderSelection();
    return true;
  }
  if (lv && mod && (k === 'Backspace' || k === 'Delete') && S.selected.size) {
    trashSelection();
    return true;
  }
  if (mod && (k === 'l' || k === 'L')) {
    $('#paste')?.focus();
    return true;
  }
  if (lv && !mod && k === ' ' && !onControl()) {
    hooks.togglePreview?.();
    return true;
  }
  if (mod && (k === 'r' || k === 'R')) {
    manualRefresh();
    return true;
  }
  return false;
}

// ---- handlers, bound once ---------------------------------------------------------------

export function initLibrary() {
  buildTagEntries();
  const main = $('#main');
  const sidebar = $('#sidebar');
  sidebar.addEventListener('click', (e) => {
    const b = e.target.closest('[data-view]');
    if (b) setView(b.dataset.view);
  });
  sidebar.addEventListener('dblclick', (e) => {
    const b = e.target.closest('[data-view^="tag-"]');
    if (b) renameTag(tagOfView(b.dataset.view));
  });
  sidebar.addEventListener('contextmenu', (e) => {
    const b = e.target.closest('[data-view^="tag-"]');
    if (b) tagEntryMenu(e, tagOfView(b.dataset.view));
  });
  $('#ctx').addEventListener('keydown', menuKey);
  $('#ws-reveal').addEventListener('click', () => invoke('reveal_in_finder', { workspace: S.cfg.workspacePath, files: [], translated: false }).catch(() => {}));

  main.addEventListener('scroll', (e) => {
    if (e.target.id === 'scroller') drawWindow();
  }, true);
  main.addEventListener('focusin', (e) => {
    if (e.target.closest('#tb')) drawWindow();
  });
  main.addEventListener('load', (e) => {
    const img = e.target;
    // A card filled for another book meanwhile has no picture yet; its own load comes later.
    if (img.tagName !== 'IMG' || !img.getAttribute('src')) return;
    img.classList.add('loaded');
    loadedCovers.add(img.getAttribute('src'));
  }, true);
  let searchTimer = null;
  main.addEventListener('input', (e) => {
    if (e.target.id !== 'search') return;
    S.query = e.target.value.toLowerCase();
    clearTimeout(searchTimer);
    searchTimer = setTimeout(renderMain, 150);
  });
  main.addEventListener('change', (e) => {
    if (e.target.id === 'sort-key') setSort(e.target.value, SORT_DEFAULT_DIR[e.target.value]);
    else if (e.target.id === 'sel-all') {
      const rows = drawn()?.rows || [];
      if (e.target.checked) for (const b of rows) S.selected.add(b.file);
      else for (const b of rows) S.selected.delete(b.file);
      renderSelection();
    }
  });
  main.addEventListener('click', (e) => {
    const t = e.target;
    const act = t.closest('[data-act]');
    if (act) return action(act.dataset.act);
    if (t.closest('#refresh')) return manualRefresh();
    const lay = t.closest('[data-layout]');
    if (lay) {
      S.cfg.libraryLayout = lay.dataset.layout;
      hooks.saveSoon();
      return renderMain();
    }
    if (t.closest('#sort-dir')) {
      const [k, d] = parseSort(S.cfg.librarySort);
      return setSort(k, d === 'asc' ? 'desc' : 'asc');
    }
    const th = t.closest('th[data-sort]');
    if (th) {
      const [k, d] = parseSort(S.cfg.librarySort);
      const nk = th.dataset.sort;
      return setSort(nk, nk === k ? (d === 'asc' ? 'desc' : 'asc') : SORT_DEFAULT_DIR[nk]);
    }
    const ver = t.closest('[data-ver]');
    const row = t.closest('[data-key]');
    if (ver && row) {
      S.selected.clear();
      S.selected.add(row.dataset.key);
      S.anchor = row.dataset.key;
      const v = indexOf(S.books).byKey.get(ver.dataset.ver);
      if (v) hooks.previewBook?.(v);
      renderSelection();
      return;
    }
    const w = drawn();
    if (row && w) {
      const b = w.rows[Number(row.dataset.i)];
      if (b) clickRow(e, b);
    }
  });
  main.addEventListener('contextmenu', (e) => {
    // The menu key also sends a contextmenu event after its keydown opened the menu.
    if (performance.now() - menuByKeyAt < 400) return e.preventDefault();
    const row = e.target.closest('[data-key]');
    if (row && listView(S.view)) openTagMenu(e, row.dataset.key, true);
  });
  // Drawn only when seen: a resized window lays the grid out again.
  new ResizeObserver(relayout).observe(main);
}
