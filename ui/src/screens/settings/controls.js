// The Settings sheet's building blocks: sections, fields and the controls that store a key.
// Every control names its key and tab, reads the record through `val` and stores through
// `store`; a control that changes what the tab shows asks for a redraw.

import { S } from '../../state.js';
import { el, btn } from '../../dom.js';
import { val, setVal, storedText, clampStep } from '../../rules/settings.js';
import { sheetHooks } from './hooks.js';

export const v = (key, tab) => val(S.cfg, key, tab);
export const store = (key, value) => setVal(S.cfg, key, value, sheetHooks.saveSoon);
export const redraw = () => sheetHooks.redraw();

let fid = 0;
/** A stable name for a control, so a redraw can give the focus back to the same one. */
const named = (e, name) => {
  e.dataset.fid = name || `c${++fid}`;
  return e;
};

/** A titled section; the tag is a small mark beside the title. */
export function section(title, tag) {
  const s = el('section', 'set-section');
  const h = el('h3', 'set-title', title);
  if (tag) h.append(el('span', 'set-tag', tag));
  s.append(h);
  return s;
}

/** Text or nodes, appended in order; strings never become markup. */
export function rich(parent, ...parts) {
  for (const p of parts) {
    if (p === null || p === undefined || p === false) continue;
    parent.append(typeof p === 'string' ? document.createTextNode(p) : p);
  }
  return parent;
}

export const code = (t) => el('code', null, t);
export const bold = (t) => el('b', null, t);

/** A field: its label, its control(s) and an optional hint (text or nodes). */
export function field(label, controls, hint, cls) {
  const f = el('div', 'set-field' + (cls ? ' ' + cls : ''));
  const l = el('div', 'set-label', label);
  const c = el('div', 'set-control');
  rich(c, ...[].concat(controls));
  f.append(l, c);
  if (hint !== undefined && hint !== null && hint !== '') c.append(rich(el('div', 'set-hint'), ...[].concat(hint)));
  return f;
}

/** A segmented choice of a key: [value, label] pairs. */
export function seg(key, tab, choices, after) {
  const now = v(key, tab);
  const box = el('div', 'seg');
  box.setAttribute('role', 'radiogroup');
  for (const [value, label] of choices) {
    const b = named(btn(label, value === now ? 'on' : '', () => {
      if (v(key, tab) === value) return;
      store(key, value);
      if (after) after(value);
      redraw();
    }), `seg-${key}-${value}`);
    b.setAttribute('role', 'radio');
    b.setAttribute('aria-checked', String(value === now));
    box.append(b);
  }
  return box;
}

/** A stepper: − and + held between the limits; `fmt` shows the value. */
export function stepper(key, tab, { min, max, step = 1, fmt = String, label }) {
  const now = Number(v(key, tab));
  const box = el('div', 'stepper');
  const go = (d) => () => {
    const next = clampStep(v(key, tab), d, min, max);
    if (next === Number(v(key, tab))) return;
    store(key, next);
    redraw();
  };
  const minus = named(btn('−', 'step-btn', go(-step)), `step-${key}-minus`);
  const plus = named(btn('+', 'step-btn', go(step)), `step-${key}-plus`);
  minus.disabled = now <= min;
  plus.disabled = now >= max;
  minus.setAttribute('aria-label', `Less ${label || ''}`.trim());
  plus.setAttribute('aria-label', `More ${label || ''}`.trim());
  const shown = el('span', 'step-val', fmt(now));
  shown.setAttribute('aria-live', 'polite');
  box.append(minus, shown, plus);
  return box;
}

/** A switch of a boolean key, with its label beside it. */
export function toggle(key, tab, label, hint, after) {
  const wrap = el('label', 'set-toggle');
  const box = named(el('input', 'switch'), `tg-${key}`);
  box.type = 'checkbox';
  box.setAttribute('role', 'switch');
  box.checked = !!v(key, tab);
  box.addEventListener('change', () => {
    store(key, box.checked);
    if (after) after(box.checked);
  });
  wrap.append(box, el('span', 'set-toggle-label', label));
  const f = el('div', 'set-field toggle-field');
  f.append(wrap);
  if (hint) f.append(rich(el('div', 'set-hint'), ...[].concat(hint)));
  return f;
}

/** A text field: stores its trimmed text on change, the tab's default when emptied. */
export function textInput(key, tab, { placeholder = '', mono = false, after, list, stored } = {}) {
  const f = named(el('input', 'fld' + (mono ? ' mono' : '')), `tx-${key}`);
  f.type = 'text';
  f.spellcheck = false;
  f.autocomplete = 'off';
  f.placeholder = placeholder;
  f.value = v(key, tab) ?? '';
  if (list) f.setAttribute('list', list);
  f.addEventListener('change', () => {
    const next = stored ? stored(f.value) : storedText(f.value, key, tab);
    f.value = next;
    if (next === v(key, tab)) return;
    store(key, next);
    if (after) after(next);
  });
  return f;
}

/** A password field with Show/Hide; `onText` gets every keystroke. The key never becomes markup. */
export function secret(name, value, placeholder, onText) {
  const row = el('div', 'path-row');
  const f = named(el('input', 'fld mono'), `sec-${name}`);
  f.type = S.sheet && S.sheet.shown && S.sheet.shown.has(name) ? 'text' : 'password';
  f.spellcheck = false;
  f.autocomplete = 'off';
  f.placeholder = placeholder;
  f.value = value || '';
  f.addEventListener('input', () => onText(f.value));
  const b = named(btn(f.type === 'password' ? 'Show' : 'Hide', 'btn', () => {
    const show = f.type === 'password';
    f.type = show ? 'text' : 'password';
    b.textContent = show ? 'Hide' : 'Show';
    if (S.sheet) {
      S.sheet.shown = S.sheet.shown || new Set();
      if (show) S.sheet.shown.add(name);
      else S.sheet.shown.delete(name);
    }
  }), `sec-${name}-show`);
  b.setAttribute('aria-label', `Show or hide ${placeholder ? 'the key' : 'the text'}`);
  row.append(f, b);
  return { row, input: f };
}

/** A button that switches the sheet to another tab, optionally with its Advanced open. */
export function link(text, tab, adv) {
  const a = named(btn(text, 'set-link', () => sheetHooks.showTab(tab, adv)), `ln-${tab}-${text}`);
  return a;
}

/** The tab's Advanced disclosure; its open state lasts while the tab stays. */
export function advanced(fill) {
  const open = !!(S.sheet && S.sheet.advOpen);
  const s = el('section', 'set-section set-adv' + (open ? ' open' : ''));
  const head = named(btn('Advanced', 'set-adv-head', () => {
    S.sheet.advOpen = !S.sheet.advOpen;
    redraw();
  }), 'adv-toggle');
  head.setAttribute('aria-expanded', String(open));
  s.append(head);
  if (open) fill(s);
  return s;
}

/** A small read-only path with its buttons. */
export function pathRow(value, placeholder, buttons) {
  const row = el('div', 'path-row');
  const f = el('input', 'fld mono');
  f.type = 'text';
  f.readOnly = true;
  f.value = value || '';
  f.placeholder = placeholder || '';
  f.title = value || '';
  row.append(f, ...buttons);
  return row;
}

export { named, el, btn };
