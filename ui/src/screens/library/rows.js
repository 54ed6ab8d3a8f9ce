// The markup of one drawn row or card, and its cover badge. `w` is the drawn window: its
// groups of versions, each book's status and job. Outside text goes through esc().

import { S } from '../../state.js';
import { esc, isolate, fmtAgo, fmtNum } from '../../format.js';
import { TAGS, indexOf, nameOf, stem, langBadge, tagName, coverBadge } from '../../rules/model.js';
import { coverUrl } from '../common/books.js';

export const loadedCovers = new Set();

export function releaseCovers(root) {
  for (const img of root.querySelectorAll('img[src]')) img.removeAttribute('src');
}

function tagDots(w, b) {
  const g = w.groups.get(b.file) || [b];
  const have = new Set();
  for (const v of g) for (const t of v.tags || []) have.add(t);
  const list = TAGS.filter(([t]) => have.has(t));
  if (!list.length) return '';
  const title = list.map(([t]) => isolate(tagName(S.cfg, t))).join(', ');
  return `<span class="dots" role="img" title="${esc(title)}" aria-label="${esc(title)}">${list.map(([t]) => `<i class="dot tag-${t}"></i>`).join('')}</span>`;
}

function badgeHtml(b, cls) {
  const text = langBadge(b);
  if (!text.text) return '';
  return `<span class="lang${cls ? ' ' + cls : ''}">${esc(text.text)}${text.ai ? '<sup>AI</sup>' : ''}</span>`;
}

function langCell(w, b, row) {
  const g = w.groups.get(b.file);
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

export function cardHtml(w, b, i) {
  const info = indexOf(S.books).info.get(b);
  const sel = S.selected.has(b.file);
  const bd = coverBadge(b, w.status(b), w.jobOf(b), S.cfg);
  return `<div class="card${sel ? ' selected' : ''}" role="option" aria-selected="${sel}" data-key="${esc(b.file)}" data-i="${i}" title="${esc(isolate(stem(nameOf(b))))}">
    <div class="cover">${coverImg(b, i, 'cover-img')}<span class="cv-lang">${langCell(w, b, false)}</span><span class="badge-slot" data-i="${i}">${badgeMarkup(bd)}</span></div>
    <div class="card-title">${tagDots(w, b)}<bdi>${esc(info.title)}</bdi></div>
    <div class="card-artist"><bdi>${esc(info.artist)}</bdi></div></div>`;
}
