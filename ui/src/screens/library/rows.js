// The markup of one drawn row or card, and its cover badge. `w` is the drawn window: its
// groups of versions, each book's status and job. Outside text goes through esc().

import { S } from '../../state.js';
import { esc, isolate, fmtAgo, fmtNum } from '../../format.js';
import { TAGS, indexOf, tagName } from '../../rules/model.js';
import { nameOf, stem, langBadge } from '../../rules/book-name.js';
import { coverBadge } from '../../rules/selection.js';
import { coverUrl } from '../common/books.js';
import { RecentSet } from '../../rules/recent.js';

// The covers loaded last, shown at once rather than faded in when their book comes back into
// sight. Bounded: a whole large library scrolled through would otherwise note every one.
export const loadedCovers = new RecentSet(2000);

export function releaseCovers(root) {
  for (const img of root.querySelectorAll('img[src]')) img.removeAttribute('src');
}

const NO_TAGS = [];

// The tags any version of the work has (`g`, or the book `b` alone), in the sidebar's order.
// Most books have none: nothing is made for them.
function workTags(g, b) {
  const n = g ? g.length : 1;
  let k = 0;
  while (k < n && !((g ? g[k] : b).tags || NO_TAGS).length) k++;
  if (k === n) return NO_TAGS;
  const have = new Set();
  for (const v of g || [b]) for (const t of v.tags || NO_TAGS) have.add(t);
  return TAGS.filter(([t]) => have.has(t));
}

const tagsTip = (list) => list.map(([t]) => isolate(tagName(S.cfg, t))).join(', ');

function tagDots(w, b) {
  const list = workTags(w.groups.of(b), b);
  if (!list.length) return '';
  const title = tagsTip(list);
  return `<span class="dots" role="img" title="${esc(title)}" aria-label="${esc(title)}">${list.map(([t]) => `<i class="dot tag-${t}"></i>`).join('')}</span>`;
}

function badgeHtml(b, cls) {
  const text = langBadge(b);
  if (!text.text) return '';
  return `<span class="lang${cls ? ' ' + cls : ''}">${esc(text.text)}${text.ai ? '<sup>AI</sup>' : ''}</span>`;
}

function langCell(w, b, row) {
  const g = w.groups.of(b);
  if (!g) return badgeHtml(b) || (row ? '—' : '');
  return `<span class="versions">${g
    .map((v) => {
      const t = langBadge(v);
      const label = t.text ? esc(t.text) + (t.ai ? '<sup>AI</sup>' : '') : '?';
      return `<button class="ver lang${S.previewKey === v.file ? ' on' : ''}" data-ver="${esc(v.file)}" title="${esc('Preview ' + isolate(nameOf(v)))}" aria-label="${esc('Preview ' + isolate(nameOf(v)))}">${label}</button>`;
    })
    .join('')}</span>`;
}

function coverImg(b, i, cls) {
  const url = coverUrl(b);
  const loaded = loadedCovers.has(url);
  return `<img class="${cls}${loaded ? ' loaded' : ''}" data-i="${i}" data-src="${esc(url)}" alt="" draggable="false">`;
}

const badgeMarkup = (bd) =>
  bd ? `<span class="cv-badge ${bd.kind}" style="--p:${bd.p}" role="img" title="${esc(bd.tip)}" aria-label="${esc(bd.tip)}"></span>` : '';

export function paintBadge(w, slot, b) {
  const bd = coverBadge(b, w.status(b), w.jobOf(b), S.cfg);
  let cur = slot.firstElementChild;
  if (!bd) {
    if (cur) slot.replaceChildren();
    return;
  }
  if (!cur || cur.className !== 'cv-badge ' + bd.kind) {
    cur = document.createElement('span');
    cur.className = 'cv-badge ' + bd.kind;
    cur.setAttribute('role', 'img');
    slot.replaceChildren(cur);
  }
  cur.style.setProperty('--p', bd.p);
  cur.title = bd.tip;
  cur.setAttribute('aria-label', bd.tip);
}

