// The selection's actions (reveal, rename, queue, translate, package) and the Trash with its
// confirmation and Undo.

import { S } from '../../state.js';
import { invoke } from '../../bridge.js';
import { el, elCut, btn, toast, openSheet, closeSheet } from '../../dom.js';
import { fmtNum, plural } from '../../format.js';
import { FM } from '../../platform.js';
import { windowedLines } from '../common/vlist.js';
import { indexOf, statusOf, latestJobs, grouped, versionsOf } from '../../rules/model.js';
import { nameOf } from '../../rules/book-name.js';
import { selectedBooks } from '../../rules/selection.js';
import { presetOf, aiKeyMissing } from '../../rules/settings.js';
import { addJob, runNextTranslate } from '../../queue.js';
import { hooks } from './hooks.js';
import { drawn } from './view.js';

export async function action(kind, presetId) {
  const sel = selectedBooks(S);
  const ws = S.cfg.workspacePath;
  if (kind === 'reveal') {
    if (!sel.length) {
      invoke('reveal_in_finder', { workspace: ws, files: [], translated: S.view === 'translated' }).catch(() => {});
      return;
    }
    const lib = sel.filter((b) => !b.out).map(nameOf);
    const tr = sel.filter((b) => b.out).map(nameOf);
    if (lib.length) invoke('reveal_in_finder', { workspace: ws, files: lib, translated: false }).catch(() => {});
    if (tr.length) invoke('reveal_in_finder', { workspace: ws, files: tr, translated: true }).catch(() => {});
  } else if (kind === 'rename') {
    const keys = sel.filter((b) => !['queued', 'translating', 'output'].includes(drawn().status(b))).map((b) => b.file);
    if (hooks.openRename) hooks.openRename(keys);
    else toast('Renaming with AI comes with a later version.');
  } else if (kind === 'unqueue') {
    const jobOf = latestJobs(S.jobs);
    const drop = new Set(sel.map(jobOf).filter((j) => j && j.state === 'queued'));
    S.jobs = S.jobs.filter((j) => !drop.has(j));
    hooks.render();
  } else if (kind === 'dismiss') {
    const jobOf = latestJobs(S.jobs);
    for (const b of sel) {
      const j = jobOf(b);
      if (j && j.state === 'failed') j.dismissed = true;
    }
    hooks.render();
  } else if (kind === 'translate') {
    const preset = presetOf(S.cfg, presetId);
    if (!preset.offline && aiKeyMissing(S.cfg)) {
      toast('Add your OpenRouter key in Settings → AI first.');
      hooks.openSettings('ai');
      return;
    }
    const jobOf = latestJobs(S.jobs);
    let n = 0;
    for (const b of sel) {
      const s = statusOf(b, jobOf, S.books);
      if (['queued', 'translating', 'english', 'output'].includes(s)) continue;
      addJob({ type: 'translate', file: b.file, preset: preset.id, force: s === 'done' });
      n++;
    }
    S.queuePaused = false;
    toast(`Queued ${fmtNum(n)} ${plural(n, 'book')} · ${preset.label}`);
    S.selected.clear();
    if (S.view === 'inbox') S.view = 'ready';
    hooks.render();
    runNextTranslate();
  } else if (kind === 'trash') trashSelection();
  else if (kind === 'setup') {
    if (!S.setupRunning) hooks.runSetup();
  } else if (kind === 'setup-log') hooks.showSetupLog?.();
  else if (kind === 'package') {
    // One packaging run at a time: the banner's button waits for this one.
    if (S.packaging) return;
    S.packaging = true;
    hooks.render();
    try {
      const made = await invoke('package_downloads', { workspace: ws });
      toast(made.length ? `Packaged ${fmtNum(made.length)} ${plural(made.length, 'book')}.` : 'Nothing new to package.');
    } catch (e) {
      toast(`Couldn't package: ${e}`);
    }
    S.packaging = false;
    await hooks.refreshLibrary();
  }
}

export function trashSelection() {
  let list = selectedBooks(S);
  let note = '';
  if (grouped(S.view)) {
    const rows = list.length;
    const all = [];
    const seen = new Set();
    for (const b of list) for (const v of drawn()?.groups.get(b.file) || versionsOf(b, S.books)) if (!seen.has(v.file)) seen.add(v.file), all.push(v);
    if (all.length > list.length) note = `That's ${fmtNum(rows)} ${plural(rows, 'book')} with every language version and translation. `;
    list = all;
  }
  confirmTrash(list, note);
}

