// Tidy Names: creator spellings and leftover tags made consistent across whole works. Each
// rename takes every edition of the work along. Names typed in the table are kept as typed.

import { S } from '../../state.js';
import { invoke } from '../../bridge.js';
import { toast } from '../../dom.js';
import { esc } from '../../format.js';
import { newFlow, startScan, scanAnswered, scanFailed, moveOn, keepGoing, finish, libIndex, libraryCount, resolvedCount, doneText } from '../../rules/review.js';
import {
  TIDY_KIND, TIDY_SECTIONS, withRows, pending, pendingRows, groupDone, keepKeys, choose, skip, undoSkip, checkRow, itemSub, formNote,
  barText, changeMark, TIDY_TOAST, tidySummary, offersChoice,
} from '../../rules/tidy.js';
import { renamesDone } from '../../rules/rename.js';
import { coverUrl } from '../common/books.js';
import { hooks, rootOf, drawStart, drawScanning, drawSummary, drawReview, failed } from './flow.js';

export const tidy = newFlow({ busy: false });

const TOOL = 'tidy';
const shown = () => S.view === TOOL;
const isOpen = (g) => !groupDone(g);
let lib = new Map();

export function renderTidy() {
  const root = rootOf(TOOL, bind);
  lib = libIndex(S.books);
  if (tidy.step === 'start') {
    drawStart(root, {
      title: 'Tidy Names',
      sub: 'Make names consistent',
      heading: 'Tidy up book names',
      text: `Tidy Names looks through your ${libraryCount(S.books)} for names that don't match each other. Nothing changes until you choose.`,
      list: [
        'The same creator written different ways: with a dot or a space, or in different capitals',
        'A circle named with and without its artist',
        'Tags left over from the gallery, like [Digital]',
        'Extra spaces and lowercase language tags',
      ],
      note: 'Renaming a book renames all its editions: its other languages and its AI translation.',
      error: tidy.error,
      button: 'Check names',
    });
  } else if (tidy.step === 'scanning') {
    drawScanning(root, { title: 'Checking…', sub: 'Tidy Names', heading: 'Looking through your library', text: 'Comparing creator names', indeterminate: true });
  } else if (tidy.step === 'summary') {
    drawSummary(root, { sub: 'Tidy Names', ...tidySummary(tidy.found) });
  } else drawTidyReview(root);
}

function drawTidyReview(root) {
  const g = tidy.found[tidy.sel];
  drawReview(root, {
    title: 'Tidy Names',
    sub: doneText(resolvedCount(tidy.found, groupDone), tidy.found.length),
    tools: '<button type="button" class="btn" data-rv="finish">Finish</button>',
    listLabel: 'Groups',
    listHtml: listHtml(),
    paneKey: `${tidy.sel}|${g.id}`,
    paneHtml: paneHtml(g),
  });
}

function listHtml() {
  const out = [];
  for (const [label, kinds] of TIDY_SECTIONS) {
    const items = tidy.found.map((g, i) => [g, i]).filter(([g]) => kinds.includes(g.kind));
    if (!items.length) continue;
    out.push(`<div class="rv-sec" data-key="s:${esc(label)}">${esc(label)}</div>`);
    for (const [g, i] of items) {
      const done = groupDone(g);
      out.push(`<button type="button" class="rv-item tidy${done ? ' resolved' : ''}${i === tidy.sel ? ' on' : ''}" data-key="${esc(g.id)}" data-i="${i}"${i === tidy.sel ? ' aria-current="true"' : ''}>
        <span class="rv-text"><bdi class="rv-title" data-part="t">${done ? '✓ ' : ''}${esc(g.title)}</bdi><span class="rv-why" data-part="w">${esc(itemSub(g))}</span></span></button>`);
    }
  }
  return out.join('');
}

function formsHtml(g) {
  if (!g.forms.length) return '';
  const isForm = g.forms.some((f) => f.text === g.pick);
  const choices = g.forms.map((f, i) => {
    const note = formNote(f, i);
    const on = f.text === g.pick;
    return `<label class="td-choice${on ? ' on' : ''}"><input type="radio" name="td-pick" value="${i}"${on ? ' checked' : ''}>
      <bdi class="td-form">${esc(f.text)}</bdi>${note.suggested ? '<span class="pill new">Suggested</span>' : ''}<span class="td-note">${esc(note.text)}</span></label>`;
  });
  choices.push(`<label class="td-choice other${isForm ? '' : ' on'}"><input type="radio" name="td-pick" value="other"${isForm ? '' : ' checked'}>Other:
    <input class="fld td-other" type="text" data-side="other" placeholder="Type a spelling" aria-label="Other spelling" value="${isForm ? '' : esc(g.pick)}" spellcheck="false" autocomplete="off"></label>`);
  return `<div class="td-choices" role="radiogroup" aria-label="Spelling to use">${choices.join('')}</div>`;
}

