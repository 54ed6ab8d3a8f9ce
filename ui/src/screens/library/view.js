// The library's main area: the head, the banner and the rows, drawn in a window (only what is
// on screen). The head's markup is head.js's, the rows' rows.js's, the selection selection.js's.

import { S } from '../../state.js';
import { $, $$ } from '../../dom.js';
import { measure } from '../../timing.js';
import { viewRows, viewKey, latestJobs, listView, parseSort, prepareSearch } from '../../rules/model.js';
import { allSelected } from '../../rules/selection.js';
import { ROW_H, HEAD_CLEAR, gridMetrics, gridHeight, gridRange, listRange } from '../../rules/layout.js';
import { releaseCovers, rowHtml, makeCard, fillCard, paintBadge, askCover } from './rows.js';
import { hooks } from './hooks.js';
import { bannerHtml, syncHeadLayout, headKeyNow, headHtml, emptyHtml, frostHead } from './head.js';

let rowsKey = '';
let renderedView = '';
// The drawn window: rows and how they are laid out.
let W = null;
// Where the list's rows begin below the top of the rows' host (under the column header), from
// the last list drawn: with it a switch to the list knows where they are without laying the
// page out first.
let headerH = -1;

// Where an element begins in the scroller's content, whatever lies between them: the banner,
// the head's spacer, the table. (An offset counts from the offset parent, which for the rows is
// their table and for the host the main area, not the scroller.)
function topIn(sc, el) {
  return el.getBoundingClientRect().top - sc.getBoundingClientRect().top - sc.clientTop + sc.scrollTop;
}

// How far below the scroller's top a row shows whole: under the floating head, and in the list
// under the column header that sticks below it too.
function headClear(layout, head = $('#main-head')) {
  return layout === 'grid' || headerH < 0 || !head ? HEAD_CLEAR : head.offsetHeight + headerH;
}

// ---- the main area ----------------------------------------------------------------------

