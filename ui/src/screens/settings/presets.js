// The preset lists of the Translator tab and the preset editor, a smaller sheet stacked over
// Settings that holds its draft in its sheet object. Escape closes only the editor; Return saves.

import { S } from '../../state.js';
import { $, el, btn, toast, openSheet, closeSheet } from '../../dom.js';
import { presets } from '../../rules/settings.js';
import { draftOf, savePreset, deletePreset, modelCell } from '../../rules/presets.js';
import { section, named, redraw } from './controls.js';
import { sheetHooks } from './hooks.js';
import { modelList } from './ai.js';

function presetRow(p, buttons) {
  const row = el('div', 'pr-row');
  const [model, fb] = modelCell(p);
  const cell = el('div', 'pr-model');
  cell.append(el('bdi', null, model));
  if (fb) cell.append(el('div', 'set-sub', fb));
  row.append(el('span', 'lang', p.lang), el('bdi', 'pr-name', p.name), cell, el('div', 'pr-btns'));
  row.lastChild.append(...buttons);
  return row;
}

export function presetLists(into) {
  const all = presets(S.cfg);
  const built = section('Built-in presets');
  const list = el('div', 'pr-list');
  for (const p of all.filter((x) => !x.custom)) {
    const b = [];
    if (!p.offline) b.push(named(btn('Duplicate', 'btn small', () => openPresetEditor(draftOf(S.cfg, p, true))), `dup-${p.id}`));
    list.append(presetRow(p, b));
  }
  built.append(list, el('div', 'set-hint', 'These come with the app and update with it. Duplicate one to try it with another model.'));

  const mine = section('Your presets');
  const own = all.filter((x) => x.custom);
  const ol = el('div', 'pr-list');
  for (const p of own) {
    ol.append(presetRow(p, [
      named(btn('Edit', 'btn small', () => openPresetEditor(draftOf(S.cfg, p, false))), `edit-${p.id}`),
      named(btn('Duplicate', 'btn small', () => openPresetEditor(draftOf(S.cfg, p, true))), `dup-${p.id}`),
      named(btn('Delete', 'btn small danger', () => removePreset(p.id)), `del-${p.id}`),
    ]));
  }
  if (own.length) mine.append(ol);
  const add = named(btn('New Preset…', 'btn', () => openPresetEditor(draftOf(S.cfg, null))), 'pr-new');
  mine.append(add, el('div', 'set-hint', (own.length ? '' : 'Try another model on your books. ') + 'Your presets use the same page cleaning and lettering as the built-in ones.'));
  into.append(built, mine);
}

function removePreset(id) {
  const text = deletePreset(S.cfg, S.jobs, id);
  if (!text) return;
  sheetHooks.saveSoon();
  sheetHooks.saveJobs();
  redraw();
  sheetHooks.render();
  toast(text);
}

let opener = null;
const editing = () => (S.sheet && S.sheet.kind === 'preset' ? S.sheet : null);

/** Opens the editor on a draft, a sheet stacked over Settings (Escape closes only it). */
export function openPresetEditor(draft) {
  if (!S.sheet || S.sheet.kind !== 'settings') return;
  opener = document.activeElement;
  const box = openSheet('preset', 'small preset-editor', { over: true });
  Object.assign(S.sheet, { draft: { ...draft, error: '' }, confirm: commit, onClose: giveFocusBack });
  drawPresetEditor(box);
  // An existing preset, or one without a model yet, starts at its name; a copy at its model.
  const f = box.querySelector(draft.id === null && draft.model ? '#pe-model' : '#pe-name');
  f.focus();
  f.select();
}

export function closePresetEditor() {
  if (editing()) closeSheet();
}

function giveFocusBack() {
  const back = opener;
  opener = null;
  // After the sheet below has taken the focus back.
  queueMicrotask(() => {
    if (back && back.isConnected) back.focus({ preventScroll: true });
  });
}

function input(id, label, value, placeholder, hint, onText) {
  const wrap = el('div', 'pe-field');
  const l = el('label', 'fld-label', label);
  l.htmlFor = id;
  const f = el('input', 'fld');
  f.id = id;
  f.type = 'text';
  f.spellcheck = false;
  f.autocomplete = 'off';
  f.placeholder = placeholder;
  f.value = value;
  f.addEventListener('input', () => onText(f.value));
  wrap.append(l, f);
  if (hint) wrap.append(el('div', 'set-hint', hint));
  return [wrap, f];
}

export function drawPresetEditor(box) {
  const d = editing() && S.sheet.draft;
  if (!box || !d) return;
  const head = el('div', 'sheet-head');
  head.append(el('div', 'sheet-title', d.id ? `Edit ${d.label}` : 'New Preset'),
    el('div', 'sheet-text', 'Uses the same page cleaning and lettering as the built-in presets, with the model you choose.'));
  const body = el('div', 'sheet-body');
  const [name] = input('pe-name', 'Name', d.label, 'e.g. Gemini test', null, (t) => (d.label = t));
  const langRow = el('div', 'pe-field');
  langRow.append(el('div', 'fld-label', 'Language'));
  const langSeg = el('div', 'seg');
  langSeg.setAttribute('role', 'radiogroup');
  langSeg.setAttribute('aria-label', 'Language');
  for (const lang of ['JP', 'CN']) {
    const b = btn(lang, d.lang === lang ? 'on' : '', () => {
      d.lang = lang;
      for (const x of langSeg.children) {
        x.classList.toggle('on', x.textContent === lang);
        x.setAttribute('aria-checked', String(x.textContent === lang));
      }
    });
    b.setAttribute('role', 'radio');
    b.setAttribute('aria-checked', String(d.lang === lang));
    langSeg.append(b);
  }
  langRow.append(langSeg);
  const [model, mf] = input('pe-model', 'Model', d.model, 'vendor/model', "The model's ID, as listed by your AI provider.", (t) => (d.model = t));
  const [fb, ff] = input('pe-fallback', 'Fallback', d.fallback, 'None', 'Optional. Retries the pages the model refuses or fails on.', (t) => (d.fallback = t));
  const list = modelList();
  list.id = 'pe-models';
  mf.setAttribute('list', 'pe-models');
  ff.setAttribute('list', 'pe-models');
  body.append(name, langRow, model, fb, list);
  const foot = el('div', 'sheet-foot');
  const err = el('span', 'pe-error', d.error || '');
  err.setAttribute('role', 'alert');
  const cancel = btn('Cancel', 'btn', closePresetEditor);
  cancel.id = 'pe-cancel';
  cancel.dataset.cancel = '';
  const save = btn(d.id ? 'Save' : 'Add Preset', 'btn primary', commit);
  save.id = 'pe-save';
  foot.append(err, el('span', 'grow'), cancel, save);
  box.replaceChildren(head, body, foot);
}

function commit() {
  const st = editing();
  if (!st) return;
  const r = savePreset(S.cfg, st.draft);
  if (r.error) {
    st.draft.error = r.error;
    const e = $('#scrim .pe-error');
    if (e) e.textContent = r.error;
    return;
  }
  sheetHooks.saveSoon();
  opener = null;
  closeSheet();
  redraw();
  sheetHooks.render();
  $(`#scrim [data-fid="edit-${CSS.escape(r.id)}"]`)?.focus();
  toast(r.toast);
}