function rowHtml(g, r, k) {
  const b = lib.get(r.w.file);
  const img = b ? `<img class="rv-cv" loading="lazy" src="${esc(coverUrl(b))}" alt="">` : '<span class="rv-cv ph"></span>';
  const changes = pending(r);
  const [pre, mid, post] = r.state === 'done' || !changes ? [r.w.name, '', ''] : changeMark(r.w.name, r.name.trim());
  const now = `<bdi class="td-now">${esc(pre)}${mid ? `<mark>${esc(mid)}</mark>` : ''}${esc(post)}</bdi>`;
  const eds = `<span class="td-eds">${(r.w.editions || []).map((e) => `<span class="lang">${esc(e)}</span>`).join('')}</span>`;
  let cell;
  if (r.state === 'done') cell = `<span class="td-done">✓ <bdi>${esc(r.name.trim())}</bdi></span>`;
  else if (r.state === 'skip') cell = '<span class="td-skipped">Left as it is</span>';
  else if (r.state === 'gone') cell = '<span class="td-skipped">No longer in the library</span>';
  else
    cell = `<input class="fld td-name" type="text" data-row="${k}" value="${esc(r.name)}" aria-label="New name" spellcheck="false" autocomplete="off">
      <p class="error td-err"${r.err ? '' : ' hidden'}>${esc(r.err)}</p>`;
  let acts = '';
  if (r.state === 'skip') acts = `<button type="button" class="btn small" data-rv="undo" data-k="${k}" data-focus="r${k}-undo">Undo</button>`;
  else if (!r.state)
    acts = `<button type="button" class="btn small${changes ? ' primary' : ''}" data-rv="rename-row" data-k="${k}" data-focus="r${k}-rename"${!changes || tidy.busy ? ' disabled' : ''}>Rename</button>${changes ? `<button type="button" class="btn small" data-rv="skip" data-k="${k}" data-focus="r${k}-skip">Skip</button>` : ''}`;
  return `<tr class="${r.state ? 'finished' : ''}" data-k="${k}"><td class="td-cover">${img}</td><td class="td-cur">${now}${eds}</td><td class="td-new">${cell}</td><td class="td-acts">${acts}</td></tr>`;
}

function barHtml(g) {
  const n = pendingRows(g).length;
  const buttons = !offersChoice(g)
    ? ''
    : `<button type="button" class="btn" data-rv="keep" data-focus="keep"${tidy.busy ? ' disabled' : ''}>Keep as is</button>
       <button type="button" class="btn primary" data-rv="rename-all" data-focus="rename-all"${!n || tidy.busy ? ' disabled' : ''}>${tidy.busy ? 'Renaming…' : `Rename ${n}`}</button>`;
  const open = tidy.found.some(isOpen);
  return `<div class="td-bar"><span class="td-bar-text">${esc(barText(g))}</span>${buttons}<button type="button" class="btn" data-rv="next" data-focus="next">${open ? 'Next' : 'See summary'}</button></div>`;
}

function paneHtml(g) {
  const kind = TIDY_KIND[g.kind] || { label: g.kind, look: false, text: '' };
  return `<div class="td-headline"><span class="pill td-kind${kind.look ? ' look warn' : ''}">${esc(kind.label)}</span><h2><bdi>${esc(g.title)}</bdi></h2></div>
    <p class="td-text">${esc(kind.text)}</p>
    ${formsHtml(g)}
    ${barHtml(g)}
    <table class="td-table"><colgroup><col class="c-cv"><col class="c-now"><col class="c-new"><col class="c-act"></colgroup>
      <thead><tr><th><span class="sr">Cover</span></th><th>Now</th><th>New name</th><th><span class="sr">Actions</span></th></tr></thead>
      <tbody>${g.rows.map((r, k) => rowHtml(g, r, k)).join('')}</tbody></table>`;
}

// A row's highlight and buttons follow its field while typing; the field itself stays.
function refreshRow(pane, g, k) {
  const tr = pane.querySelector(`tr[data-k="${k}"]`);
  if (!tr) return;
  const fresh = document.createElement('tbody');
  fresh.innerHTML = rowHtml(g, g.rows[k], k);
  const row = fresh.firstElementChild;
  tr.querySelector('.td-cur').replaceWith(row.querySelector('.td-cur'));
  const acts = tr.querySelector('.td-acts');
  const next = row.querySelector('.td-acts');
  // Buttons are updated, not replaced, so a click that blurred the field still lands.
  const old = Array.from(acts.children);
  const now = Array.from(next.children);
  if (old.length === now.length && old.every((b, i) => b.dataset.rv === now[i].dataset.rv)) {
    old.forEach((b, i) => {
      b.className = now[i].className;
      b.disabled = now[i].disabled;
    });
  } else acts.replaceWith(next);
  const bar = pane.querySelector('.td-bar');
  const fb = document.createElement('div');
  fb.innerHTML = barHtml(g);
  const nb = fb.firstElementChild;
  bar.querySelector('.td-bar-text').textContent = nb.querySelector('.td-bar-text').textContent;
  const all = bar.querySelector('[data-rv="rename-all"]');
  const nall = nb.querySelector('[data-rv="rename-all"]');
  if (all && nall) {
    all.textContent = nall.textContent;
    all.disabled = nall.disabled;
  }
}

