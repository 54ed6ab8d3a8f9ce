// The library's main area: the head, the banner and the rows, drawn in a window (only what is
// on screen), and the selection drawn on them. Every outside text goes through esc().

import { S } from '../../state.js';
import { $, $$ } from '../../dom.js';
import { esc, fmtNum } from '../../format.js';
import { key } from '../../platform.js';
import {
  indexOf, viewRows, viewKey, latestJobs, listView, tagOfView, tagName, viewMeta, SORT_LABEL, parseSort,
} from '../../rules/model.js';
import { ROW_H, HEAD_CLEAR, gridMetrics, gridHeight, gridRange, listRange } from '../../rules/layout.js';
import { renderJobs } from '../jobs/jobs.js';
import { releaseCovers, rowHtml, cardHtml, paintBadge } from './rows.js';
import { drawCard } from './card.js';
import { hooks } from './hooks.js';

let rowsKey = '';
let renderedView = '';
// The drawn window: rows and how they are laid out.
let W = null;

// ---- the main area ----------------------------------------------------------------------

function bannerHtml() {
  const st = S.setupStatus;
  if (st && (!st.translator || !st.downloader)) {
    const text = !st.translator ? "The translator isn't installed yet." : "The downloader isn't installed yet.";
    return `<div class="banner"><span>${text}</span><button class="btn small" data-act="setup">${S.setupRunning ? 'Installing…' : 'Install now'}</button></div>`;
  }
  if (st && st.outdated)
    return `<div class="banner info"><span>This version of Kobarin uses an updated translator. Update components before translating.</span><button class="btn small" data-act="setup">${S.setupRunning ? 'Updating…' : 'Update components'}</button></div>`;
  if (S.view === 'inbox' && S.pendingFolders.length) {
    const n = S.pendingFolders.length;
    const text = n === 1 ? "1 downloaded folder isn't packaged as CBZ yet." : `${fmtNum(n)} downloaded folders aren't packaged as CBZ yet.`;
    return `<div class="banner info"><span>${text}</span><button class="btn small" data-act="package"${S.packaging ? ' disabled' : ''}>${S.packaging ? 'Packaging…' : 'Package as CBZ'}</button></div>`;
  }
  return '';
}

function headHtml(layout) {
  const [title, sub] = viewMeta(S.view, S.cfg);
  const [sk, sd] = parseSort(S.cfg.librarySort);
  let sortMenu = '';
  if (layout === 'grid') {
    const opts = Object.entries(SORT_LABEL)
      .map(([k, label]) => `<option value="${k}"${k === sk ? ' selected' : ''}>${label}</option>`)
      .join('');
    sortMenu = `<span class="sort-menu"><select class="picker small" id="sort-key" aria-label="Sort by">${opts}</select>` +
      `<button class="btn small" id="sort-dir" title="${sd === 'asc' ? 'Ascending' : 'Descending'}" aria-label="Reverse order">${sd === 'asc' ? '▲' : '▼'}</button></span>`;
  }
  return `<div class="main-head float" id="main-head">
    <div class="mh-title">${esc(title)}</div><div class="mh-sub">${esc(sub)}</div>
    <div class="mh-tools">
      <button class="tb-btn" id="refresh" title="Refresh (${key('R')})" aria-label="Refresh">↻</button>
      <div class="seg small" role="group" aria-label="View as">
        <button data-layout="list" class="${layout !== 'grid' ? 'on' : ''}">As list</button><button data-layout="grid" class="${layout === 'grid' ? 'on' : ''}">As covers</button>
      </div>
      ${sortMenu}
      <input id="search" class="fld search" type="search" placeholder="Search" aria-label="Search books" value="${esc(S.query)}" spellcheck="false" autocomplete="off">
    </div>
  </div>`;
}

function emptyHtml() {
  let hint;
  if (S.query) hint = `No books match “${esc(S.query)}”.`;
  else if (S.view === 'inbox') hint = 'Paste gallery URLs or IDs in the toolbar. New downloads land here.';
  else if (S.view === 'translated') hint = 'Translated books appear here when their job finishes.';
  else if (S.view === 'ready') hint = 'Rename new books, or drop CBZ files into library/, and they show up here.';
  else if (tagOfView(S.view)) hint = `No books are tagged ${esc(tagName(S.cfg, tagOfView(S.view)))}. Right-click books to tag them.`;
  else hint = 'library/ is empty.';
  return `<div class="empty"><div class="empty-title">No books</div><div class="empty-hint">${hint}</div></div>`;
}

