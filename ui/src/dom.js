// Small DOM helpers shared by the screens: lookup, the toast, the splash and sheets.

import { S } from './state.js';
import { isolate } from './format.js';
import { splitTail } from './rules/text.js';

export const $ = (sel, root = document) => root.querySelector(sel);
export const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

/** An element with a class and text (never markup). */
export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = text;
  return e;
}

/**
 * Gives an element a new text, changing its one text node in place when it has one: a text
 * that changes every frame then costs no node of its own each time.
 */
export function setText(e, text) {
  const t = e.firstChild;
  if (t && !t.nextSibling && t.nodeType === Node.TEXT_NODE) {
    if (t.data !== text) t.data = text;
  } else e.textContent = text;
}

/** Outside text in an element of its own, isolated from the text around it. */
export const bdi = (cls, text) => el('bdi', cls, text);

/**
 * A name that, when its box is too narrow, is cut in the middle: the start gets the ellipsis
 * and the end ("… [EN (AI)].cbz") always shows. The whole name is the tooltip.
 */
export function elCut(cls, text) {
  const [head, tail] = splitTail(text);
  const e = el('bdi', 'cut' + (cls ? ' ' + cls : ''));
  e.append(el('span', 'cut-head', head));
  if (tail) e.append(el('span', 'cut-tail', tail));
  e.title = isolate(text);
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

// ---- sheets ------------------------------------------------------------------------------
// A sheet owns the keyboard while it is open: the rest of the window is inert, Tab cycles inside
// the top sheet, Escape closes it (or runs its own `onEscape`), and Return runs its `confirm`
// only when the focus is inside it and on no button of its own (a focused button answers
// Return itself, so Cancel stays Cancel). Sheets may stack: a sheet opened with `{over: true}`
// sits above the open one, and closing it brings the one below back, with its state in `S.sheet`.

const layers = []; // [{sheet, state, holder, observer}], the top last
let returnFocus = null;
let keysBound = false;
let titleSeq = 0;

// What stays usable over a sheet: the toast reports, the context menu may open from a sheet.
const LIVE_OVER_SHEET = new Set(['scrim', 'toast', 'ctx']);

const top = () => layers[layers.length - 1] || null;

function setBehindInert(on) {
  const scrim = $('#scrim');
  if (!scrim) return;
  // Everything outside the scrim's branch of the page, up to the body.
  for (let n = scrim; n && n !== document.body; n = n.parentElement) {
    for (const sib of n.parentElement ? n.parentElement.children : []) {
      if (sib === n || LIVE_OVER_SHEET.has(sib.id) || sib.tagName === 'SCRIPT') continue;
      if (on) {
        if (!sib.inert) {
          sib.inert = true;
          sib.dataset.sheetInert = '1';
        }
      } else if (sib.dataset.sheetInert) {
        sib.inert = false;
        delete sib.dataset.sheetInert;
      }
    }
  }
}

const FOCUSABLE = 'a[href], button, input, select, textarea, summary, iframe, [tabindex], [contenteditable="true"]';

/** The elements of a root that Tab can reach, in document order. */
export function tabbables(root) {
  return Array.from(root.querySelectorAll(FOCUSABLE)).filter(
    (e) => e.tabIndex >= 0 && !e.disabled && !e.closest('[inert], [hidden]') && e.getClientRects().length > 0,
  );
}

// The sheet's title names it for screen readers, and its first text describes it.
function labelSheet(sheet) {
  const title = sheet.querySelector('.sheet-title, h1, h2');
  if (title) {
    if (!title.id) title.id = 'sheet-title-' + ++titleSeq;
    sheet.setAttribute('aria-labelledby', title.id);
  }
  const text = sheet.querySelector('.sheet-text');
  if (text) {
    if (!text.id) text.id = 'sheet-text-' + ++titleSeq;
    sheet.setAttribute('aria-describedby', text.id);
  } else sheet.removeAttribute('aria-describedby');
}

function focusInto(layer) {
  const a = document.activeElement;
  if (a && a !== layer.sheet && layer.sheet.contains(a)) return;
  const want = layer.sheet.querySelector('[autofocus], [data-autofocus]');
  const first = want && !want.disabled ? want : null;
  (first || layer.sheet).focus({ preventScroll: true });
}

function onSheetKey(e) {
  const layer = top();
  if (!layer || e.defaultPrevented || e.isComposing) return;
  const inside = layer.sheet.contains(document.activeElement);
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopImmediatePropagation();
    const st = S.sheet || {};
    if (typeof st.onEscape === 'function') st.onEscape(e);
    else if (st.preset && typeof st.closePreset === 'function') st.closePreset();
    else closeSheet();
    return;
  }
  if (e.key === 'Enter' && !e.shiftKey && !e.altKey && !e.metaKey && !e.ctrlKey) {
    const a = document.activeElement;
    e.stopImmediatePropagation();
    if (!inside || !S.sheet || typeof S.sheet.confirm !== 'function') return;
    if (a && a.closest('button, a[href], select, textarea, summary, [role="button"], [data-cancel]')) return;
    e.preventDefault();
    S.sheet.confirm();
    return;
  }
  // Other keys in a sheet belong to it: the library's shortcuts don't run underneath.
  if (inside || !document.activeElement || document.activeElement === document.body) e.stopImmediatePropagation();
}

