// The Rename with AI sheet: suggested names for the selected books, edited, ticked or picked
// among, checked against the library after every change, then applied with every edition.
// The whole sheet is drawn when it opens and when its phase changes; edits refresh in place.

import { S } from '../state.js';
import { invoke } from '../bridge.js';
import { el, btn, toast, openSheet, closeSheet } from '../dom.js';
import { fmtAgo, fmtNum, plural } from '../format.js';
import { val, aiKeyMissing } from '../rules/settings.js';
import { indexOf } from '../rules/model.js';
import * as R from '../rules/rename.js';
import { coverUrl } from './common/books.js';

// What the rename sheet asks of the rest of the page, filled in by main.js; sealed, so a hook not
// declared here throws at start.
export const hooks = Object.seal({
  /** Reads the library again after renames. */
  refreshLibrary: async () => {},
  /** Opens the Settings sheet at a tab (the AI key). */
  openSettings: () => {},
  /** Moves books to the Trash (a clash's other copy), as the library's Trash does. */
  trashBooks: async () => {},
  /** Everything drawn again. */
  render: () => {},
});

// Each opened sheet gets its own number: an answer for a sheet closed meanwhile is dropped.
let opened = 0;
const current = (id) => S.sheet && S.sheet.kind === 'rename' && S.sheet.id === id;

/** Opens the sheet for these book keys; an empty list does nothing. */
export function openRename(files) {
  if (!files || !files.length) return;
  const sheet = openSheet('rename', 'wide rename-sheet');
  Object.assign(S.sheet, { id: ++opened, el: sheet, rows: R.newRows(files), phase: 'loading', error: '', judge: false, busy: false });
  if (aiKeyMissing(S.cfg)) {
    S.sheet.phase = 'nokey';
    draw();
    return;
  }
  fetchSuggestions();
}

async function fetchSuggestions() {
  const sh = S.sheet;
  const id = sh.id;
  sh.phase = 'loading';
  sh.error = '';
  draw();
  let answer;
  try {
    answer = await invoke('get_rename_suggestions', { workspace: S.cfg.workspacePath, files: sh.rows.map((r) => r.file), config: S.cfg });
  } catch (e) {
    if (!current(id)) return;
    sh.phase = 'error';
    sh.error = R.suggestionError(e);
    draw();
    return;
  }
  if (!current(id)) return;
  sh.judge = val(S.cfg, 'renameMode', 'rename') === 'judge';
  // Rows moved to the Trash meanwhile stay gone.
  sh.rows = R.withSuggestions(sh.rows, answer).map((r, i) => (sh.rows[i].gone ? { ...r, on: false, gone: true } : r));
  sh.phase = 'done';
  draw();
}

// ---- drawing ----------------------------------------------------------------------------

function draw() {
  const sh = S.sheet;
  const n = sh.rows.length;
  const head = el('div', 'sheet-head');
  head.append(el('div', 'sheet-title', `Rename ${fmtNum(n)} ${plural(n, 'book')}`));
  const lead = el('div', 'sheet-text');
  lead.append('Suggested names use the form ', el('b', null, 'Artist - Title [LANG]'), '. Edit any name, or untick a book to leave it as it is.');
  head.append(lead);

  const table = el('table', 'rn-table');
  table.innerHTML = '<colgroup><col class="rn-c-on"><col class="rn-c-cur"><col></colgroup><thead><tr><th></th><th>Current name</th><th>New name</th></tr></thead>';
  const tbody = el('tbody');
  sh.rows.forEach((r, i) => {
    if (!r.gone) tbody.append(rowEl(r, i));
  });
  table.append(tbody);
  const body = el('div', 'sheet-body');
  body.append(table);

  const foot = el('div', 'sheet-foot');
  const note = el('div', 'rn-note grow');
  note.id = 'rn-note';
  if (sh.phase === 'loading') note.textContent = R.askingText(S.cfg);
  else if (sh.phase === 'error') note.append(el('bdi', 'rn-error selectable', sh.error));
  else if (sh.phase === 'nokey') note.textContent = 'Add your OpenRouter key in Settings → AI to get suggestions.';
  foot.append(note, btn('Cancel', 'btn', closeSheet));
  if (sh.phase === 'nokey') foot.append(btn('Open Settings', 'btn primary', () => hooks.openSettings('ai')));
  else if (sh.phase === 'error') foot.append(btn('Try again', 'btn primary', fetchSuggestions));
  else {
    const again = btn('Ask again', 'btn', fetchSuggestions);
    again.disabled = sh.phase === 'loading';
    const go = btn('Rename', 'btn primary', applyRenames);
    go.id = 'rn-go';
    go.disabled = true;
    foot.append(again, go);
  }
  sh.el.replaceChildren(head, body, foot);
  if (sh.phase === 'done') refresh();
  // A redraw took the focused control away: the keyboard goes on from the sheet's first name,
  // or from its main button.
  if (!sh.el.contains(document.activeElement) || document.activeElement === sh.el) {
    const next = sh.el.querySelector('.rn-name') || foot.querySelector('.btn.primary:not(:disabled)');
    (next || sh.el).focus({ preventScroll: true });
  }
}

