// The selection on the drawn rows: clicks, keys that move it, and its marks on the rows.

import { S } from '../../state.js';
import { $, $$ } from '../../dom.js';
import { allSelected } from '../../rules/selection.js';
import { drawn, scrollRowIntoView } from './view.js';
import { hooks } from './hooks.js';

export function renderSelection() {
  const w = drawn();
  if (!w) return;
  for (const r of $$('#main [data-key]')) {
    const on = S.selected.has(r.dataset.key);
    r.classList.toggle('selected', on);
    r.setAttribute('aria-selected', String(on));
    const box = r.querySelector('input.sel');
    if (box) box.checked = on;
  }
  const all = $('#sel-all');
  if (all) all.checked = allSelected(w.rows, S.selected);
  hooks.drawCard();
}

export function clickRow(e, b) {
  const w = drawn();
  const i = w.index.get(b.file);
  const toggle = e.target.classList.contains('sel') || e.metaKey || e.ctrlKey;
  if (toggle) {
    if (S.selected.has(b.file)) S.selected.delete(b.file);
    else S.selected.add(b.file);
    S.anchor = b.file;
  } else if (e.shiftKey && S.anchor) {
    const a = w.index.has(S.anchor) ? w.index.get(S.anchor) : 0;
    const [from, to] = a <= i ? [a, i] : [i, a];
    for (let k = from; k <= to; k++) S.selected.add(w.rows[k].file);
  } else {
    S.selected.clear();
    S.selected.add(b.file);
    S.anchor = b.file;
    if (!S.previewOpen) hooks.openPreview?.();
  }
  // The card first: it may come up over the foot of the list, and the row must clear it.
  renderSelection();
  scrollRowIntoView(i);
}

export function moveSelection(dir, extend) {
  const w = drawn();
  if (!w || !w.rows.length) return;
  const step = w.layout === 'grid' ? { up: -w.cols, down: w.cols, left: -1, right: 1 }[dir] : { up: -1, down: 1 }[dir];
  if (!step) return;
  let i;
  if (!w.index.has(S.anchor)) i = 0;
  else i = Math.max(0, Math.min(w.rows.length - 1, w.index.get(S.anchor) + step));
  const b = w.rows[i];
  if (!extend) S.selected.clear();
  S.selected.add(b.file);
  S.anchor = b.file;
  renderSelection();
  scrollRowIntoView(i);
}