export function renderMain() {
  const main = $('#main');
  if (!listView(S.view)) {
    W = null;
    rowsKey = '';
    // The review tools keep their drawn screen between redraws (their list is patched in place).
    if (hooks.renderReview?.(S.view)) {
      renderedView = S.view;
      return;
    }
    if (S.view === 'graph' && hooks.renderGraph) {
      // The graph keeps its canvas, camera and covers while the view comes and goes.
      main.className = 'other graph';
      hooks.renderGraph(main);
      renderedView = S.view;
      return;
    }
    main.replaceChildren();
    main.className = 'other';
    if (S.view === 'activity') {
      main.className = 'other jobs';
      hooks.renderJobs(main);
    } else {
      main.insertAdjacentHTML('beforeend', `<div class="empty"><div class="empty-title">Not available yet</div><div class="empty-hint">This screen comes with a later version.</div></div>`);
    }
    renderedView = S.view;
    return;
  }
  const t0 = performance.now();
  const { rows, groups, status } = viewRows(S);
  const tRows = performance.now();
  prepareSearchSoon();
  const index = rowIndex(rows);
  if (S.selected.size) for (const k of Array.from(S.selected)) if (!index.has(k)) S.selected.delete(k);
  rowsKey = null;

  const layout = S.cfg.libraryLayout === 'grid' ? 'grid' : 'list';
  const sameView = renderedView === S.view && W && W.layout === layout;
  const oldScroll = sameView ? $('#scroller')?.scrollTop || 0 : 0;
  // Between list and grid the place is kept: the selected book, else the first one on screen.
  const keepAt = renderedView === S.view && W && W.layout !== layout ? placeToKeep(index, rows) : -1;
  const focus = document.activeElement && document.activeElement.id === 'search'
    ? [document.activeElement.selectionStart, document.activeElement.selectionEnd] : null;

  if (sameView && softRedraw(rows, groups, status, index)) {
    measure('library.rows', t0, tRows);
    measure('library.soft', tRows);
    return;
  }
  // Between list and grid, and to or from no rows at all while searching: the host alone.
  if (renderedView === S.view && W && (W.layout !== layout || W.query !== S.query)) {
    if (switchLayout(layout, rows, groups, status, index, keepAt)) {
      measure('library.rows', t0, tRows);
      measure('library.switch', tRows);
      return;
    }
  }
  const oldHost = $('#rows-host');
  if (oldHost) {
    for (const c of oldHost.querySelectorAll('.grid > .card')) letGo(c);
    releaseCovers(oldHost);
  }
  main.className = 'lib layout-' + layout;
  // The head stays while only the rows change, so typing in the search field is never disturbed.
  const headKey = headKeyNow();
  const head = $('#main-head');
  const scrollerHtml = `<div class="scroller" id="scroller"><div class="head-spacer"></div>${bannerHtml()}<div id="rows-host"></div></div>`;
  if (head && head.dataset.head === headKey) {
    $('#scroller').remove();
    head.insertAdjacentHTML('afterend', scrollerHtml);
    syncHeadLayout(head, layout);
    const field = $('#search');
    if (document.activeElement !== field) field.value = S.query;
  } else {
    main.innerHTML = headHtml(layout) + scrollerHtml;
    $("#main-head").dataset.head = headKey;
  }
  const host = $('#rows-host');
  const jobOf = latestJobs(S.jobs);
  W = { layout, rows, groups, status, jobOf, first: -1, last: -1, index, view: S.view, sort: S.cfg.librarySort || 'added-desc', banner: bannerHtml(), query: S.query };
  const scroller = $('#scroller');
  // Drawn from the top (a view shown anew, the library's first drawing): every size the window
  // needs is read in one layout before the rows go in, so drawing them forces no other; the
  // page then lays itself out once, for the frame.
  let geo = null;
  if (oldScroll === 0 && keepAt < 0 && rows.length && (layout === 'grid' || headerH >= 0)) {
    const hostTop = topIn(scroller, host);
    W.hostTop = hostTop;
    geo = { top: 0, h: scroller.clientHeight, base: hostTop + (layout === 'grid' ? 8 : headerH), width: host.clientWidth };
  }
  if (!rows.length) host.innerHTML = emptyHtml();
  else if (layout === 'grid') buildGrid(host, geo ? geo.width : host.clientWidth);
  else buildList(host);
  renderedView = S.view;
  const tBuilt = performance.now();

  // The scroller is a new one, at its top already.
  if (oldScroll) scroller.scrollTop = oldScroll;
  if (keepAt >= 0) scrollRowIntoView(keepAt, true);
  drawWindow(geo && { geo });
  const tWindow = performance.now();
  if (focus && document.activeElement?.id !== 'search') {
    const f = $('#search');
    f.focus();
    f.setSelectionRange(focus[0], focus[1]);
  }
  updateHeadScrolled(scroller, geo ? 0 : undefined);
  hooks.drawCard();
  measure('library.rows', t0, tRows);
  measure('library.build', tRows, tBuilt);
  measure('library.window', tBuilt, tWindow);
  measure('library.rest', tWindow);
}

// Where each book key sits among the rows: worked out when first asked (a click, an arrow key,
// a selection to check), not on every keystroke of a search.
function rowIndex(rows) {
  let map = null;
  const m = () => {
    if (!map) {
      map = new Map();
      for (let i = 0; i < rows.length; i++) map.set(rows[i].file, i);
    }
    return map;
  };
  return { has: (k) => m().has(k), get: (k) => m().get(k) };
}

