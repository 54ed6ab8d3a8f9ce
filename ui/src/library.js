// The library screen: list and grid views drawn in windows (only what is on screen), sorting,
// search, selection, banners, the selection bar, the Trash with Undo, the tag menu and the
// sidebar. Every outside text reaches the DOM through esc() or textContent.

import { S } from './state.js';
import { invoke } from './bridge.js';
import { $, $$, el, toast, openSheet, closeSheet, isTextField } from './dom.js';
import { esc, fmtAgo, fmtNum, plural } from './format.js';
import { FM, key } from './platform.js';
import {
  TAGS, indexOf, viewRows, viewKey, sidebarCounts, selectionActions, statusOf, latestJobs, nameOf, stem,
  langBadge, listView, grouped, tagOfView, tagName, viewMeta, versionsOf, SORT_LABEL, SORT_DEFAULT_DIR,
  parseSort, needsAttention, TAG_COLOUR_NAME,
} from './model.js';
import { presets, presetOf, presetShort, aiKeyMissing } from './settings.js';
import { saveJobs, addJob, runNextTranslate, renderJobs, failedCount, issueCount } from './jobs.js';

export const hooks = { runSetup: () => {}, openSettings: () => {}, saveSoon: () => {}, openRename: null };

const ROW_H = 40;
const LIST_OVERSCAN = 6;
const GRID_GAP_X = 14;
const GRID_GAP_Y = 18;
const GRID_MIN = 132;
const GRID_PAD_X = 16;
const HEAD_CLEAR = 86;

export const loadedCovers = new Set();
let rowsKey = '';
let renderedView = '';
// The drawn window: rows and how they are laid out.
let W = null;

// ---- paths and URLs ---------------------------------------------------------------------

export const bookPath = (name, translated) =>
  S.cfg.workspacePath.replace(/\/+$/, '') + '/' + (translated ? 'translated' : 'library') + '/' + name;
export const pathOf = (b) => bookPath(nameOf(b), b.out);
export const coverUrl = (b) => 'cbz://localhost/' + encodeURIComponent(pathOf(b)) + '?thumb';

// ---- library loading --------------------------------------------------------------------