const redraw = () => {
  if (shown()) renderTidy();
};

export async function scan() {
  startScan(tidy);
  redraw();
  try {
    await hooks.refreshLibrary();
    const found = await invoke('tidy_scan', { workspace: S.cfg.workspacePath });
    scanAnswered(tidy, (Array.isArray(found) ? found : []).map(withRows));
  } catch (e) {
    scanFailed(tidy, e, false);
  }
  redraw();
}

// 'done', 'gone' (the work's book left the library since the scan; nothing was renamed) or
// 'failed' (the error is on the row).
async function renameRow(r) {
  const c = checkRow(r);
  if (c.error) {
    r.err = c.error;
    return 'failed';
  }
  const renames = [{ original: r.w.file, suggested: c.suggested }];
  let lines;
  try {
    lines = await invoke('apply_renames', { workspace: S.cfg.workspacePath, renames, allEditions: true });
  } catch (e) {
    r.err = String(e);
    return 'failed';
  }
  r.err = '';
  if (!renamesDone(renames, lines).length) {
    r.state = 'gone';
    return 'gone';
  }
  r.name = c.name;
  r.state = 'done';
  return 'done';
}

async function renameOne(g, k) {
  tidy.busy = true;
  redraw();
  const how = await renameRow(g.rows[k]);
  tidy.busy = false;
  await hooks.refreshLibrary();
  if (how === 'done') toast(TIDY_TOAST.one);
  else if (how === 'gone') toast(TIDY_TOAST.gone);
  redraw();
}

async function renameAll(g) {
  tidy.busy = true;
  redraw();
  const count = { done: 0, gone: 0, failed: 0 };
  for (const r of pendingRows(g)) count[await renameRow(r)]++;
  tidy.busy = false;
  await hooks.refreshLibrary();
  toast(TIDY_TOAST.batch(count.done, count.failed, count.gone));
  if (!count.failed) moveOn(tidy, isOpen);
  redraw();
}

async function keep(g) {
  // Nothing left to decide in the group, so nothing to remember.
  if (!offersChoice(g)) return;
  try {
    await invoke('tidy_keep', { workspace: S.cfg.workspacePath, keys: keepKeys(g) });
  } catch (e) {
    return failed(e);
  }
  g.kept = true;
  toast(TIDY_TOAST.kept);
  moveOn(tidy, isOpen);
  redraw();
}

function bind(root) {
  root.addEventListener('click', (e) => {
    const t = e.target;
    const item = t.closest('.rv-item');
    if (item) {
      tidy.sel = Number(item.dataset.i);
      return redraw();
    }
    const b = t.closest('[data-rv]');
    if (!b || b.disabled) return;
    const g = tidy.found[tidy.sel];
    const r = g && b.dataset.k !== undefined ? g.rows[Number(b.dataset.k)] : null;
    switch (b.dataset.rv) {
      case 'scan':
        return scan();
      case 'finish':
        tidy.step = 'summary';
        return redraw();
      case 'keep-going':
        keepGoing(tidy, isOpen);
        return redraw();
      case 'done':
        finish(tidy);
        return redraw();
      case 'next':
        moveOn(tidy, isOpen);
        return redraw();
      case 'keep':
        return keep(g);
      case 'rename-all':
        return renameAll(g);
      case 'rename-row':
        return renameOne(g, Number(b.dataset.k));
      case 'skip':
        skip(r);
        return redraw();
      case 'undo':
        undoSkip(g, r);
        return redraw();
      default:
    }
  });
  root.addEventListener('change', (e) => {
    const g = tidy.found[tidy.sel];
    if (!g) return;
    const t = e.target;
    if (t.name === 'td-pick') {
      const text = t.value === 'other' ? root.querySelector('.td-other')?.value || '' : g.forms[Number(t.value)].text;
      if (choose(g, text)) redraw();
      else if (t.value === 'other') root.querySelector('.td-other')?.focus();
    }
  });
  root.addEventListener('input', (e) => {
    const t = e.target;
    const g = tidy.found[tidy.sel];
    // The spelling typed under "Other:" fills the rows as it is typed; the redraw gives the
    // field its text and the focus back.
    if (t.classList.contains('td-other')) {
      if (choose(g, t.value)) redraw();
      return;
    }
    if (!t.classList.contains('td-name')) return;
    const r = g.rows[Number(t.dataset.row)];
    r.name = t.value;
    if (r.err) {
      r.err = '';
      const p = t.parentElement.querySelector('.td-err');
      if (p) p.hidden = true;
    }
    refreshRow(root.querySelector('.rv-pane'), g, Number(t.dataset.row));
  });
  root.addEventListener('keydown', (e) => {
    const t = e.target;
    if (e.key !== 'Enter' || e.isComposing) return;
    if (t.classList.contains('td-name')) {
      e.preventDefault();
      t.closest('tr')?.querySelector('[data-rv="rename-row"]')?.click();
    } else if (t.classList.contains('td-other')) {
      e.preventDefault();
      const g = tidy.found[tidy.sel];
      if (choose(g, t.value)) redraw();
    }
  });
}
