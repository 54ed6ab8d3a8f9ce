// The library's floating head, its banner and the words shown where a view has no rows (markup
// drawn by view.js), and the head's frosted layers as the list scrolls under it. Every outside
// text goes through esc().

import { S } from '../../state.js';
import { $ } from '../../dom.js';
import { esc, fmtNum } from '../../format.js';
import { key, FM } from '../../platform.js';
import { tagOfView, tagName, viewMeta, SORT_LABEL, parseSort } from '../../rules/model.js';
import { HEAD_H } from '../../rules/layout.js';

export function bannerHtml() {
  const st = S.setupStatus;
  if (st && (!st.translator || !st.downloader)) {
    const text = !st.translator ? "The translator isn't installed yet." : "The downloader isn't installed yet.";
    const log = S.setupFailed && !S.setupRunning ? `<button class="btn small" data-act="setup-log">Show log</button>` : '';
    return `<div class="banner" role="status"><span>${S.setupFailed && !S.setupRunning ? "Setup didn't finish. " : ''}${text}</span>${log}<button class="btn small" data-act="setup"${S.setupRunning ? ' aria-disabled="true"' : ''}>${S.setupRunning ? 'Installing…' : S.setupFailed ? 'Try again' : 'Install now'}</button></div>`;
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

export function sortMenuHtml() {
  const [sk, sd] = parseSort(S.cfg.librarySort);
  const opts = Object.entries(SORT_LABEL)
    .map(([k, label]) => `<option value="${k}"${k === sk ? ' selected' : ''}>${label}</option>`)
    .join('');
  return `<span class="sort-menu"><select class="picker small" id="sort-key" aria-label="Sort by">${opts}</select>` +
    `<button class="btn small" id="sort-dir" title="${sd === 'asc' ? 'Ascending' : 'Descending'}" aria-label="Reverse order">${sd === 'asc' ? '▲' : '▼'}</button></span>`;
}

// The head of the same view and order between list and grid: only its buttons and the grid's
// sort menu change, so the pressed button keeps the focus.
export function syncHeadLayout(head, layout) {
  for (const b of head.querySelectorAll('[data-layout]')) b.classList.toggle('on', (b.dataset.layout === 'grid') === (layout === 'grid'));
  const menu = head.querySelector('.sort-menu');
  if (layout === 'grid' && !menu) head.querySelector('.mh-tools .seg').insertAdjacentHTML('afterend', sortMenuHtml());
  else if (layout !== 'grid' && menu) menu.remove();
}

export const headKeyNow = () => [S.view, S.cfg.librarySort, viewMeta(S.view, S.cfg)[0]].join('|');

export function headHtml(layout) {
  const [title, sub] = viewMeta(S.view, S.cfg, FM);
  const sortMenu = layout === 'grid' ? sortMenuHtml() : '';
  return `<div class="main-head float" id="main-head">
    <div class="mh-title"><bdi>${esc(title)}</bdi></div><div class="mh-sub">${esc(sub)}</div>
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

export function emptyHtml() {
  let hint;
  if (S.query) hint = `No books match “<bdi>${esc(S.query)}</bdi>”.`;
  else if (S.view === 'inbox') hint = 'Paste gallery URLs or IDs in the toolbar. New downloads land here.';
  else if (S.view === 'translated') hint = 'Translated books appear here when their job finishes.';
  else if (S.view === 'ready') hint = 'Rename new books, or drop CBZ files into library/, and they show up here.';
  else if (tagOfView(S.view)) hint = `No books are tagged <bdi>${esc(tagName(S.cfg, tagOfView(S.view)))}</bdi>. Right-click books to tag them.`;
  else hint = 'library/ is empty.';
  return `<div class="empty"><div class="empty-title">No books</div><div class="empty-hint">${hint}</div></div>`;
}

// Each frosted layer costs the compositor a drawing of everything under it, on every frame that
// scrolls. So once the list's header row sticks under the head, one layer frosts both: the
// header's strip reaches up under the head, whose own layer goes. Not before the head's layer has
// faded in, and not while a banner above the rows is still under the head (the strip would reach
// over it).
const FADE_MS = 220;
let frostAt = 0;
let frostTimer = 0;

function oneFrost(sc, head, top, headerTop) {
  const hostTop = sc.id === 'scroller' ? headerTop() : -1;
  const stuck = hostTop >= 0 && top > 0 && top >= hostTop - HEAD_H;
  if (!stuck) frostAt = 0;
  else if (!frostAt) frostAt = performance.now();
  const wait = stuck ? frostAt + FADE_MS - performance.now() : 0;
  if (wait > 0 && !frostTimer) {
    frostTimer = setTimeout(() => {
      frostTimer = 0;
      frostHead($('#scroller'), undefined, headerTop);
    }, wait);
  }
  const on = stuck && wait <= 0;
  if (head.classList.contains('one-frost') !== on) head.classList.toggle('one-frost', on);
}

/** A floating head over a scroller at `top`; `headerTop()` is where the list's header row begins
 * in the scroller, -1 where no list is drawn. */
export function frostHead(sc, top, headerTop) {
  const head = sc && sc.previousElementSibling;
  if (!head || !head.classList.contains('main-head') || !head.classList.contains('float')) return;
  const t = top ?? sc.scrollTop;
  if (head.classList.contains('scrolled') !== t > 0) {
    head.classList.toggle('scrolled', t > 0);
    // Scrolled again from the top: the head's own layer fades in anew.
    if (t > 0) frostAt = performance.now();
  }
  oneFrost(sc, head, t, headerTop);
}