export function renderMain() {
  const main = $('#main');
  if (!listView(S.view)) {
    W = null;
    rowsKey = '';
    main.replaceChildren();
    main.className = 'other';
    if (S.view === 'activity') {
      main.className = 'other jobs';
      renderJobs(main);
    } else {
      main.insertAdjacentHTML('beforeend', `<div class="empty"><div class="empty-title">Not available yet</div><div class="empty-hint">This screen comes with a later version.</div></div>`);
    }
    renderedView = S.view;
    return;
  }
  const t0 = performance.now();
  const { rows, groups, status } = viewRows(S);
  const tRows = performance.now();
  const index = new Map();
  for (let i = 0; i < rows.length; i++) index.set(rows[i].file, i);
  for (const k of Array.from(S.selected)) if (!index.has(k)) S.selected.delete(k);
  rowsKey = null;

  const layout = S.cfg.libraryLayout === 'grid' ? 'grid' : 'list';
  const sameView = renderedView === S.view && W && W.layout === layout;
  const oldScroll = sameView ? $('#scroller')?.scrollTop || 0 : 0;
  const focus = document.activeElement && document.activeElement.id === 'search'
    ? [document.activeElement.selectionStart, document.activeElement.selectionEnd] : null;

  if (sameView && softRedraw(rows, groups, status, index)) {
    S.lastDraw = { rows: tRows - t0, soft: performance.now() - tRows };
    return;
  }
  const oldHost = $('#rows-host');
  if (oldHost) releaseCovers(oldHost);
  main.className = 'lib layout-' + layout;
  // The head stays while only the rows change, so typing in the search field is never disturbed.
  const headKey = [S.view, layout, S.cfg.librarySort, viewMeta(S.view, S.cfg)[0]].join('|');
  const head = $('#main-head');
  const scrollerHtml = `<div class="scroller" id="scroller"><div class="head-spacer"></div>${bannerHtml()}<div id="rows-host"></div></div>`;
  if (head && head.dataset.head === headKey) {
    $('#scroller').remove();
    head.insertAdjacentHTML('afterend', scrollerHtml);
    const field = $('#search');
    if (document.activeElement !== field) field.value = S.query;
  } else {
    main.innerHTML = headHtml(layout) + scrollerHtml;
    $("#main-head").dataset.head = headKey;
  }
  const host = $('#rows-host');
  const jobOf = latestJobs(S.jobs);
  W = { layout, rows, groups, status, jobOf, first: -1, last: -1, index, view: S.view, sort: S.cfg.librarySort || 'added-desc', banner: bannerHtml() };
  if (!rows.length) host.innerHTML = emptyHtml();
  else if (layout === 'grid') buildGrid(host);
  else buildList(host);
  renderedView = S.view;
  const tBuilt = performance.now();

  const scroller = $('#scroller');
  scroller.scrollTop = oldScroll;
  drawWindow();
  const tWindow = performance.now();
  if (focus && document.activeElement?.id !== 'search') {
    const f = $('#search');
    f.focus();
    f.setSelectionRange(focus[0], focus[1]);
  }
  updateHeadScrolled(scroller);
  drawCard();
  S.lastDraw = { rows: tRows - t0, build: tBuilt - tRows, window: tWindow - tBuilt, rest: performance.now() - tWindow };
}

// The same view with other rows (a search, a status change): the frame, the head and the
// table stay, and only the drawn window of rows is replaced.
function softRedraw(rows, groups, status, index) {
  const head = $('#main-head');
  const headKey = [S.view, W.layout, S.cfg.librarySort, viewMeta(S.view, S.cfg)[0]].join('|');
  const banner = bannerHtml();
  if (!head || head.dataset.head !== headKey || !rows.length || !W.rows.length || banner !== W.banner) return false;
  if (W.layout === 'list' && (groups.size > 0) !== W.tbody.closest('table').classList.contains('wide')) return false;
  releaseCovers(W.layout === 'grid' ? W.grid : W.tbody);
  Object.assign(W, { rows, groups, status, jobOf: latestJobs(S.jobs), index, first: -1, last: -1 });
  if (W.layout === 'grid') W.grid.parentElement.style.height = gridHeight(rows.length, W) + 'px';
  else $('#sel-all').checked = rows.every((b) => S.selected.has(b.file));
  const field = $('#search');
  if (field && document.activeElement !== field) field.value = S.query;
  drawWindow();
  drawCard();
  return true;
}