function rowEl(r, i) {
  const tr = el('tr', 'rn-row');
  tr.dataset.i = String(i);
  const tick = el('input', 'rn-on');
  tick.type = 'checkbox';
  tick.checked = r.on;
  tick.disabled = S.sheet.phase !== 'done';
  tick.setAttribute('aria-label', 'Rename this book');
  const c0 = el('td', 'rn-c-on');
  c0.append(tick);
  const c1 = el('td', 'rn-cur');
  c1.append(el('bdi', 'selectable', R.stemOf(r.file)));
  const c2 = el('td', 'rn-new');
  fillNameCell(c2, r);
  tr.append(c0, c1, c2);
  return tr;
}

function fillNameCell(cell, r) {
  const phase = S.sheet.phase;
  if (phase === 'loading') {
    cell.replaceChildren(el('div', 'rn-shimmer'));
    return;
  }
  if (phase !== 'done') {
    cell.replaceChildren('—');
    return;
  }
  const input = el('input', 'fld rn-name');
  input.type = 'text';
  input.value = r.name;
  input.spellcheck = false;
  input.autocomplete = 'off';
  input.setAttribute('aria-label', 'New name');
  input.dir = 'auto';
  const problem = el('div', 'rn-problem');
  problem.hidden = true;
  const clash = el('div', 'rn-clash');
  clash.hidden = true;
  cell.replaceChildren(input, problem, clash);
  if (!S.sheet.judge) return;
  const verdict = el('div', 'rn-verdict');
  if (r.check) {
    verdict.append(el('span', 'rn-badge', 'Check'), ' The models disagreed; the judge picked this.');
    const others = r.options.filter((o) => o !== r.name);
    if (others.length) {
      verdict.append(' Or use:');
      for (const o of others) {
        const b = btn('', 'rn-alt', () => pickOption(r, o, cell));
        b.append(el('bdi', null, o));
        verdict.append(' ', b);
      }
    }
  } else verdict.textContent = 'All three models agreed.';
  cell.append(verdict);
}

function pickOption(r, option, cell) {
  r.name = option;
  r.on = option !== R.stemOf(r.file);
  const tick = cell.parentElement.querySelector('.rn-on');
  if (tick) tick.checked = r.on;
  fillNameCell(cell, r);
  refresh();
}

// The library's names, looked up once per library list rather than at every keystroke.
let names = null;
let namesFor = null;
function nameIndex() {
  if (namesFor !== S.books) {
    names = R.nameIndex(S.books);
    namesFor = S.books;
  }
  return names;
}

/**
 * The checks, the clash boxes, the summary and the Rename button, redrawn in place. Only what
 * changed is written, so a keystroke restyles the rows whose state it changed and no others.
 */
