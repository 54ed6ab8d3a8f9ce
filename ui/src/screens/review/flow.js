// The review tools' shared drawing: the start card, the scan's progress, the review screen
// (head, list of findings, comparison pane) and the summary. The review screen is built once per
// visit and then patched, so the covers of its list never load twice.

import { $, toast } from '../../dom.js';
import { esc, fmtNum } from '../../format.js';
import { patchPlan, reasonWarns } from '../../rules/review.js';
import { hooks } from './hooks.js';

export { hooks };

/** The tool's root in the main area, made (and `bind` called on it) when another screen is there. */
export function rootOf(tool, bind) {
  const main = $('#main');
  let root = main.firstElementChild;
  if (!root || !root.classList.contains('rv') || root.dataset.tool !== tool || main.children.length !== 1) {
    main.replaceChildren();
    main.className = 'other review';
    root = document.createElement('div');
    root.className = 'rv';
    root.dataset.tool = tool;
    main.append(root);
    bind(root);
  }
  return root;
}

const headHtml = (title, sub, tools = '') =>
  `<div class="main-head rv-head"><div class="mh-title">${esc(title)}</div><div class="mh-sub">${esc(sub)}</div><div class="mh-tools">${tools}</div></div>`;

/** The start card: heading, text, what the tool looks for, a note, the last scan's error and the button. */
export function drawStart(root, o) {
  root.dataset.step = 'start';
  root.innerHTML = `${headHtml(o.title, o.sub)}
    <div class="rv-body"><section class="rv-card">
      <h1>${esc(o.heading)}</h1>
      <p>${esc(o.text)}</p>
      ${o.list ? `<ul class="rv-looks">${o.list.map((t) => `<li>${esc(t)}</li>`).join('')}</ul>` : ''}
      <p class="rv-note">${esc(o.note)}</p>
      ${o.error ? `<p class="error" role="alert">${esc(o.error)}</p>` : ''}
      <div class="rv-card-foot"><button type="button" class="btn primary" data-rv="scan">${esc(o.button)}</button></div>
    </section></div>`;
}

/** The scan's progress: built once, then only its bar and count change. */
export function drawScanning(root, o) {
  if (root.dataset.step !== 'scanning') {
    root.dataset.step = 'scanning';
    root.innerHTML = `${headHtml(o.title, o.sub)}
      <div class="rv-body"><section class="rv-card" aria-busy="true">
        <h1>${esc(o.heading)}</h1><p>${esc(o.text)}</p>
        <div class="rv-bar" role="progressbar" aria-label="${esc(o.heading)}"><div class="rv-fill"></div></div>
        <p class="rv-count" aria-live="polite"></p>
      </section></div>`;
  }
  const bar = root.querySelector('.rv-bar');
  const known = !o.indeterminate && o.total > 0;
  bar.classList.toggle('indet', !known);
  bar.firstElementChild.style.width = known ? Math.min(100, (100 * o.done) / o.total) + '%' : '';
  if (known) {
    bar.setAttribute('aria-valuemax', String(o.total));
    bar.setAttribute('aria-valuenow', String(o.done));
  } else {
    bar.removeAttribute('aria-valuemax');
    bar.removeAttribute('aria-valuenow');
  }
  root.querySelector('.rv-count').textContent = o.count || '';
}

/** The summary card: its heading, the counts, Keep going while findings are open, and Done. */
export function drawSummary(root, o) {
  root.dataset.step = 'summary';
  root.innerHTML = `${headHtml('Done', o.sub)}
    <div class="rv-body"><section class="rv-card">
      <h1>${esc(o.title)}</h1>
      <ul class="rv-counts">${o.lines.map((t) => `<li>${esc(t)}</li>`).join('')}</ul>
      <div class="rv-card-foot">${o.open ? '<button type="button" class="btn" data-rv="keep-going">Keep going</button>' : ''}<button type="button" class="btn primary" data-rv="done">Done</button></div>
    </section></div>`;
}

/**
 * The review screen. The first drawing builds the head, the list and the pane; later ones set
 * the head's subtitle and buttons, patch the list in place and replace the pane's content,
 * on a fresh pane (so at the top, without a layout to reset its scroll) when another finding
 * (`paneKey`) is shown. A name being typed in the pane (a field with `data-side`) keeps its
 * text and the focus when the same finding is redrawn. The list comes as `listItems` (one
 * markup per item, so an unchanged item costs a string comparison) or as `listHtml`.
 */