function buildList(host) {
  const anyGroups = W.groups.size > 0;
  const [sk, sd] = parseSort(S.cfg.librarySort);
  const th = (k, label) => {
    const on = sk === k;
    return `<th class="sortable${on ? ' on' : ''}" data-sort="${k}" aria-sort="${on ? (sd === 'asc' ? 'ascending' : 'descending') : 'none'}">${label}${on ? `<span class="arrow">${sd === 'asc' ? '▲' : '▼'}</span>` : ''}</th>`;
  };
  const allSel = W.rows.length > 0 && W.rows.every((b) => S.selected.has(b.file));
  host.innerHTML = `<table class="lib-table${anyGroups ? ' wide' : ''}">
    <colgroup><col class="c-sel"><col class="c-title"><col class="c-artist"><col class="c-lang"><col class="c-pages"><col class="c-added"></colgroup>
    <thead><tr><th class="c-sel"><input type="checkbox" id="sel-all" aria-label="Select all"${allSel ? ' checked' : ''}></th>${th('title', 'Title')}${th('artist', 'Artist')}<th>Language</th>${th('pages', 'Pages')}${th('added', 'Added')}</tr></thead>
    <tbody id="tb"></tbody></table>`;
  W.tbody = $('#tb');
}

function buildGrid(host) {
  const m = gridMetrics(host.clientWidth);
  Object.assign(W, m);
  host.innerHTML = `<div class="grid-wrap" style="height:${gridHeight(W.rows.length, W)}px"><div class="grid" id="grid" style="grid-template-columns:repeat(${m.cols}, 1fr);--card-h:${m.cardH}px"></div></div>`;
  W.grid = $('#grid');
}

// The rows or cards on screen, plus a few around them; covers load only once they show.
function visibleRange() {
  const sc = $('#scroller');
  if (!sc || !W) return null;
  const top = sc.scrollTop;
  const h = sc.clientHeight;
  if (W.layout === 'grid') return gridRange(top, h, W.grid.parentElement.offsetTop + 8, W.rows.length, W);
  return listRange(top, h, W.tbody.offsetTop, W.rows.length);
}

export function drawWindow() {
  if (!W || !W.rows.length) return;
  const r = visibleRange();
  if (!r) return;
  if (r.first !== W.first || r.last !== W.last) {
    W.first = r.first;
    W.last = r.last;
    // Old covers let go of their pictures at once: rows leave the DOM faster than the
    // collector runs, and each would keep its decoded picture until then.
    releaseCovers(W.layout === 'grid' ? W.grid : W.tbody);
    const html = [];
    for (let i = r.first; i < r.last; i++) html.push(W.layout === 'grid' ? cardHtml(W, W.rows[i], i) : rowHtml(W, W.rows[i], i));
    if (W.layout === 'grid') {
      W.grid.style.transform = `translateY(${Math.floor(r.first / W.cols) * W.pitch}px)`;
      W.grid.innerHTML = html.join('');
    } else {
      W.tbody.innerHTML = `<tr class="spacer" style="height:${r.first * ROW_H}px"></tr>${html.join('')}<tr class="spacer" style="height:${(W.rows.length - r.last) * ROW_H}px"></tr>`;
    }
  }
  // Covers are asked for only once their row is on screen.
  const root = W.layout === 'grid' ? W.grid : W.tbody;
  for (const img of root.querySelectorAll('img[data-src]')) {
    const i = Number(img.dataset.i);
    if (i >= r.vFirst && i < r.vLast) {
      img.src = img.dataset.src;
      img.removeAttribute('data-src');
    }
  }
}

export function paintBadges() {
  if (!W) return;
  W.jobOf = latestJobs(S.jobs);
  for (const slot of $$('#main .badge-slot')) {
    const b = W.rows[Number(slot.dataset.i)];
    if (b) paintBadge(W, slot, b);
  }
}