function onSheetTab(e) {
  const layer = top();
  if (!layer || e.key !== 'Tab' || e.defaultPrevented) return;
  const list = tabbables(layer.sheet);
  const a = document.activeElement;
  if (!list.length) {
    e.preventDefault();
    layer.sheet.focus({ preventScroll: true });
    return;
  }
  const i = list.indexOf(a);
  let next = null;
  if (i < 0) next = e.shiftKey ? list[list.length - 1] : list[0];
  else if (e.shiftKey && i === 0) next = list[list.length - 1];
  else if (!e.shiftKey && i === list.length - 1) next = list[0];
  if (next) {
    e.preventDefault();
    next.focus();
  }
}

// Focus that lands outside the top sheet (a click on the scrim, a script's focus()) goes back in.
function onSheetFocus(e) {
  const layer = top();
  if (!layer) return;
  const t = e.target;
  if (t instanceof Node && (layer.sheet.contains(t) || t.closest?.('#ctx, #toast'))) return;
  focusInto(layer);
}

function bindSheetKeys() {
  if (keysBound) return;
  keysBound = true;
  // Bound when the first sheet opens, after the page's own key handlers: a handler that claims a
  // key first (the context menu's Escape) marks it handled and the sheet leaves it alone.
  document.addEventListener('keydown', onSheetTab, true);
  document.addEventListener('keydown', onSheetKey);
  document.addEventListener('focusin', onSheetFocus);
  $('#scrim').addEventListener('mousedown', (e) => {
    const layer = top();
    if (layer && e.target === layer.holder) closeSheet();
  });
}

function dropLayer(layer) {
  layer.observer.disconnect();
  if (layer.holder.id === 'scrim') layer.holder.replaceChildren();
  else layer.holder.remove();
  try {
    layer.state?.onClose?.();
  } catch (err) {
    console.error(err);
  }
}

/** Closes the top sheet; the one below it, if any, comes back with its state. */
export function closeSheet() {
  const layer = layers.pop();
  if (layer) dropLayer(layer);
  const below = top();
  if (below) {
    below.sheet.inert = false;
    below.holder.classList.remove('under');
    S.sheet = below.state;
    focusInto(below);
    return;
  }
  S.sheet = null;
  const s = $('#scrim');
  s.hidden = true;
  s.replaceChildren();
  setBehindInert(false);
  const back = returnFocus;
  returnFocus = null;
  if (back && back.isConnected && !back.closest('[inert], [hidden]')) back.focus({ preventScroll: true });
}

/** Closes every open sheet. */
export function closeAllSheets() {
  while (layers.length) closeSheet();
}

/**
 * Opens a sheet in the scrim and answers its element; `S.sheet` becomes `{kind}`. Set
 * `S.sheet.confirm` for Return, `S.sheet.onEscape` to take Escape, `S.sheet.onClose` to hear
 * of the close. `{over: true}` stacks it above the open sheet instead of replacing it.
 */
export function openSheet(kind, cls, opts = {}) {
  bindSheetKeys();
  const s = $('#scrim');
  const stack = !!opts.over && layers.length > 0;
  if (!stack) {
    const keep = layers.length ? returnFocus : document.activeElement;
    while (layers.length) dropLayer(layers.pop());
    s.replaceChildren();
    returnFocus = keep;
  }
  const sheet = el('div', 'sheet ' + (cls || ''));
  sheet.setAttribute('role', 'dialog');
  sheet.setAttribute('aria-modal', 'true');
  sheet.tabIndex = -1;
  let holder = s;
  if (stack) {
    const below = top();
    below.sheet.inert = true;
    holder = el('div', 'sheet-layer');
    below.holder.classList.add('under');
    s.append(holder);
  }
  holder.append(sheet);
  s.hidden = false;
  // Making the page behind inert repaints all of it (tens of ms with software GL), so it waits
  // for the frame after the sheet's first: the focus is already inside and the scrim takes the
  // pointer, and Tab and the keys are the sheet's meanwhile. A window that paints no frames
  // (hidden, or stalled) gets it from the timer.
  let behind = false;
  const makeInert = () => {
    if (behind) return;
    behind = true;
    if (layers.length) setBehindInert(true);
  };
  requestAnimationFrame(() => requestAnimationFrame(makeInert));
  setTimeout(makeInert, 200);
  const state = { kind };
  const observer = new MutationObserver(() => labelSheet(sheet));
  observer.observe(sheet, { childList: true, subtree: true });
  const layer = { sheet, state, holder, observer };
  layers.push(layer);
  S.sheet = state;
  // The focus leaves the page behind at once; the caller fills the sheet and may focus a
  // control of its own, else its [autofocus] control or the sheet itself takes it.
  sheet.focus({ preventScroll: true });
  queueMicrotask(() => {
    if (top() !== layer) return;
    labelSheet(sheet);
    focusInto(layer);
  });
  return sheet;
}

/** The element of the top open sheet, or null. */
export const sheetElement = () => top()?.sheet || null;

export const isTextField = (e) =>
  !!e && (e.tagName === 'TEXTAREA' || e.tagName === 'SELECT' || (e.tagName === 'INPUT' && !['checkbox', 'radio', 'button'].includes(e.type)) || e.isContentEditable);