export function drawReview(root, o) {
  const items = o.listItems || o.listHtml;
  if (root.dataset.step !== 'review') {
    root.dataset.step = 'review';
    root.innerHTML = `${headHtml(o.title, o.sub, o.tools)}<div class="rv-grid"><nav class="rv-list" aria-label="${esc(o.listLabel || 'Findings')}"></nav><div class="rv-pane" tabindex="-1"></div></div>`;
    drawList(root.querySelector('.rv-list'), items);
    delete root.dataset.pane;
  } else {
    root.querySelector('.rv-head .mh-sub').textContent = o.sub;
    const tools = root.querySelector('.rv-head .mh-tools');
    if (tools.innerHTML !== o.tools) tools.innerHTML = o.tools;
    patchList(root.querySelector('.rv-list'), items);
  }
  let pane = root.querySelector('.rv-pane');
  const same = root.dataset.pane === o.paneKey;
  const a = document.activeElement;
  const typing = same && a && pane.contains(a) && a.matches('input[data-side], input[data-row]') ? { side: a.dataset.side, row: a.dataset.row, value: a.value, from: a.selectionStart, to: a.selectionEnd } : null;
  const focusKey = same && a && pane.contains(a) ? a.dataset.focus : null;
  if (same) pane.innerHTML = o.paneHtml;
  else {
    const fresh = pane.cloneNode(false);
    fresh.innerHTML = o.paneHtml;
    pane.replaceWith(fresh);
    pane = fresh;
  }
  root.dataset.pane = o.paneKey;
  if (typing) {
    const sel = typing.side !== undefined ? `input[data-side="${typing.side}"]` : `input[data-row="${typing.row}"]`;
    const f = pane.querySelector(sel);
    if (f) {
      f.value = typing.value;
      f.focus({ preventScroll: true });
      f.setSelectionRange(typing.from, typing.to);
    }
  } else if (focusKey) pane.querySelector(`[data-focus="${focusKey}"]`)?.focus({ preventScroll: true });
  const on = root.querySelector('.rv-list .on');
  if (on && !same) on.scrollIntoView({ block: 'nearest' });
}

// The item markups a list was last drawn from, to patch only the items whose markup changed.
const drawnItems = new WeakMap();

function drawList(list, items) {
  list.innerHTML = Array.isArray(items) ? items.join('') : items;
  if (Array.isArray(items)) drawnItems.set(list, items);
  else drawnItems.delete(list);
}

const shape = (e) => ({ tag: e.tagName, key: e.dataset.key ?? '', imgs: Array.from(e.querySelectorAll('img'), (i) => i.getAttribute('src') || '') });

/**
 * Patches a drawn list to new markup: one string, or one per item. The markup is parsed into an
 * inert template (its images don't load); a list whose items differ in number, element or key
 * is replaced whole, else each item takes the new class, only the image sources that changed,
 * and its changed text parts. Given per item, only the items whose markup changed since the
 * last drawing are parsed and compared.
 */
export function patchList(list, items) {
  const parts = Array.isArray(items) ? items : null;
  const before = parts && drawnItems.get(list);
  if (before && before.length === parts.length && list.children.length === parts.length) {
    const changed = [];
    for (let i = 0; i < parts.length; i++) if (parts[i] !== before[i]) changed.push(i);
    const tpl = document.createElement('template');
    tpl.innerHTML = changed.map((i) => parts[i]).join('');
    const next = Array.from(tpl.content.children);
    if (next.length === changed.length) {
      const old = changed.map((i) => list.children[i]);
      const plan = patchPlan(old.map(shape), next.map(shape));
      if (!plan.replace) {
        patchItems(old, next, plan.items);
        drawnItems.set(list, parts);
        return 'patched';
      }
    }
  }
  const tpl = document.createElement('template');
  tpl.innerHTML = parts ? parts.join('') : items;
  const next = Array.from(tpl.content.children);
  const old = Array.from(list.children);
  const plan = patchPlan(old.map(shape), next.map(shape));
  if (parts) drawnItems.set(list, parts);
  else drawnItems.delete(list);
  if (plan.replace) {
    list.replaceChildren(tpl.content);
    return 'replaced';
  }
  patchItems(old, next, plan.items);
  return 'patched';
}

function patchItems(old, next, items) {
  for (const { i, whole, imgs } of items) {
    const o = old[i];
    const n = next[i];
    if (whole) {
      o.replaceWith(n);
      continue;
    }
    if (o.className !== n.className) o.className = n.className;
    for (const attr of ['aria-current', 'title', 'aria-label']) {
      const v = n.getAttribute(attr);
      if (v === null) o.removeAttribute(attr);
      else if (o.getAttribute(attr) !== v) o.setAttribute(attr, v);
    }
    const oi = o.querySelectorAll('img');
    const ni = n.querySelectorAll('img');
    for (const k of imgs) oi[k].setAttribute('src', ni[k].getAttribute('src'));
    const parts = n.querySelectorAll('[data-part]');
    const oldParts = o.querySelectorAll('[data-part]');
    parts.forEach((p, k) => {
      const q = oldParts[k];
      if (q && q.innerHTML !== p.innerHTML) q.innerHTML = p.innerHTML;
      if (q && q.className !== p.className) q.className = p.className;
    });
  }
}

/** A decision's error: a toast, the finding left open. */
export const failed = (e) => toast(String(e));

export const countText = (done, total, what) => `${fmtNum(done)} of ${fmtNum(total)} ${what}`;

/** A finding's reasons as pills, orange where something differs or failed. */
export const pillsHtml = (why, warns = reasonWarns) => `<div class="rv-pills">${why.map((w) => `<span class="pill${warns(w) ? ' warn' : ''}"><bdi>${esc(w)}</bdi></span>`).join('')}</div>`;

/** A resolved finding: its resolution and the way on. */
export function resolvedHtml(f, labels, open) {
  return `<div class="rv-resolved"><div class="rv-done-mark">✓ ${esc(labels[f.done])}</div>
    <div class="rv-foot"><span class="rv-foot-note"></span><button type="button" class="btn" data-rv="next" data-focus="next">${open ? 'Next' : 'See summary'}</button></div></div>`;
}
