// The floating card at the foot of the list: for now its first row, the selection's actions.

import { S } from '../../state.js';
import { $, el, btn } from '../../dom.js';
import { fmtNum } from '../../format.js';
import { grouped, listView } from '../../rules/model.js';
import { selectionActions, selectedBooks } from '../../rules/selection.js';
import { presets } from '../../rules/settings.js';
import { action } from './actions.js';
import { hooks } from './hooks.js';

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
    const wrap = el('span', 'split-pick-wrap');
    const shown = el('span', 'split-pick-label');
    shown.setAttribute('aria-hidden', 'true');
    const label = () => (shown.textContent = pick.selectedOptions[0]?.textContent || '');
    pick.addEventListener('change', label);
    label();
    wrap.append(pick, shown);
    split.append(go, wrap);
    bar.append(split);
  }
  return bar;
}

// Each row is replaced only when its markup changed, so a picked preset, a name being typed and
// the related pane's slide survive redraws. The book row comes from the preview (hooks.bookRow).
function putRow(card, cls, row) {
  let slot = card.querySelector(':scope > .' + cls);
  if (!row) {
    slot?.remove();
    return false;
  }
  if (!slot) {
    slot = document.createElement('div');
    slot.className = cls;
    if (cls === 'card-sel') card.prepend(slot);
    else card.append(slot);
  }
  if (row !== slot.firstElementChild && slot.firstElementChild?.outerHTML !== row.outerHTML) slot.replaceChildren(row);
  return true;
}

export function drawCard() {
  hooks.beforeCard?.();
  const card = $('#floatcard');
  const sel = listView(S.view) ? selectedBooks(S) : [];
  const a = putRow(card, 'card-sel', sel.length ? selectionBar(sel) : null);
  const b = putRow(card, 'card-book', hooks.bookRow ? hooks.bookRow() : null);
  card.classList.toggle('both', a && b);
  // A class, not a :has() rule: that one made every change in the window restyle all of it.
  $('#app').classList.toggle('card-shown', !!(a || b));
  if (!a && !b) {
    card.hidden = true;
    $('#main').classList.remove('with-card', 'with-card-both');
  } else {
    const wasHidden = card.hidden;
    card.hidden = false;
    if (wasHidden) {
      card.classList.remove('in');
      void card.offsetWidth;
      card.classList.add('in');
    }
    $('#main').classList.add('with-card');
    $('#main').classList.toggle('with-card-both', a && b);
  }
  hooks.afterCard?.();
}