export function renderSelection() {
  if (!W) return;
  for (const r of $$('#main [data-key]')) {
    const on = S.selected.has(r.dataset.key);
    r.classList.toggle('selected', on);
    const box = r.querySelector('input.sel');
    if (box) box.checked = on;
  }
  const all = $('#sel-all');
  if (all) all.checked = W.rows.length > 0 && W.rows.every((b) => S.selected.has(b.file));
  drawCard();
}

export function scrollRowIntoView(i) {
  const sc = $('#scroller');
  if (!sc || !W) return;
  let top;
  let h;
  if (W.layout === 'grid') {
    top = W.grid.parentElement.offsetTop + 8 + Math.floor(i / W.cols) * W.pitch;
    h = W.cardH;
  } else {
    top = W.tbody.offsetTop + i * ROW_H;
    h = ROW_H;
  }
  const bottomPad = $('#floatcard').hidden ? 8 : 68;
  if (top < sc.scrollTop + HEAD_CLEAR) sc.scrollTop = top - HEAD_CLEAR;
  else if (top + h > sc.scrollTop + sc.clientHeight - bottomPad) sc.scrollTop = top + h - sc.clientHeight + bottomPad;
  drawWindow();
}

export function clickRow(e, b) {
  const i = W.index.get(b.file);
  const toggle = e.target.classList.contains('sel') || e.metaKey || e.ctrlKey;
  if (toggle) {
    if (S.selected.has(b.file)) S.selected.delete(b.file);
    else S.selected.add(b.file);
    S.anchor = b.file;
  } else if (e.shiftKey && S.anchor) {
    const a = W.index.has(S.anchor) ? W.index.get(S.anchor) : 0;
    const [from, to] = a <= i ? [a, i] : [i, a];
    for (let k = from; k <= to; k++) S.selected.add(W.rows[k].file);
  } else {
    S.selected.clear();
    S.selected.add(b.file);
    S.anchor = b.file;
    if (!S.previewOpen) hooks.openPreview?.();
  }
  scrollRowIntoView(i);
  renderSelection();
}

export function moveSelection(dir, extend) {
  if (!W || !W.rows.length) return;
  const step = W.layout === 'grid' ? { up: -W.cols, down: W.cols, left: -1, right: 1 }[dir] : { up: -1, down: 1 }[dir];
  if (!step) return;
  let i;
  if (!W.index.has(S.anchor)) i = 0;
  else i = Math.max(0, Math.min(W.rows.length - 1, W.index.get(S.anchor) + step));
  const b = W.rows[i];
  if (!extend) S.selected.clear();
  S.selected.add(b.file);
  S.anchor = b.file;
  scrollRowIntoView(i);
  renderSelection();
}

export const selectedBooks = () => {
  const ix = indexOf(S.books);
  return Array.from(S.selected, (k) => ix.byKey.get(k)).filter(Boolean);
};

export function updateHeadScrolled(sc) {
  const head = sc && sc.previousElementSibling;
  if (head && head.classList.contains('main-head') && head.classList.contains('float')) head.classList.toggle('scrolled', sc.scrollTop > 0);
}

/** The drawn window, or null when no list is drawn. */
export const drawn = () => W;

/** After progress: the rows are drawn again only when they changed, else only their badges. */
export function refreshRows() {
  if (!W) return;
  // The key of the drawn rows is worked out only here, when progress asks whether they changed.
  if (rowsKey === null) rowsKey = viewKey(W.view, W.sort, W.rows, W.status);
  const { rows, status } = viewRows(S);
  const k = viewKey(S.view, S.cfg.librarySort || 'added-desc', rows, status);
  if (k !== rowsKey && document.activeElement?.id !== 'search') renderMain();
  else paintBadges();
}

/** A resized window: the grid is laid out again when its columns change, else the window redrawn. */
export function relayout() {
  if (!W || !W.rows.length) return;
  if (W.layout === 'grid') {
    const m = gridMetrics($('#rows-host').clientWidth);
    if (m.cols !== W.cols || Math.abs(m.cardH - W.cardH) > 1) {
      renderMain();
      return;
    }
  }
  W.first = -1;
  drawWindow();
}
