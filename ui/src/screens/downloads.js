// The toolbar's paste field and its popover: pasted gallery URLs or ids, which of them are new,
// and the buttons that queue them as a download job.

import { S } from '../state.js';
import { $, el, btn, toast } from '../dom.js';
import { parseIds, galleryIndex, popModel, fieldAfterPaste } from '../rules/downloads.js';

// What the paste box asks of the rest of the page, filled in by main.js; sealed, so a hook not
// declared here throws at start.
export const hooks = Object.seal({
  /** Queues downloads of gallery ids; answers whether any was queued and the toast to show. */
  queueDownload: () => ({ queued: false, toast: '' }),
  /** Starts the next queued download. */
  runNextDownload: () => {},
  /** Everything drawn again. */
  render: () => {},
});

let pending = null;
let model = null;
// The library's gallery ids, worked out again only when the library changes.
let indexFor = { books: null, index: new Map() };
const libraryIndex = () => {
  if (indexFor.books !== S.books) indexFor = { books: S.books, index: galleryIndex(S.books) };
  return indexFor.index;
};

function pop() {
  let p = $('#paste-pop');
  if (!p) {
    p = el('div', 'paste-pop');
    p.id = 'paste-pop';
    p.hidden = true;
    p.setAttribute('role', 'dialog');
    p.setAttribute('aria-label', 'Gallery IDs to download');
    $('#paste-wrap').append(p);
  }
  return p;
}

// Chips drawn at a time: the box shows about fifty, and a paste of a thousand ids drawn at once
// held the popover's first frame for half a second. More are drawn as the box is scrolled
// to its end, or from the "more" button at its end.
const CHIP_STEP = 120;
let chipsShown = CHIP_STEP;

function chipOf(c) {
  const chip = el('span', 'chip' + (c.known ? ' known' : ''));
  chip.append(el('span', 'chip-id', c.id));
  if (c.tip) chip.title = c.tip;
  const x = btn('×', 'chip-x', () => removeId(c.id));
  x.setAttribute('aria-label', `Remove ${c.id}`);
  chip.append(x);
  return chip;
}

function drawChips(box) {
  const from = box.querySelectorAll('.chip').length;
  const upto = Math.min(model.chips.length, Math.max(chipsShown, from));
  const frag = document.createDocumentFragment();
  for (let i = from; i < upto; i++) frag.append(chipOf(model.chips[i]));
  const more = box.querySelector('.chip-more');
  if (more) more.remove();
  box.append(frag);
  const left = model.chips.length - upto;
  if (left > 0) {
    const m = btn(`${left} more…`, 'chip-more', () => {
      chipsShown += CHIP_STEP;
      drawChips(box);
    });
    m.setAttribute('aria-label', `Show ${left} more IDs`);
    box.append(m);
  }
}

export function showPop() {
  const p = pop();
  model = popModel(pending, libraryIndex());
  if (!model) {
    p.hidden = true;
    p.replaceChildren();
    return;
  }
  const title = el('div', 'pop-title', model.title);
  const chips = el('div', 'pop-chips');
  drawChips(chips);
  chips.addEventListener('scroll', () => {
    if (!chips.querySelector('.chip-more') || chips.scrollTop + chips.clientHeight < chips.scrollHeight - 40) return;
    chipsShown += CHIP_STEP;
    drawChips(chips);
  });
  const note = el('bdi', 'pop-note', model.note);
  note.hidden = !model.note;
  const foot = el('div', 'pop-foot');
  foot.append(btn('Cancel', 'btn small', clearPaste));
  if (model.second) foot.append(btn(model.second, 'btn small', () => startDownloads(true)));
  if (model.download.shown) {
    const go = btn(model.download.label, 'btn small primary', () => startDownloads(false));
    go.disabled = model.download.disabled;
    foot.append(go);
  }
  // A chip removed from far down keeps the box where it was.
  const before = p.querySelector('.pop-chips');
  const top = before ? before.scrollTop : 0;
  p.replaceChildren(title, chips, note, foot);
  p.hidden = false;
  if (top) chips.scrollTop = top;
}

function removeId(id) {
  if (!pending) return;
  pending.ids = pending.ids.filter((x) => x !== id);
  $('#paste').value = pending.ids.join(' ');
  showPop();
  $('#paste').focus();
}

export function clearPaste() {
  const f = $('#paste');
  f.value = '';
  pending = null;
  model = null;
  const p = pop();
  p.hidden = true;
  p.replaceChildren();
  f.blur();
}

/** Queues the new ids, or every id (`all`), as one download job. */
export function startDownloads(all) {
  if (!pending || !model) return;
  const ids = all ? pending.ids.slice() : model.fresh.slice();
  if (!ids.length) return;
  const r = hooks.queueDownload(ids);
  toast(r.toast);
  if (!r.queued) return;
  clearPaste();
  S.view = 'inbox';
  S.selected.clear();
  hooks.render();
  hooks.runNextDownload();
}

export function initDownloads() {
  const f = $('#paste');
  f.placeholder = 'Paste gallery URLs or IDs to download';
  f.setAttribute('aria-label', 'Gallery URLs or IDs');
  f.addEventListener('input', () => {
    chipsShown = CHIP_STEP;
    pending = parseIds(f.value);
    showPop();
  });
  // A one-line field would swallow the pasted line breaks: parse the clipboard text instead.
  f.addEventListener('paste', (e) => {
    const text = e.clipboardData ? e.clipboardData.getData('text/plain') : '';
    if (!text) return;
    e.preventDefault();
    chipsShown = CHIP_STEP;
    pending = parseIds(f.value + ' ' + text);
    f.value = fieldAfterPaste(pending.ids);
    showPop();
  });
  f.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (model && model.fresh.length) startDownloads(false);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      clearPaste();
    }
  });
}