// The same view with other rows (a search, a status change): the frame, the head and the
// table stay, and only the drawn window of rows is replaced.
function softRedraw(rows, groups, status, index) {
  const head = $('#main-head');
  const banner = bannerHtml();
  const built = W.layout === 'grid' ? W.grid : W.tbody;
  if (!head || head.dataset.head !== headKeyNow() || !built || banner !== W.banner) return false;
  if ((!rows.length || !W.rows.length) && S.query === W.query) return false;
  if (W.layout === 'list' && rows.length && (groups.size > 0) !== W.tbody.closest('table').classList.contains('wide')) return false;
  // Other search words show their rows from the top. Where they go is read before anything
  // changes, while the page's layout is still clean, so drawing them forces no layout; the
  // rows are drawn for the screen now and the margin around it after the frame.
  let geo = null;
  if (S.query !== W.query) {
    const sc = $('#scroller');
    geo = { top: 0, h: sc.clientHeight, base: rowsBase() };
    if (sc.scrollTop) sc.scrollTop = 0;
  }
  // Words that find nothing hide the table or the grid rather than take it down, so the next
  // words that find rows only show it again.
  const host = $('#rows-host');
  host.querySelector(':scope > .empty')?.remove();
  host.classList.toggle('no-rows', !rows.length);
  if (!rows.length) host.insertAdjacentHTML('beforeend', emptyHtml());
  if (geo && W.layout === 'list' && W.els && W.els.size && focusedIndex(W.tbody) < 0) retireBody();
  else clearDrawn(!!geo);
  if (!rows.length && dropped.length) afterPaint();
  Object.assign(W, { rows, groups, status, jobOf: latestJobs(S.jobs), index, query: S.query });
  if (W.layout === 'grid') W.grid.parentElement.style.height = gridHeight(rows.length, W) + 'px';
  else {
    $('#sel-all').checked = allSelected(rows, S.selected);
    W.tbody.closest('table').setAttribute('aria-rowcount', String(rows.length + 1));
  }
  const field = $('#search');
  if (field && document.activeElement !== field) field.value = S.query;
  drawWindow(geo && { quick: true, geo });
  if (geo) updateHeadScrolled($('#scroller'), 0);
  hooks.drawCard();
  return true;
}

// Between list and grid in the same view, or for search words that find rows where none were
// drawn: the head and the scroller stay, and only the rows' host is drawn anew. Every size it
// needs is read before the first change (the layout is clean then), so the switch forces no
// layout of its own; the page lays itself out once, for the frame.
function switchLayout(layout, rows, groups, status, index, keepAt) {
  const head = $('#main-head');
  const sc = $('#scroller');
  const host = $('#rows-host');
  if (!head || !sc || !host || head.dataset.head !== headKeyNow() || bannerHtml() !== W.banner) return false;
  if (layout === 'list' && headerH < 0) return false;
  const h = sc.clientHeight;
  const hostTop = topIn(sc, host);
  const hostW = host.clientWidth;
  const oldMax = sc.scrollHeight - h;
  const gone = W.els ? Array.from(W.els.values()) : [];
  const jobOf = latestJobs(S.jobs);
  const next = { layout, rows, groups, status, jobOf, first: -1, last: -1, index, view: S.view, sort: S.cfg.librarySort || 'added-desc', banner: W.banner, query: S.query, hostTop };
  let base;
  let y = 0;
  let contentH;
  if (layout === 'grid') {
    Object.assign(next, gridMetrics(hostW));
    base = hostTop + 8;
    if (keepAt >= 0) y = base + Math.floor(keepAt / next.cols) * next.pitch;
    contentH = hostTop + gridHeight(rows.length, next);
  } else {
    base = hostTop + headerH;
    if (keepAt >= 0) y = base + keepAt * ROW_H;
    contentH = base + rows.length * ROW_H;
  }
  const top = keepAt >= 0 ? Math.max(0, y - headClear(layout, head)) : 0;
  // Scrolled before the rows change when both the old rows and the new ones reach that far.
  const early = top <= oldMax && top <= contentH - h;
  if (early && sc.scrollTop !== top) sc.scrollTop = top;
  for (const e of gone) letGo(e, true);
  if (gone.length) afterPaint();
  $('#main').className = 'lib layout-' + layout;
  syncHeadLayout(head, layout);
  W = next;
  W.els = null;
  host.classList.remove('no-rows');
  if (!rows.length) host.innerHTML = emptyHtml();
  else if (layout === 'grid') buildGrid(host, hostW);
  else buildList(host);
  renderedView = S.view;
  let at = top;
  if (!early) {
    sc.scrollTop = top;
    at = sc.scrollTop;
  }
  drawWindow({ quick: true, geo: { top: at, h, base } });
  updateHeadScrolled(sc, at);
  hooks.drawCard();
  return true;
}

