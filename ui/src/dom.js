// Small DOM helpers shared by the screens: lookup, the toast, the splash and sheets.

import { S } from './state.js';

export const $ = (sel, root = document) => root.querySelector(sel);
export const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

/** An element with a class and text (never markup). */
export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = text;
  return e;
}

/** A button with a label (never markup) and a click handler. */
export function btn(label, cls, fn) {
  const b = el('button', cls, label);
  b.type = 'button';
  b.addEventListener('click', fn);
  return b;
}

let toastTimer = null;
let toastAction = null;

/** One short message at the foot of the window, optionally with an action button. */
export function toast(text, action) {
  const t = $('#toast');
  toastAction = action || null;
  t.replaceChildren(el('span', 'toast-text', text));
  if (action) {
    const b = el('button', 'toast-action', action.label);
    b.type = 'button';
    b.addEventListener('click', runToastAction);
    t.append(b);
  }
  t.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(hideToast, action ? 8000 : 3200);
}

export const hasToastAction = () => !!toastAction && !$('#toast').hidden;

function hideToast() {
  $('#toast').hidden = true;
  toastAction = null;
}

export function runToastAction() {
  const a = toastAction;
  toastAction = null;
  clearTimeout(toastTimer);
  hideToast();
  if (a) a.run();
}

export function splash(text, fraction) {
  $('#splash-text').textContent = text;
  $('#splash-bar').style.width = Math.round(Math.max(0, Math.min(1, fraction)) * 100) + '%';
}

export function closeSheet() {
  S.sheet = null;
  const s = $('#scrim');
  s.hidden = true;
  s.replaceChildren();
}

/** Opens a sheet: the scrim holds it; answers the sheet element. */
export function openSheet(kind, cls) {
  const s = $('#scrim');
  s.replaceChildren();
  const sheet = el('div', 'sheet ' + (cls || ''));
  sheet.setAttribute('role', 'dialog');
  sheet.setAttribute('aria-modal', 'true');
  s.append(sheet);
  s.hidden = false;
  S.sheet = { kind };
  return sheet;
}

export const isTextField = (e) =>
  !!e && (e.tagName === 'TEXTAREA' || e.tagName === 'SELECT' || (e.tagName === 'INPUT' && !['checkbox', 'radio', 'button'].includes(e.type)) || e.isContentEditable);