export async function refreshLibrary(onlyIfChanged) {
  if (!S.cfg.workspacePath) return;
  const before = onlyIfChanged ? JSON.stringify([S.books, S.pendingFolders]) : null;
  try {
    const list = await invoke('list_library', { workspace: S.cfg.workspacePath });
    if (Array.isArray(list)) S.books = list;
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
  if (onlyIfChanged && JSON.stringify([S.books, S.pendingFolders]) === before) return;
  render();
}

// ---- redraws ----------------------------------------------------------------------------

export function render() {
  saveJobs();
  renderSidebar();
  renderMain();
  if (!listView(S.view)) drawCard();
  renderStatus();
}

export function tick() {
  renderSidebar();
  renderStatus();
  if (['organizer', 'covers', 'tidy'].includes(S.view)) return;
  if (!listView(S.view)) {
    renderMain();
    return;
  }
  if (!W) return;
  // The key of the drawn rows is worked out only here, when progress asks whether they changed.
  if (rowsKey === null) rowsKey = viewKey(W.view, W.sort, W.rows, W.status);
  const { rows, status } = viewRows(S);
  const k = viewKey(S.view, S.cfg.librarySort || 'added-desc', rows, status);
  if (k !== rowsKey && document.activeElement?.id !== 'search') renderMain();
  else paintBadges();
}

export function renderStatus() {
  const bar = $('#statusbar');
  if (!bar) return;
  const parts = [];
  if (S.setupRunning) parts.push('Installing components…');
  bar.textContent = parts.join(' · ');
}

export function renderSidebar() {
  const c = sidebarCounts(S);
  for (const b of $$('#sidebar [data-view]')) {
    b.classList.toggle('active', b.dataset.view === S.view);
    const count = b.querySelector('.count');
    if (!count || b.dataset.view === 'activity') continue;
    const t = tagOfView(b.dataset.view);
    const n = t ? c.tags[t] : c[b.dataset.view];
    count.textContent = n ? fmtNum(n) : '';
  }
  for (const [t] of TAGS) {
    const name = $(`#sidebar [data-view="tag-${t}"] .sb-name`);
    if (name && !name.querySelector('input')) name.textContent = tagName(S.cfg, t);
  }
  const ind = $('#jobs-ind');
  const running = S.jobs.some((j) => j.state === 'running');
  const failed = failedCount();
  ind.replaceChildren();
  ind.classList.toggle('failed', !running && failed > 0);
  if (running) ind.append(el('span', 'pulse'));
  else if (failed) ind.textContent = `${failed} failed`;
}

/** The sidebar's tag entries, built once. */
export function buildTagEntries() {
  const group = $('#sb-tags');
  for (const [t] of TAGS) {
    const b = el('button', 'sb-item');
    b.dataset.view = 'tag-' + t;
    b.append(el('span', 'sb-dot tag-' + t), el('span', 'sb-name', tagName(S.cfg, t)), el('span', 'count'));
    group.append(b);
  }
}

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
    return `<div class="banner info"><span>${text}</span><button class="btn small" data-act="package">Package as CBZ</button></div>`;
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
      const [t, s] = viewMeta('activity', S.cfg);
      main.insertAdjacentHTML('beforeend', `<div class="main-head float"><div class="mh-title">${esc(t)}</div><div class="mh-sub">${esc(s)}</div></div>`);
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
  if (W.layout === 'grid') W.grid.parentElement.style.height = gridHeight(rows.length) + 'px';
  else $('#sel-all').checked = rows.every((b) => S.selected.has(b.file));
  const field = $('#search');
  if (field && document.activeElement !== field) field.value = S.query;
  drawWindow();
  drawCard();
  return true;
}

const gridHeight = (n) => Math.ceil(n / W.cols) * W.pitch - GRID_GAP_Y + 8 + 90;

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

function gridMetrics(host) {
  const width = Math.max(GRID_MIN, host.clientWidth - GRID_PAD_X * 2);
  const cols = Math.max(1, Math.floor((width + GRID_GAP_X) / (GRID_MIN + GRID_GAP_X)));
  const cardW = (width - (cols - 1) * GRID_GAP_X) / cols;
  const coverH = ((cardW - 12) * 7) / 5;
  const cardH = Math.round(coverH + 12 + 6 + 32 + 16);
  return { cols, cardW, cardH, pitch: cardH + GRID_GAP_Y };
}

function buildGrid(host) {
  const m = gridMetrics(host);
  Object.assign(W, m);
  host.innerHTML = `<div class="grid-wrap" style="height:${gridHeight(W.rows.length)}px"><div class="grid" id="grid" style="grid-template-columns:repeat(${m.cols}, 1fr);--card-h:${m.cardH}px"></div></div>`;
  W.grid = $('#grid');
}

// The rows or cards on screen, plus a few around them; covers load only once they show.
function visibleRange() {
  const sc = $('#scroller');
  if (!sc || !W) return null;
  const top = sc.scrollTop;
  const h = sc.clientHeight;
  if (W.layout === 'grid') {
    const base = W.grid.parentElement.offsetTop + 8;
    const r0 = Math.max(0, Math.floor((top - base) / W.pitch));
    const r1 = Math.max(0, Math.ceil((top + h - base) / W.pitch));
    const n = W.rows.length;
    return { first: Math.min(n, Math.max(0, r0 - 1) * W.cols), last: Math.min(n, (r1 + 1) * W.cols), vFirst: Math.min(n, r0 * W.cols), vLast: Math.min(n, r1 * W.cols) };
  }
  const base = W.tbody.offsetTop;
  const v0 = Math.max(0, Math.floor((top - base) / ROW_H));
  const v1 = Math.max(0, Math.ceil((top + h - base) / ROW_H));
  const n = W.rows.length;
  return { first: Math.max(0, v0 - LIST_OVERSCAN), last: Math.min(n, v1 + LIST_OVERSCAN), vFirst: Math.min(n, v0), vLast: Math.min(n, v1) };
}

