// The floating card at the foot of the list: for now its first row, the selection's actions.

import { S } from '../../state.js';
import { $, el, btn } from '../../dom.js';
import { fmtNum } from '../../format.js';
import { selectionActions, grouped, listView } from '../../rules/model.js';
import { presets } from '../../rules/settings.js';
import { selectedBooks } from './view.js';
import { action } from './actions.js';
import { hooks } from './hooks.js';
import { coverUrl } from '../common/books.js';

export function selectionBar(sel) {
  const a = selectionActions(sel, S);
  const bar = el('div', 'sel-bar');
  if (sel.length === 1) {
    // The cover is the handle that drags the book out of the window as its file.
    const cover = el('img', 'card-cover');
    cover.src = coverUrl(sel[0]);
    cover.alt = '';
    cover.draggable = false;
    cover.title = 'Drag the book out as a file';
    cover.addEventListener('mousedown', (e) => hooks.dragBookOut?.(e, sel[0]));
    bar.append(cover);
  }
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