// Where the first row or card begins in the scroller's content (reads the layout). Where the
// list's rows begin in their host is noted on the way, for the next switch to the list.
function rowsBase() {
  const sc = $('#scroller');
  const hostTop = topIn(sc, $('#rows-host'));
  W.hostTop = hostTop;
  if (W.layout === 'grid') return hostTop + 8;
  // While no rows are shown the table is hidden, and its rows begin where they did.
  if (W.rows.length || headerH < 0) headerH = topIn(sc, W.tbody) - hostTop;
  return hostTop + headerH;
}

function buildList(host) {
  const anyGroups = W.groups.size > 0;
  const [sk, sd] = parseSort(S.cfg.librarySort);
  const th = (k, label) => {
    const on = sk === k;
    // A button inside the header: focusable, and Return or Space sorts like a click.
    return `<th class="sortable${on ? ' on' : ''}" data-sort="${k}" aria-sort="${on ? (sd === 'asc' ? 'ascending' : 'descending') : 'none'}"><button type="button" class="th-btn">${label}${on ? `<span class="arrow" aria-hidden="true">${sd === 'asc' ? '▲' : '▼'}</span>` : ''}</button></th>`;
  };
  const allSel = allSelected(W.rows, S.selected);
  host.innerHTML = `<div class="th-strip" aria-hidden="true"></div><table class="lib-table${anyGroups ? ' wide' : ''}" role="grid" aria-multiselectable="true" aria-label="Books" aria-rowcount="${W.rows.length + 1}">
    <colgroup><col class="c-sel"><col class="c-title"><col class="c-artist"><col class="c-lang"><col class="c-pages"><col class="c-added"></colgroup>
    <thead><tr aria-rowindex="1"><th class="c-sel"><input type="checkbox" id="sel-all" aria-label="Select all"${allSel ? ' checked' : ''}></th>${th('title', 'Title')}${th('artist', 'Artist')}<th>Language</th>${th('pages', 'Pages')}${th('added', 'Added')}</tr></thead>
    <tbody id="tb"></tbody></table>`;
  W.tbody = $('#tb');
}

function buildGrid(host, width = host.clientWidth) {
  const m = gridMetrics(width);
  Object.assign(W, m);
  host.innerHTML = `<div class="grid-wrap" style="height:${gridHeight(W.rows.length, W)}px"><div class="grid" id="grid" role="listbox" aria-multiselectable="true" aria-label="Books" tabindex="-1" style="grid-template-columns:repeat(${m.cols}, 1fr);--card-h:${m.cardH}px"></div></div>`;
  W.grid = $('#grid');
}

// The rows or cards on screen, plus a few around them; covers load only once they show.
// `geo` ({top, h, base}) when the caller knows them without asking the layout.
function visibleRange(geo) {
  if (!W) return null;
  if (!geo) {
    const sc = $('#scroller');
    if (!sc) return null;
    geo = { top: sc.scrollTop, h: sc.clientHeight, base: rowsBase() };
  }
  if (W.layout === 'grid') return gridRange(geo.top, geo.h, geo.base, W.rows.length, W);
  return listRange(geo.top, geo.h, geo.base, W.rows.length);
}

const KEY_REACH = 2;

// The element holding the keyboard focus inside the drawn rows, and its row's index, or -1.
function focusedIndex(root) {
  const a = document.activeElement;
  if (!a || !root.contains(a)) return -1;
  const item = a.closest('[data-i]');
  return item && item.parentElement === root ? Number(item.dataset.i) : -1;
}

// Rows come from markup, parsed in one go for the ones that came into the window.
function parseRows(indices) {
  const holder = document.createElement('tbody');
  holder.innerHTML = indices.map((i) => rowHtml(W, W.rows[i], i)).join('');
  return Array.from(holder.children);
}

function spacer(k, h) {
  let sp = W.spacers[k];
  if (!sp) {
    sp = document.createElement('tr');
    sp.className = 'spacer';
    sp.setAttribute('aria-hidden', 'true');
    W.spacers[k] = sp;
  }
  const css = h + 'px';
  if (sp.style.height !== css) sp.style.height = css;
  return sp;
}