function drawWindow() {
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
    for (let i = r.first; i < r.last; i++) html.push(W.layout === 'grid' ? cardHtml(W.rows[i], i) : rowHtml(W.rows[i], i));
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

function releaseCovers(root) {
  for (const img of root.querySelectorAll('img[src]')) img.removeAttribute('src');
}

function tagDots(b) {
  const g = W.groups.get(b.file) || [b];
  const have = new Set();
  for (const v of g) for (const t of v.tags || []) have.add(t);
  const list = TAGS.filter(([t]) => have.has(t));
  if (!list.length) return '';
  const title = list.map(([t]) => tagName(S.cfg, t)).join(', ');
  return `<span class="dots" title="${esc(title)}">${list.map(([t]) => `<i class="dot tag-${t}"></i>`).join('')}</span>`;
}

function badgeHtml(b, cls) {
  const text = langBadge(b);
  if (!text.text) return '';
  return `<span class="lang${cls ? ' ' + cls : ''}">${esc(text.text)}${text.ai ? '<sup>AI</sup>' : ''}</span>`;
}

function langCell(b, row) {
  const g = W.groups.get(b.file);
  if (!g) return badgeHtml(b) || (row ? '—' : '');
  return `<span class="versions">${g
    .map((v) => {
      const t = langBadge(v);
      const label = t.text ? esc(t.text) + (t.ai ? '<sup>AI</sup>' : '') : '?';
      return `<button class="ver lang${S.previewKey === v.file ? ' on' : ''}" data-ver="${esc(v.file)}" title="${esc('Preview ' + nameOf(v))}">${label}</button>`;
    })
    .join('')}</span>`;
}

function coverImg(b, i, cls) {
  const url = coverUrl(b);
  const loaded = loadedCovers.has(url);
  return `<img class="${cls}${loaded ? ' loaded' : ''}" data-i="${i}" data-src="${esc(url)}" alt="" draggable="false">`;
}

/** The cover badge of a book: only what moves or needs the user. */
export function coverBadge(b, status, job) {
  if (status === 'failed' && needsAttention(job)) {
    const tip = job.page && job.pages ? `Failed at page ${job.page} of ${job.pages}, see Jobs` : 'Failed, see Jobs';
    return { kind: 'failed', p: 0, tip };
  }
  if (status === 'queued') return { kind: 'queued', p: 0, tip: `Queued · ${presetOf(S.cfg, job && job.preset).label}` };
  if (status === 'translating') {
    const known = job && job.pages > 0;
    const tip = (known && job.page ? `Page ${job.page} of ${job.pages} · ` : '') + (job.stageLabel || 'Starting') + ` · ${presetOf(S.cfg, job.preset).label}`;
    return { kind: known ? 'run' : 'run starting', p: known ? Math.min(1, (job.page || 0) / job.pages) : 0, tip };
  }
  return null;
}

const badgeMarkup = (bd) =>
  bd ? `<span class="cv-badge ${bd.kind}" style="--p:${bd.p}" role="img" title="${esc(bd.tip)}" aria-label="${esc(bd.tip)}"></span>` : '';

export function paintBadge(slot, b) {
  const bd = coverBadge(b, W.status(b), W.jobOf(b));
  const cur = slot.firstElementChild;
  if (!bd) {
    slot.replaceChildren();
    return;
  }
  if (cur && cur.className === 'cv-badge ' + bd.kind) {
    cur.style.setProperty('--p', bd.p);
    cur.title = bd.tip;
    cur.setAttribute('aria-label', bd.tip);
  } else slot.innerHTML = badgeMarkup(bd);
}

function paintBadges() {
  if (!W) return;
  W.jobOf = latestJobs(S.jobs);
  for (const slot of $$('#main .badge-slot')) {
    const b = W.rows[Number(slot.dataset.i)];
    if (b) paintBadge(slot, b);
  }
}

function rowHtml(b, i) {
  const info = indexOf(S.books).info.get(b);
  const sel = S.selected.has(b.file);
  const full = stem(nameOf(b));
  const bd = coverBadge(b, W.status(b), W.jobOf(b));
  return `<tr class="row${i % 2 ? ' alt' : ''}${sel ? ' selected' : ''}" data-key="${esc(b.file)}" data-i="${i}">
    <td class="c-sel"><input type="checkbox" class="sel" aria-label="Select"${sel ? ' checked' : ''}></td>
    <td class="c-title" title="${esc(full)}"><span class="mini">${coverImg(b, i, 'mini-cover')}<span class="badge-slot" data-i="${i}">${badgeMarkup(bd)}</span></span><span class="t selectable">${esc(info.title)}</span>${tagDots(b)}</td>
    <td class="c-artist" title="${esc(info.artist)}">${esc(info.artist)}</td>
    <td class="c-lang">${langCell(b, true)}</td>
    <td class="c-pages">${b.pages ? fmtNum(b.pages) : '—'}</td>
    <td class="c-added">${esc(fmtAgo(b.added))}</td></tr>`;
}

function cardHtml(b, i) {
  const info = indexOf(S.books).info.get(b);
  const sel = S.selected.has(b.file);
  const bd = coverBadge(b, W.status(b), W.jobOf(b));
  return `<div class="card${sel ? ' selected' : ''}" data-key="${esc(b.file)}" data-i="${i}" title="${esc(stem(nameOf(b)))}">
    <div class="cover">${coverImg(b, i, 'cover-img')}<span class="cv-lang">${langCell(b, false)}</span><span class="badge-slot" data-i="${i}">${badgeMarkup(bd)}</span></div>
    <div class="card-title">${tagDots(b)}${esc(info.title)}</div>
    <div class="card-artist">${esc(info.artist)}</div></div>`;
}

// ---- selection --------------------------------------------------------------------------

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

function scrollRowIntoView(i) {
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

function clickRow(e, b) {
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

const selectedBooks = () => {
  const ix = indexOf(S.books);
  return Array.from(S.selected, (k) => ix.byKey.get(k)).filter(Boolean);
};

// ---- the floating card's first row ------------------------------------------------------

export function selectionBar(sel) {
  const a = selectionActions(sel, S);
  const bar = el('div', 'sel-bar');
  bar.append(el('span', 'sel-count', `${fmtNum(sel.length)} selected`));
  const spacer = el('span', 'grow');
  bar.append(spacer);
  if (a.unqueue) bar.append(btn('Remove from queue', 'btn small danger', () => action('unqueue')));
  if (S.view !== 'translated') {
    const r = btn('Rename with AI…', 'btn small', () => action('rename'));
    r.disabled = !a.renamable.length;
    bar.append(r);
    const split = el('span', 'split' + (grouped(S.view) ? ' plain' : ' primary'));
    const n = a.queueable.length;
    const go = btn(a.verb + (n > 1 ? ` ${fmtNum(n)}` : ''), 'split-go', () => action('translate', pick.value));
    go.disabled = !n;
    const pick = el('select', 'split-pick');
    pick.setAttribute('aria-label', 'Translation preset');
    for (const p of presets(S.cfg)) {
      const o = el('option', null, p.label);
      o.value = p.id;
      if (p.id === a.preset) o.selected = true;
      pick.append(o);
    }
    split.append(go, pick);
    bar.append(split);
  }
  return bar;
}

function btn(label, cls, fn) {
  const b = el('button', cls, label);
  b.type = 'button';
  b.addEventListener('click', fn);
  return b;
}

export function drawCard() {
  const card = $('#floatcard');
  const sel = listView(S.view) ? selectedBooks() : [];
  if (!sel.length) {
    card.hidden = true;
    card.replaceChildren();
    $('#main').classList.remove('with-card');
    return;
  }
  card.replaceChildren(selectionBar(sel));
  const wasHidden = card.hidden;
  card.hidden = false;
  if (wasHidden) {
    card.classList.remove('in');
    void card.offsetWidth;
    card.classList.add('in');
  }
  $('#main').classList.add('with-card');
}

// ---- actions ----------------------------------------------------------------------------

export async function action(kind, presetId) {
  const sel = selectedBooks();
  const ws = S.cfg.workspacePath;
  if (kind === 'reveal') {
    if (!sel.length) {
      invoke('reveal_in_finder', { workspace: ws, files: [], translated: S.view === 'translated' }).catch(() => {});
      return;
    }
    const lib = sel.filter((b) => !b.out).map(nameOf);
    const tr = sel.filter((b) => b.out).map(nameOf);
    if (lib.length) invoke('reveal_in_finder', { workspace: ws, files: lib, translated: false }).catch(() => {});
    if (tr.length) invoke('reveal_in_finder', { workspace: ws, files: tr, translated: true }).catch(() => {});
  } else if (kind === 'rename') {
    const keys = sel.filter((b) => !['queued', 'translating', 'output'].includes(W.status(b))).map((b) => b.file);
    if (hooks.openRename) hooks.openRename(keys);
    else toast('Renaming with AI comes with a later version.');
  } else if (kind === 'unqueue') {
    const jobOf = latestJobs(S.jobs);
    const drop = new Set(sel.map(jobOf).filter((j) => j && j.state === 'queued'));
    S.jobs = S.jobs.filter((j) => !drop.has(j));
    render();
  } else if (kind === 'dismiss') {
    const jobOf = latestJobs(S.jobs);
    for (const b of sel) {
      const j = jobOf(b);
      if (j && j.state === 'failed') j.dismissed = true;
    }
    render();
  } else if (kind === 'translate') {
    const preset = presetOf(S.cfg, presetId);
    if (!preset.offline && aiKeyMissing(S.cfg)) {
      toast('Add your OpenRouter key in Settings → AI first.');
      hooks.openSettings('ai');
      return;
    }
    const jobOf = latestJobs(S.jobs);
    let n = 0;
    for (const b of sel) {
      const s = statusOf(b, jobOf, S.books);
      if (['queued', 'translating', 'english', 'output'].includes(s)) continue;
      addJob(b.file, preset.id, s === 'done');
      n++;
    }
    S.queuePaused = false;
    toast(`Queued ${fmtNum(n)} ${plural(n, 'book')} · ${preset.label}`);
    S.selected.clear();
    if (S.view === 'inbox') S.view = 'ready';
    render();
    runNextTranslate();
  } else if (kind === 'trash') trashSelection();
  else if (kind === 'setup') hooks.runSetup();
  else if (kind === 'package') {
    try {
      const made = await invoke('package_downloads', { workspace: ws });
      toast(made.length ? `Packaged ${fmtNum(made.length)} ${plural(made.length, 'book')}.` : 'Nothing new to package.');
    } catch (e) {
      toast(`Couldn't package: ${e}`);
    }
    await refreshLibrary();
  }
}

// ---- the Trash --------------------------------------------------------------------------

export function trashSelection() {
  let list = selectedBooks();
  let note = '';
  if (grouped(S.view)) {
    const rows = list.length;
    const all = [];
    const seen = new Set();
    for (const b of list) for (const v of W.groups.get(b.file) || versionsOf(b, S.books)) if (!seen.has(v.file)) seen.add(v.file), all.push(v);
    if (all.length > list.length) note = `That's ${fmtNum(rows)} ${plural(rows, 'book')} with every language version and translation. `;
    list = all;
  }
  confirmTrash(list, note);
}

export function confirmTrash(list, note) {
  const jobOf = latestJobs(S.jobs);
  const ix = indexOf(S.books);
  const busy = (b) => {
    if (!b.out) return statusOf(b, jobOf, S.books) === 'translating';
    const src = b.source && ix.byKey.get(b.source);
    const j = src ? jobOf(src) : null;
    return !!j && j.state === 'running';
  };
  const ok = list.filter((b) => !busy(b));
  const left = list.length - ok.length;
  if (!ok.length) {
    toast(left ? 'Stop the translation before moving a book to the Trash.' : 'Nothing selected.');
    return;
  }
  const sheet = openSheet('trash', 'small');
  const one = ok.length === 1;
  const title = one ? (ok[0].out ? 'Move this translation to the Trash?' : 'Move this book to the Trash?') : `Move ${fmtNum(ok.length)} files to the Trash?`;
  const head = el('div', 'sheet-head');
  head.append(el('div', 'sheet-title', title));
  head.append(el('div', 'sheet-text', note + (left ? `${fmtNum(left)} being translated will be left alone. ` : '') +
    `You can undo this, or put ${one ? 'it' : 'them'} back from the Trash in ${FM}.`));
  const files = el('div', 'trash-files selectable');
  for (const b of ok) files.append(el('div', null, nameOf(b)));
  const body = el('div', 'sheet-body');
  body.append(files);
  const foot = el('div', 'sheet-foot');
  const cancel = btn('Cancel', 'btn', closeSheet);
  cancel.id = 'trash-cancel';
  const go = btn('Move to Trash', 'btn primary', () => {
    closeSheet();
    trashBooks(ok, left);
  });
  go.id = 'trash-confirm';
  foot.append(cancel, go);
  sheet.append(head, body, foot);
  S.sheet.confirm = () => go.click();
  go.focus();
}

export async function trashBooks(list, left) {
  const ws = S.cfg.workspacePath;
  const pairs = [];
  let moved = 0;
  let failed = 0;
  let lastError = '';
  for (const b of list) {
    try {
      const where = b.out
        ? await invoke('trash_translation', { workspace: ws, file: nameOf(b), source: b.source || '' })
        : await invoke('trash_book', { workspace: ws, file: b.file, withTranslation: false });
      moved++;
      if (where) pairs.push([where, b.file]);
      S.selected.delete(b.file);
      const i = S.jobs.findIndex((j) => j.type === 'translate' && j.file === b.file && j.state === 'queued');
      if (i >= 0) S.jobs.splice(i, 1);
      if (S.previewKey === b.file) S.previewKey = null;
    } catch (e) {
      failed++;
      lastError = e;
    }
  }
  await refreshLibrary();
  let text = `Moved ${fmtNum(moved)} ${plural(moved, 'file')} to the Trash.`;
  if (failed) text += ` ${fmtNum(failed)} couldn't be moved: ${lastError}`;
  if (left) text += ` ${fmtNum(left)} being translated left alone.`;
  if (!pairs.length) {
    toast(text);
    return;
  }
  toast(text, {
    label: 'Undo',
    run: async () => {
      let back = 0;
      try {
        back = await invoke('restore_trashed', { workspace: ws, items: pairs });
      } catch {
        back = 0;
      }
      await refreshLibrary();
      const n = pairs.length;
      toast(back === n ? `Put back ${fmtNum(n)} ${plural(n, 'file')}.` : `Put back ${fmtNum(back)} of ${fmtNum(n)}. The rest are still in the Trash.`);
    },
  });
}

// ---- the right-click menu ---------------------------------------------------------------

export function hideMenu() {
  const m = $('#ctx');
  m.hidden = true;
  m.replaceChildren();
}

export function openTagMenu(e, bookKey, select) {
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
  const sel = select ? selectedBooks() : [book];
  const targets = [];
  const seen = new Set();
  for (const b of sel) {
    const g = select ? (W && W.groups.get(b.file)) || [b] : versionsOf(b, S.books);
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
    c.setAttribute('aria-label', label);
    c.dataset.tag = String(t);
    c.addEventListener('mouseenter', () => (hint.textContent = all ? `Remove “${label}”` : `Add “${label}”`));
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
  render();
}

// ---- colour labels in the sidebar -------------------------------------------------------

export function renameTag(colour) {
  const name = $(`#sidebar [data-view="tag-${colour}"] .sb-name`);
  if (!name || name.querySelector('input')) return;
  const f = el('input', 'tag-rename');
  f.type = 'text';
  f.value = tagName(S.cfg, colour);
  f.placeholder = TAG_COLOUR_NAME.get(colour);
  name.replaceChildren(f);
  f.focus();
  f.select();
  let done = false;
  const finish = (save) => {
    if (done) return;
    done = true;
    if (save) {
      const v = f.value.trim();
      const names = { ...(S.cfg.tagNames || {}) };
      if (v && v !== TAG_COLOUR_NAME.get(colour)) names[colour] = v;
      else delete names[colour];
      S.cfg.tagNames = names;
      hooks.saveSoon();
    }
    name.textContent = tagName(S.cfg, colour);
    render();
  };
  f.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') finish(true);
    else if (e.key === 'Escape') finish(false);
  });
  f.addEventListener('click', (e) => e.stopPropagation());
  f.addEventListener('mousedown', (e) => e.stopPropagation());
  f.addEventListener('blur', () => finish(true));
}

function tagEntryMenu(e, colour) {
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
      render();
    });
  }
  m.hidden = false;
  m.style.left = Math.min(e.clientX, window.innerWidth - 200) + 'px';
  m.style.top = Math.min(e.clientY, window.innerHeight - 80) + 'px';
}