export function rowHtml(w, b, i) {
  const info = indexOf(S.books).info.get(b);
  const sel = S.selected.has(b.file);
  const full = stem(nameOf(b));
  const bd = coverBadge(b, w.status(b), w.jobOf(b), S.cfg);
  return `<tr class="row${i % 2 ? ' alt' : ''}${sel ? ' selected' : ''}" data-key="${esc(b.file)}" data-i="${i}" aria-rowindex="${i + 2}" aria-selected="${sel}">
    <td class="c-sel"><input type="checkbox" class="sel" aria-label="${esc('Select ' + isolate(info.title))}"${sel ? ' checked' : ''}></td>
    <td class="c-title" title="${esc(isolate(full))}"><span class="mini">${coverImg(b, i, 'mini-cover')}<span class="badge-slot" data-i="${i}">${badgeMarkup(bd)}</span></span><bdi class="t selectable">${esc(info.title)}</bdi>${tagDots(w, b)}</td>
    <td class="c-artist" title="${esc(isolate(info.artist))}"><bdi>${esc(info.artist)}</bdi></td>
    <td class="c-lang">${langCell(w, b, true)}</td>
    <td class="c-pages">${b.pages ? fmtNum(b.pages) : '—'}</td>
    <td class="c-added">${esc(fmtAgo(b.added))}</td></tr>`;
}

// ---- the grid's cards --------------------------------------------------------------------
// A card is made once, as elements, and then filled again in place for each book it shows next:
// a scrolled grid hands the cards that left to the books that came in. Only what differs is
// changed; nothing is parsed. (Cards parsed anew on every step raised the engine's heaps for good.)

const el = (tag, cls) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  return e;
};

function textIn(parent) {
  const t = document.createTextNode('');
  parent.append(t);
  return t;
}

function setText(t, s) {
  s = s === null || s === undefined ? '' : String(s);
  if (t.data !== s) t.data = s;
}

function setAttr(e, k, v) {
  if (e.getAttribute(k) !== v) e.setAttribute(k, v);
}

// The parts of each card that change with its book, and what fillCard last wrote into those
// only it writes (the book's key, row, tip and texts): they are compared with what it wrote
// rather than read back from the page, since every value read back is a new script string
// that keeps the value it held in memory until the collector runs, long after the card
// showed another book.
const parts = new WeakMap();

function put(p, e, k, v) {
  if (p.was[k] !== v) {
    e.setAttribute(k, v);
    p.was[k] = v;
  }
}

function putText(p, k, s) {
  if (p.was[k] !== s) {
    p[k].data = s;
    p.was[k] = s;
  }
}

export function makeCard() {
  const card = el('div', 'card');
  card.setAttribute('role', 'option');
  const cover = el('div', 'cover');
  const img = el('img', 'cover-img');
  img.alt = '';
  img.draggable = false;
  const lang = el('span', 'cv-lang');
  const slot = el('span', 'badge-slot');
  cover.append(img, lang, slot);
  const title = el('div', 'card-title');
  const dots = el('span', 'dots');
  dots.setAttribute('role', 'img');
  dots.hidden = true;
  const name = el('bdi');
  title.append(dots, name);
  const artist = el('div', 'card-artist');
  const by = el('bdi');
  artist.append(by);
  card.append(cover, title, artist);
  parts.set(card, { img, lang, slot, dots, name: textIn(name), artist: textIn(by), was: { name: '', artist: '' } });
  return card;
}

// A language badge's text with its superscript "AI" when it is a machine translation.
function putLabel(e, text, ai) {
  let t = e.firstChild;
  if (!t || t.nodeType !== Node.TEXT_NODE) {
    e.replaceChildren();
    t = textIn(e);
  }
  setText(t, text);
  const sup = t.nextSibling;
  if (ai && !sup) {
    const s = el('sup');
    s.textContent = 'AI';
    e.append(s);
  } else if (!ai && sup) sup.remove();
}