function refresh() {
  const sh = S.sheet;
  const index = nameIndex();
  const inSheet = R.sheetKeys(sh.rows);
  const probs = R.problems(sh.rows, S.books, index, inSheet);
  for (const tr of sh.el.querySelectorAll('tr.rn-row')) {
    const i = Number(tr.dataset.i);
    const r = sh.rows[i];
    const input = tr.querySelector('.rn-name');
    if (!input) continue;
    const problem = probs[i];
    if (input.classList.contains('bad') !== !!problem) input.classList.toggle('bad', !!problem);
    const p = tr.querySelector('.rn-problem');
    if (p.textContent !== problem) p.textContent = problem;
    if (p.hidden !== !problem) p.hidden = !problem;
    drawClash(tr.querySelector('.rn-clash'), R.clashOf(r, sh.rows, S.books, index, inSheet), r);
  }
  const note = sh.el.querySelector('#rn-note');
  if (note) note.textContent = R.summary(sh.rows, probs, sh.judge);
  const go = sh.el.querySelector('#rn-go');
  if (go) {
    const b = R.renameButton(sh.rows, probs);
    go.textContent = b.label;
    go.disabled = b.disabled || sh.busy;
  }
}

// Rebuilt only when the clashing book changes, so typing never reloads the covers.
function drawClash(box, theirs, r) {
  const key = theirs ? theirs.file : '';
  if (box.dataset.with === key) return;
  box.dataset.with = key;
  box.hidden = !theirs;
  if (!theirs) {
    box.replaceChildren();
    return;
  }
  const mine = indexOf(S.books).byKey.get(r.file) || { file: r.file };
  box.replaceChildren(side(mine, 'This download'), side(theirs, 'Already in your library'));
  box.append(el('div', 'rn-reason', R.clashReason(mine, theirs)));
  const trash = btn('Move Download to Trash', 'btn small danger', () => trashRow(r, mine));
  box.append(trash);
}

function side(b, label) {
  const s = el('div', 'rn-side');
  const img = el('img', 'rn-cover');
  img.alt = '';
  img.draggable = false;
  if (b.out !== undefined) img.src = coverUrl(b);
  const text = el('div', 'rn-side-text');
  text.append(el('div', 'rn-label', label), el('div', 'rn-fact', R.clashFacts(b)), el('div', 'rn-fact', b.added ? `Added ${fmtAgo(b.added).toLowerCase()}` : ''));
  s.append(img, text);
  return s;
}

function trashRow(r, book) {
  const sh = S.sheet;
  r.on = false;
  r.gone = true;
  const tr = sh.el.querySelector(`tr.rn-row[data-i="${sh.rows.indexOf(r)}"]`);
  if (tr) tr.remove();
  if (sh.rows.every((x) => x.gone)) closeSheet();
  else refresh();
  hooks.trashBooks([book], 0);
}

async function applyRenames() {
  const sh = S.sheet;
  const renames = R.renamesOf(sh.rows);
  if (!renames.length || sh.busy) return;
  sh.busy = true;
  refresh();
  try {
    const done = await invoke('apply_renames', { workspace: S.cfg.workspacePath, renames, allEditions: true });
    if (current(sh.id)) closeSheet();
    S.selected.clear();
    hooks.render();
    toast(R.renamedToast(renames.length, Array.isArray(done) ? done.length : renames.length, S.view === 'inbox'));
  } catch (e) {
    sh.busy = false;
    if (current(sh.id)) {
      sh.phase = 'error';
      sh.error = String(e);
      draw();
    }
  }
  await hooks.refreshLibrary();
}

function onInput(e) {
  const sh = S.sheet;
  if (!sh || sh.kind !== 'rename' || sh.phase !== 'done') return;
  const tr = e.target.closest('tr.rn-row');
  if (!tr) return;
  const r = sh.rows[Number(tr.dataset.i)];
  if (e.target.classList.contains('rn-name')) r.name = e.target.value;
  else if (e.target.classList.contains('rn-on')) r.on = e.target.checked;
  else return;
  refresh();
}

export function initRename() {
  const scrim = document.getElementById('scrim');
  scrim.addEventListener('input', onInput);
  scrim.addEventListener('change', onInput);
}