// ---- refresh, switching views -----------------------------------------------------------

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

export function updateHeadScrolled(sc) {
  const head = sc && sc.previousElementSibling;
  if (head && head.classList.contains('main-head') && head.classList.contains('float')) head.classList.toggle('scrolled', sc.scrollTop > 0);
}

// ---- the library's keys -----------------------------------------------------------------

/** The library keys, after the page-wide rules; answers true when the key was used. */
export function libraryKey(e) {
  const mod = e.metaKey || e.ctrlKey;
  const lv = listView(S.view);
  const k = e.key;
  if (lv && !mod && k.startsWith('Arrow')) {
    moveSelection(k.slice(5).toLowerCase(), e.shiftKey);
    return true;
  }
  if (lv && mod && (k === 'a' || k === 'A')) {
    if (W) for (const b of W.rows) S.selected.add(b.file);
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
  if (lv && !mod && k === ' ') {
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
  $('#ws-reveal').addEventListener('click', () => invoke('reveal_in_finder', { workspace: S.cfg.workspacePath, files: [], translated: false }).catch(() => {}));

  main.addEventListener('scroll', (e) => {
    if (e.target.id === 'scroller') drawWindow();
  }, true);
  main.addEventListener('load', (e) => {
    const img = e.target;
    if (img.tagName !== 'IMG') return;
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
      if (e.target.checked) for (const b of W.rows) S.selected.add(b.file);
      else for (const b of W.rows) S.selected.delete(b.file);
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
    if (row && W) {
      const b = W.rows[Number(row.dataset.i)];
      if (b) clickRow(e, b);
    }
  });
  main.addEventListener('contextmenu', (e) => {
    const row = e.target.closest('[data-key]');
    if (row && listView(S.view)) openTagMenu(e, row.dataset.key, true);
  });
  // Drawn only when seen: a resized window lays the grid out again.
  new ResizeObserver(() => {
    if (!W || !W.rows.length) return;
    if (W.layout === 'grid') {
      const m = gridMetrics($('#rows-host'));
      if (m.cols !== W.cols || Math.abs(m.cardH - W.cardH) > 1) {
        renderMain();
        return;
      }
    }
    W.first = -1;
    drawWindow();
  }).observe(main);
}

export const isTextTarget = isTextField;