// Puts `seq` into `parent` in order, moving only what is new or out of place: the rows that
// stay (the focused one among them) are never taken out of the page.
function reconcile(parent, seq) {
  // Into an empty table or grid (other search words, another view) the rows go in one change.
  if (!parent.firstChild) {
    parent.append(...seq);
    return;
  }
  let cur = parent.firstChild;
  for (const node of seq) {
    if (cur === node) {
      cur = cur.nextSibling;
      continue;
    }
    if (node.parentNode === parent && !node.classList.contains('spacer')) {
      // Only spacers (wanted further on) can lie before a row that stays: they step out of
      // its way rather than the row moving, which would take its focus away. A spacer itself
      // is simply moved.
      while (cur && cur !== node) {
        const next = cur.nextSibling;
        cur.remove();
        cur = next;
      }
      cur = node.nextSibling;
      continue;
    }
    parent.insertBefore(node, cur);
  }
  while (cur) {
    const next = cur.nextSibling;
    cur.remove();
    cur = next;
  }
}

// The library's search text is made after the frame, a few milliseconds at a time, so that the
// first keystroke finds it made (a search before that makes the rest itself).
let searchSlice = 0;
function prepareSearchSoon() {
  if (searchSlice) return;
  const step = () => {
    const books = S.books;
    searchSlice = prepareSearch(books, 4) ? 0 : setTimeout(step, 0);
  };
  searchSlice = requestAnimationFrame(() => (searchSlice = setTimeout(step, 0)));
}

// Rows taken out of the page whose pictures are let go of after the next frame.
const dropped = [];
let later = 0;

// Cards out of the page, kept for the next ones the grid draws (after a search, a switch back
// from the list, a rebuilt grid), so that those are filled in place rather than made.
const idleCards = [];
const IDLE_MOST = 200;

/** Takes a drawn row or card out of the page; its picture is let go of now or after the frame. */
function letGo(e, lazily) {
  e.remove();
  if (lazily) dropped.push(e);
  else releaseCovers(e);
  if (e.classList.contains('card') && idleCards.length < IDLE_MOST) idleCards.push(e);
}

// The work a redraw leaves until the screen shows: the rows around the screen, the covers of
// the rows on it, and the pictures of the rows that left.
function afterPaint() {
  if (later) return;
  later = requestAnimationFrame(() =>
    setTimeout(() => {
      later = 0;
      drawWindow();
      // A card handed to another book meanwhile is back in the page with its new picture.
      for (const e of dropped.splice(0)) if (!e.isConnected) releaseCovers(e);
      for (const body of retired.splice(0)) {
        body.remove();
        releaseCovers(body);
      }
    }, 0),
  );
}

// Tables of rows drawn for other search words, hidden, to be taken down after the frame.
const retired = [];

/**
 * Other search words in the list: the drawn rows are hidden with their table body and go after
 * the frame, and the new rows fill a new body: taking two dozen rows out of the page cost a
 * keystroke as much as drawing the new ones.
 */
function retireBody() {
  const old = W.tbody;
  const fresh = document.createElement('tbody');
  old.hidden = true;
  old.removeAttribute('id');
  fresh.id = 'tb';
  old.before(fresh);
  W.tbody = fresh;
  W.els = new Map();
  W.spacers = [];
  W.first = -1;
  W.last = -1;
  retired.push(old);
  afterPaint();
}

/** Forgets the drawn rows: the next window draws them anew (other rows, other statuses). */
function clearDrawn(lazily) {
  if (!W) return;
  if (W.els) {
    // All of them leave the page in one change rather than one change a row.
    const root = W.layout === 'grid' ? W.grid : W.tbody;
    if (root && root.childElementCount === W.els.size + W.spacers.length) root.replaceChildren();
    for (const e of W.els.values()) letGo(e, lazily);
    for (const sp of W.spacers) sp.remove();
  }
  W.els = new Map();
  W.spacers = [];
  W.first = -1;
  W.last = -1;
}

/**
 * Draws the rows in the window around the screen. `quick` draws only those on screen and
 * leaves the margin and the covers until after the frame; `geo` is where they are, when known.
 */