// The language cell over a cover: the book's badge, or one button per version of its work.
function fillLang(b, cell, g) {
  let box = cell.firstElementChild;
  if (!g) {
    const t = langBadge(b);
    if (!t.text) {
      if (box) cell.replaceChildren();
      return;
    }
    if (!box || box.className !== 'lang') cell.replaceChildren((box = el('span', 'lang')));
    putLabel(box, t.text, t.ai);
    return;
  }
  if (!box || box.className !== 'versions') cell.replaceChildren((box = el('span', 'versions')));
  const buttons = box.children;
  for (let k = 0; k < g.length; k++) {
    const v = g[k];
    let btn = buttons[k];
    if (!btn) box.append((btn = el('button')));
    const t = langBadge(v);
    const cls = S.previewKey === v.file ? 'ver lang on' : 'ver lang';
    if (btn.className !== cls) btn.className = cls;
    setAttr(btn, 'data-ver', v.file);
    const tip = 'Preview ' + isolate(nameOf(v));
    setAttr(btn, 'title', tip);
    setAttr(btn, 'aria-label', tip);
    putLabel(btn, t.text || '?', !!(t.text && t.ai));
  }
  while (buttons.length > g.length) box.lastElementChild.remove();
}

function fillDots(b, dots, g) {
  const list = workTags(g, b);
  dots.hidden = !list.length;
  if (!list.length) return;
  const tip = tagsTip(list);
  setAttr(dots, 'title', tip);
  setAttr(dots, 'aria-label', tip);
  const ds = dots.children;
  for (let k = 0; k < list.length; k++) {
    if (!ds[k]) dots.append(el('i'));
    const cls = 'dot tag-' + list[k][0];
    if (ds[k].className !== cls) ds[k].className = cls;
  }
  while (ds.length > list.length) dots.lastElementChild.remove();
}

/**
 * Shows book `b` (row `i`) in a card made by makeCard. A card that showed another book lets go of
 * its picture; the new one is asked for once the card is on screen (its data-src).
 */
export function fillCard(w, card, b, i) {
  const p = parts.get(card);
  const info = indexOf(S.books).info.get(b);
  const sel = S.selected.has(b.file);
  const cls = sel ? 'card selected' : 'card';
  if (card.className !== cls) card.className = cls;
  setAttr(card, 'aria-selected', String(sel));
  const other = p.was['data-key'] !== b.file;
  put(p, card, 'data-key', b.file);
  const at = String(i);
  put(p, card, 'data-i', at);
  if (other) card.setAttribute('title', isolate(stem(nameOf(b))));
  const url = coverUrl(b);
  const img = p.img;
  if (p.was.at !== at) {
    img.setAttribute('data-i', at);
    p.slot.setAttribute('data-i', at);
    p.was.at = at;
  }
  // A picture in the card is always the one it was last given (only the window sets it, from
  // its data-src, and others only take it away).
  if (p.was.url !== url || !img.hasAttribute('src')) {
    img.removeAttribute('src');
    if (p.was.url !== url || !img.hasAttribute('data-src')) {
      img.setAttribute('data-src', url);
      p.was.url = url;
    }
    const icls = loadedCovers.has(url) ? 'cover-img loaded' : 'cover-img';
    if (img.className !== icls) img.className = icls;
  }
  const g = w.groups.of(b);
  fillLang(b, p.lang, g);
  paintBadge(w, p.slot, b);
  fillDots(b, p.dots, g);
  putText(p, 'name', info.title);
  putText(p, 'artist', info.artist);
}

/** Asks for the picture of a card made by makeCard, when it waits for one. */
export function askCover(card) {
  const p = parts.get(card);
  if (!p || !p.img.hasAttribute('data-src')) return;
  p.img.src = p.was.url;
  p.img.removeAttribute('data-src');
}
