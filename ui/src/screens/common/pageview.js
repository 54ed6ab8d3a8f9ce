// A book's page viewer: the current page (a click turns to the next), a pager and a strip of
// every page to jump to. Drawn as markup, then driven in place so a page turn loads one image.
// Outside text never reaches it: only indices, counts, the book's path (escaped) and its version.

import { esc, fmtNum } from '../../format.js';
import { pageUrl } from '../../rules/paths.js';
import { clampPage } from '../../rules/review.js';

/**
 * The viewer's markup for the book at `path` with `pages` pages, showing page `index` (from 0).
 * `version` (`fileVersion` of the book) goes into the page addresses, so that a book rewritten
 * under its name shows its new pages.
 */
export function viewerHtml(path, pages, index, attrs = '', version = '') {
  const n = Math.max(1, pages || 0);
  const i = clampPage(index, n);
  const strip = [];
  for (let k = 0; k < n; k++)
    strip.push(`<button type="button" class="pg-thumb${k === i ? ' on' : ''}" data-page="${k}" tabindex="-1" aria-label="Page ${k + 1}"><img loading="lazy" src="${esc(pageUrl(path, k, version))}" alt="Page ${k + 1}"></button>`);
  return `<div class="pg-view" data-pages="${n}" data-path="${esc(path)}" data-version="${esc(version)}" ${attrs}>
    <div class="pg-main"><img class="pg-img" src="${esc(pageUrl(path, i, version))}" alt="Page ${i + 1}" title="Next page"></div>
    <div class="pg-pager"><button type="button" class="btn small pg-prev" aria-label="Previous page">‹</button><span class="pg-count">Page ${fmtNum(i + 1)} of ${fmtNum(n)}</span><button type="button" class="btn small pg-next" aria-label="Next page">›</button></div>
    <div class="pg-strip">${strip.join('')}</div>
  </div>`;
}

/** The page a viewer shows. */
export const shownPage = (view) => Number(view.dataset.index || 0);

/**
 * Shows page `index` in a drawn viewer: clamped to its pages, the image set only when its source
 * changes, the strip's page marked and centred by scrolling the strip alone. Answers the index.
 */
export function showPage(view, index) {
  const n = Number(view.dataset.pages) || 1;
  const i = clampPage(index, n);
  view.dataset.index = String(i);
  const img = view.querySelector('.pg-img');
  const src = pageUrl(view.dataset.path, i, view.dataset.version);
  if (img.getAttribute('src') !== src) {
    img.setAttribute('src', src);
    img.alt = `Page ${i + 1}`;
  }
  view.querySelector('.pg-count').textContent = `Page ${fmtNum(i + 1)} of ${fmtNum(n)}`;
  const strip = view.querySelector('.pg-strip');
  const old = strip.querySelector('.pg-thumb.on');
  const now = strip.children[i];
  if (old !== now) {
    old?.classList.remove('on');
    now?.classList.add('on');
  }
  // A strip still at its start needn't be measured (a layout) to show its first page.
  if (now && (i > 0 || strip.dataset.scrolled)) {
    strip.scrollLeft = Math.max(0, now.offsetLeft - strip.offsetLeft - (strip.clientWidth - now.offsetWidth) / 2);
    strip.dataset.scrolled = '1';
  }
  return i;
}

/** Which page a click in a viewer asks for, or null: the page itself, the pager, the strip. */
export function pageAsked(view, target) {
  const at = shownPage(view);
  if (target.closest('.pg-img')) return at + 1;
  if (target.closest('.pg-prev')) return at - 1;
  if (target.closest('.pg-next')) return at + 1;
  const t = target.closest('.pg-thumb');
  return t ? Number(t.dataset.page) : null;
}
