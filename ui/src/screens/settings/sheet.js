// The Settings sheet's frame: the title, the tab bar, the body that each redraw refills (its
// scroll and focus kept), the foot with the saved mark and the version, and Restore defaults.

import { S } from '../../state.js';
import { $, el, btn, openSheet, closeSheet, toast } from '../../dom.js';
import { restoreDefaults } from '../../rules/settings.js';
import { sheetHooks } from './hooks.js';
import { drawGeneral, drawUpdateStatus } from './general.js';
import { drawDownloader } from './downloader.js';
import { drawAi } from './ai.js';
import { drawRename } from './rename.js';
import { forgetConnection, forgetPreview, settingsOpen } from './cache.js';
import { drawTranslator } from './translator.js';

export { sheetHooks, drawUpdateStatus, settingsOpen };

export const TABS = [
  ['general', 'General', drawGeneral],
  ['downloader', 'Downloader', drawDownloader],
  ['ai', 'AI', drawAi],
  ['rename', 'Rename', drawRename],
  ['translator', 'Translator', drawTranslator],
];

let settingsTab = 'general';
export const currentTab = () => settingsTab;

/** Opens the sheet, on a named tab or the last one shown. */
export function openSettings(tab) {
  if (tab && TABS.some(([t]) => t === tab)) settingsTab = tab;
  const sheet = openSheet('settings', 'settings-sheet');
  Object.assign(S.sheet, { showLog: !!S.setupRunning, advOpen: false, preset: null, shown: new Set() });
  sheet.setAttribute('aria-label', 'Settings');
  const head = el('div', 'sheet-head set-head');
  head.append(el('div', 'sheet-title', 'Settings'));
  const bar = el('div', 'seg set-tabs');
  bar.setAttribute('role', 'tablist');
  for (const [t, label] of TABS) {
    const b = btn(label, '', () => showTab(t));
    b.dataset.tab = t;
    b.dataset.fid = `tab-${t}`;
    b.setAttribute('role', 'tab');
    bar.append(b);
  }
  bar.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    const i = TABS.findIndex(([t]) => t === settingsTab);
    const n = TABS[(i + (e.key === 'ArrowRight' ? 1 : TABS.length - 1)) % TABS.length][0];
    e.preventDefault();
    showTab(n);
    bar.querySelector(`[data-tab="${n}"]`).focus();
  });
  head.append(bar);
  const body = el('div', 'sheet-body set-body');
  body.setAttribute('role', 'tabpanel');
  body.tabIndex = -1;
  body.addEventListener('pointerdown', () => (pointerDown = true), true);
  const foot = el('div', 'sheet-foot set-foot');
  const ver = el('span', 'set-version', `Kobarin ${S.appVersion || ''}`.trim());
  ver.title = 'App version';
  const done = btn('Done', 'btn primary', () => closeSheet());
  done.dataset.fid = 'done';
  foot.append(el('span', 'saved-mark'), el('span', 'set-note', 'Changes save automatically.'), el('span', 'grow'), ver, done);
  sheet.append(head, body, foot);
  drawSettings();
  const first = bar.querySelector(`[data-tab="${settingsTab}"]`);
  if (first) first.focus();
  return sheet;
}

/** Shows another tab, Advanced closed (or open when asked) and scrolled to the top. */
export function showTab(tab, adv) {
  if (!settingsOpen()) return openSettings(tab);
  if (tab === settingsTab && !adv) return;
  settingsTab = tab;
  S.sheet.advOpen = !!adv;
  drawSettings();
  const body = $('#scrim .set-body');
  if (body) body.scrollTop = adv ? body.scrollHeight : 0;
}

let pointerDown = false;
let redrawAfterClick = false;
// A field's change fires when a press elsewhere takes the focus; the press must land on the
// control it aimed at, so the redraw waits for its click.
const released = () => {
  pointerDown = false;
  if (redrawAfterClick) {
    redrawAfterClick = false;
    setTimeout(() => drawSettings(), 0);
  }
};
document.addEventListener('pointerup', released, true);
document.addEventListener('pointercancel', released, true);
window.addEventListener('blur', released);

/**
 * Refills the body from the record. `logOnly`: only the set-up log changed.
 * The scroll position, the focused control and its selection survive the redraw.
 */
export function drawSettings(logOnly) {
  if (!settingsOpen()) return;
  const body = $('#scrim .set-body');
  if (!body) return;
  if (logOnly) {
    for (const log of body.querySelectorAll('.setup-log')) {
      log.textContent = S.setupLog.join('\n');
      log.scrollTop = log.scrollHeight;
    }
    return;
  }
  if (pointerDown) {
    redrawAfterClick = true;
    return;
  }
  for (const b of document.querySelectorAll('#scrim .set-tabs button')) {
    const on = b.dataset.tab === settingsTab;
    b.classList.toggle('on', on);
    b.setAttribute('aria-selected', String(on));
    b.tabIndex = on ? 0 : -1;
  }
  const active = document.activeElement;
  const focusName = active && body.contains(active) ? active.dataset.fid : null;
  const sel = focusName && typeof active.selectionStart === 'number' ? [active.selectionStart, active.selectionEnd] : null;
  const top = body.scrollTop;
  const tab = TABS.find(([t]) => t === settingsTab);
  const pane = el('div', 'set-pane');
  tab[2](pane);
  pane.append(restoreButton(tab[0], tab[1]));
  body.replaceChildren(pane);
  body.scrollTop = top;
  if (focusName) {
    const again = body.querySelector(`[data-fid="${CSS.escape(focusName)}"]`);
    if (again && !again.disabled) {
      again.focus({ preventScroll: true });
      if (sel && typeof again.setSelectionRange === 'function') {
        try {
          again.setSelectionRange(sel[0], sel[1]);
        } catch {
          // not a text field any more
        }
      }
    } else body.focus({ preventScroll: true });
  }
}

function restoreButton(tab, label) {
  const row = el('div', 'set-restore');
  const b = btn('Restore defaults', 'btn', () => {
    restoreDefaults(S.cfg, tab);
    if (tab === 'ai') forgetConnection();
    if (tab === 'rename') forgetPreview();
    sheetHooks.saveSoon();
    if (tab === 'translator') sheetHooks.runNextTranslate();
    if (tab === 'downloader') sheetHooks.refreshLibrary();
    drawSettings();
    toast(`${label} settings restored to defaults.`);
  });
  b.dataset.fid = 'restore';
  row.append(b);
  return row;
}

/** "✓ Saved" in the foot for 1.5 s after a save, while the sheet is open. */
let savedTimer = null;
export function showSaved() {
  const mark = $('#scrim .saved-mark');
  if (!mark) return;
  mark.textContent = '✓ Saved';
  clearTimeout(savedTimer);
  savedTimer = setTimeout(() => (mark.textContent = ''), 1500);
}

sheetHooks.redraw = () => drawSettings();
sheetHooks.showTab = showTab;