export function drawWindow(opts) {
  if (!W || !W.rows.length) return;
  const quick = !!(opts && opts.quick);
  const r = visibleRange(opts && opts.geo);
  if (!r) return;
  if (quick) {
    r.first = r.vFirst;
    r.last = Math.max(r.vLast, Math.min(W.rows.length, r.vFirst + 1));
  }
  const root = W.layout === 'grid' ? W.grid : W.tbody;
  if (!W.els) clearDrawn();
  // The row holding the keyboard focus stays drawn, in its place, while it is scrolled away.
  const pin = W.layout === 'grid' ? -1 : focusedIndex(root);
  // Around a focused row its neighbours are drawn too, so Tab and Shift+Tab find the next one.
  if (pin >= r.first - KEY_REACH && pin < r.last + KEY_REACH) {
    r.first = Math.max(0, Math.min(r.first, pin - KEY_REACH));
    r.last = Math.min(W.rows.length, Math.max(r.last, pin + 1 + KEY_REACH));
  }
  const pinOut = pin >= 0 && (pin < r.first || pin >= r.last) ? pin : -1;
  if (r.first !== W.first || r.last !== W.last || pinOut !== W.pin) {
    W.first = r.first;
    W.last = r.last;
    W.pin = pinOut;
    const want = [];
    if (W.pin >= 0 && W.pin < r.first) want.push(W.pin);
    for (let i = r.first; i < r.last; i++) want.push(i);
    if (W.pin >= r.last) want.push(W.pin);
    // What stays drawn: the window and the pinned row (no set of it is made for every step).
    const keeps = (i) => (i >= r.first && i < r.last) || (i >= 0 && i === W.pin);
    const focusLeaving = W.layout === 'grid' && focusedIndex(root) >= 0 && !keeps(focusedIndex(root));
    if (focusLeaving) W.grid.focus({ preventScroll: true });
    // Rows that left let go of their pictures at once: they leave the page faster than the
    // collector runs, and each would keep its decoded picture until then.
    // Leaving rows go first, so the ones that stay never have to move (moving the focused
    // element would take its focus away). Cards that left are filled again for the ones that
    // came in: out of the page while they change, so nothing of the book they showed (its
    // badge's fill, its cover's fade) carries over.
    const grid = W.layout === 'grid';
    const spare = [];
    for (const [i, e] of W.els) {
      if (keeps(i)) continue;
      W.els.delete(i);
      if (grid) spare.push(e);
      else letGo(e, quick);
    }
    const missing = want.filter((i) => !W.els.has(i));
    if (grid) {
      for (const i of missing) {
        const e = spare.pop() || idleCards.pop() || makeCard();
        e.remove();
        fillCard(W, e, W.rows[i], i);
        W.els.set(i, e);
      }
      for (const e of spare) letGo(e, quick);
    } else if (missing.length) {
      const made = parseRows(missing);
      for (let k = 0; k < missing.length; k++) W.els.set(missing[k], made[k]);
    }
    const seq = [];
    if (grid) {
      W.grid.style.transform = `translateY(${Math.floor(r.first / W.cols) * W.pitch}px)`;
      for (const i of want) seq.push(W.els.get(i));
    } else {
      let next = 0;
      let k = 0;
      for (const i of want) {
        // A spacer stands for each run of rows not drawn: before the first, and around a
        // focused row kept far from the others.
        if (i > next || seq.length === 0) seq.push(spacer(k++, (i - next) * ROW_H));
        seq.push(W.els.get(i));
        next = i + 1;
      }
      seq.push(spacer(k++, (W.rows.length - next) * ROW_H));
      for (const sp of W.spacers.splice(k)) sp.remove();
    }
    reconcile(root, seq);
  }
  if (quick) {
    afterPaint();
    return;
  }
  // Covers are asked for only once their row is on screen.
  if (W.layout === 'grid') {
    for (let i = r.vFirst; i < r.vLast; i++) {
      const card = W.els.get(i);
      if (card) askCover(card);
    }
    return;
  }
  for (const img of root.querySelectorAll('img[data-src]')) {
    const i = Number(img.dataset.i);
    if (i >= r.vFirst && i < r.vLast) {
      img.src = img.dataset.src;
      img.removeAttribute('data-src');
    }
  }
}