const TRASH_LINE = 20;

export function confirmTrash(list, note) {
  const jobOf = latestJobs(S.jobs);
  const ix = indexOf(S.books);
  const busy = (b) => {
    if (!b.out) return statusOf(b, jobOf, S.books) === 'translating';
    const src = b.source && ix.byKey.get(b.source);
    const j = src ? jobOf(src) : null;
    return !!j && j.state === 'running';
  };
  const ok = list.filter((b) => !busy(b));
  const left = list.length - ok.length;
  if (!ok.length) {
    toast(left ? 'Stop the translation before moving a book to the Trash.' : 'Nothing selected.');
    return;
  }
  const sheet = openSheet('trash', 'small');
  const one = ok.length === 1;
  const title = one ? (ok[0].out ? 'Move this translation to the Trash?' : 'Move this book to the Trash?') : `Move ${fmtNum(ok.length)} files to the Trash?`;
  const head = el('div', 'sheet-head');
  head.append(el('div', 'sheet-title', title));
  head.append(el('div', 'sheet-text', note + (left ? `${fmtNum(left)} being translated will be left alone. ` : '') +
    `You can undo this, or put ${one ? 'it' : 'them'} back from the Trash in ${FM}.`));
  const files = el('div', 'trash-files selectable');
  files.setAttribute('role', 'list');
  files.setAttribute('aria-label', 'Files');
  files.tabIndex = 0;
  const body = el('div', 'sheet-body');
  body.append(files);
  const foot = el('div', 'sheet-foot');
  const cancel = btn('Cancel', 'btn', closeSheet);
  cancel.id = 'trash-cancel';
  cancel.dataset.cancel = '';
  const go = btn('Move to Trash', 'btn primary', () => {
    closeSheet();
    trashBooks(ok, left);
  });
  go.id = 'trash-confirm';
  foot.append(cancel, go);
  sheet.append(head, body, foot);
  // Only the names on screen are drawn: ten thousand files open the sheet at once.
  files.style.height = Math.min(TRASH_LINE * ok.length, 240) + 'px';
  windowedLines(files, ok.length, TRASH_LINE, (i) => {
    const line = elCut('trash-file', nameOf(ok[i]));
    line.setAttribute('role', 'listitem');
    return line;
  });
  S.sheet.confirm = () => go.click();
  go.focus();
}

export async function trashBooks(list, left) {
  const ws = S.cfg.workspacePath;
  const pairs = [];
  let moved = 0;
  let failed = 0;
  let lastError = '';
  for (const b of list) {
    try {
      const where = b.out
        ? await invoke('trash_translation', { workspace: ws, file: nameOf(b), source: b.source || '' })
        : await invoke('trash_book', { workspace: ws, file: b.file, withTranslation: false });
      moved++;
      if (where) pairs.push([where, b.file]);
      S.selected.delete(b.file);
      const i = S.jobs.findIndex((j) => j.type === 'translate' && j.file === b.file && j.state === 'queued');
      if (i >= 0) S.jobs.splice(i, 1);
      if (S.previewKey === b.file) S.previewKey = null;
    } catch (e) {
      failed++;
      lastError = e;
    }
  }
  await hooks.refreshLibrary();
  let text = `Moved ${fmtNum(moved)} ${plural(moved, 'file')} to the Trash.`;
  if (failed) text += ` ${fmtNum(failed)} couldn't be moved: ${lastError}`;
  if (left) text += ` ${fmtNum(left)} being translated left alone.`;
  if (!pairs.length) {
    toast(text);
    return;
  }
  toast(text, {
    label: 'Undo',
    run: async () => {
      let back = 0;
      try {
        back = await invoke('restore_trashed', { workspace: ws, items: pairs });
      } catch {
        back = 0;
      }
      await hooks.refreshLibrary();
      const n = pairs.length;
      toast(back === n ? `Put back ${fmtNum(n)} ${plural(n, 'file')}.` : `Put back ${fmtNum(back)} of ${fmtNum(n)}. The rest are still in the Trash.`);
    },
  });
}