/** The banner follows a set-up that starts or ends, without drawing the rows again. */
export function paintBanner() {
  const old = $('#main .banner');
  const html = listView(S.view) ? bannerHtml() : '';
  if (!W || (!old && !html)) return;
  if (old && old.outerHTML === html) return;
  const holder = document.createElement('div');
  holder.innerHTML = html;
  if (old && holder.firstElementChild) old.replaceWith(holder.firstElementChild);
  else if (old) old.remove();
  else $('#scroller .head-spacer')?.after(holder.firstElementChild);
  W.banner = html;
  drawWindow();
}

export function paintBadges() {
  if (!W) return;
  W.jobOf = latestJobs(S.jobs);
  for (const slot of $$('#main .badge-slot')) {
    const b = W.rows[Number(slot.dataset.i)];
    if (b) paintBadge(W, slot, b);
  }
}

// The grid in other columns (its host grew or shrank: the window, the preview panel): the same
// cards, laid out again in place, with the first book on screen kept on screen. A redraw of the
// same rows would keep the old columns.
function regrid(m) {
  const sc = $('#scroller');
  const r = sc.scrollTop > 0 ? visibleRange() : null;
  const at = r ? r.vFirst : -1;
  Object.assign(W, m);
  W.grid.style.gridTemplateColumns = `repeat(${m.cols}, 1fr)`;
  W.grid.style.setProperty('--card-h', m.cardH + 'px');
  W.grid.parentElement.style.height = gridHeight(W.rows.length, W) + 'px';
  W.first = -1;
  if (at > 0) scrollRowIntoView(at, true);
  else drawWindow();
}

function placeToKeep(index, rows) {
  // The same rows in the other layout (the usual switch) keep their places: no map of 50,000
  // keys is made to find one of them.
  const same = rows === W.rows;
  if (S.anchor && S.selected.has(S.anchor)) {
    const k = same ? W.index : index;
    if (k.has(S.anchor)) return k.get(S.anchor);
  }
  const r = visibleRange();
  const b = r && W.rows[r.vFirst];
  if (b && same) return r.vFirst;
  return b && index.has(b.file) ? index.get(b.file) : -1;
}

/** Scrolls so row i shows (below the floating head, above the card); `top` puts it first. */
export function scrollRowIntoView(i, atTop) {
  const sc = $('#scroller');
  if (!sc || !W) return;
  const grid = W.layout === 'grid';
  const y = rowsBase() + (grid ? Math.floor(i / W.cols) * W.pitch : i * ROW_H);
  const h = grid ? W.cardH : ROW_H;
  const clear = headClear(W.layout);
  // The floating card covers the foot of the scroller; the style sheet pads the scroller by as
  // much as the card's rows take, so the last row can come out from under it.
  const bottomPad = $('#floatcard').hidden ? 8 : parseFloat(getComputedStyle(sc).scrollPaddingBottom) || 68;
  if (atTop) sc.scrollTop = Math.max(0, y - clear);
  else if (y < sc.scrollTop + clear) sc.scrollTop = y - clear;
  else if (y + h > sc.scrollTop + sc.clientHeight - bottomPad) sc.scrollTop = y + h - sc.clientHeight + bottomPad;
  drawWindow();
}

const headerTop = () => (W && W.layout === 'list' && W.rows.length > 0 ? W.hostTop : -1);
export const updateHeadScrolled = (sc, top) => frostHead(sc, top, headerTop);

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
  if (!W) return;
  // A grid hidden while a search finds nothing takes its new columns too.
  if (W.layout === 'grid' && W.grid && W.grid.isConnected) {
    const m = gridMetrics($('#rows-host').clientWidth);
    if (m.cols !== W.cols || Math.abs(m.cardH - W.cardH) > 1) {
      regrid(m);
      return;
    }
  }
  if (!W.rows.length) return;
  // Same rows, other widths: the drawn ones stay; only the window's ends may move.
  W.first = -1;
  drawWindow();
}
