// Cover Check: books whose first page is a wide spread of back and front cover, cut in two with
// a slider. The slider re-crops in place; no image loads while it moves.

import { S } from '../../state.js';
import { invoke, listen } from '../../bridge.js';
import { toast } from '../../dom.js';
import { esc, fmtNum } from '../../format.js';
import { FM } from '../../platform.js';
import { stem } from '../../rules/book-name.js';
import { pageUrl, fileVersion } from '../../rules/paths.js';
import {
  COV_DONE, newFlow, startScan, scanAnswered, scanFailed, moveOn, resolve, keepGoing, finish, progressed, markGone, libIndex,
  coverSummary, TOAST, libraryCount, resolvedCount, doneText, crop, cutLabel, cutOfSlider, unreadableText,
} from '../../rules/review.js';
import { bookPath, coverUrl } from '../common/books.js';
import { hooks, rootOf, drawStart, drawScanning, drawSummary, drawReview, failed, countText, pillsHtml, resolvedHtml } from './flow.js';

export const cov = newFlow({ busy: false });

const TOOL = 'covers';
const shown = () => S.view === TOOL;
let lib = new Map();

export function renderCovers() {
  const root = rootOf(TOOL, bind);
  lib = libIndex(S.books);
  if (cov.step === 'start') {
    drawStart(root, {
      title: 'Cover Check',
      sub: 'Fix wide first pages',
      heading: 'Check the covers',
      text: `Some books start with the back and front cover side by side on one wide page, which looks squashed in the library. Cover Check finds them in your ${libraryCount(S.books)} and cuts that page in two: the front becomes page 1 and the back moves to the end.`,
      note: `Nothing changes until you choose. The original book goes to the Trash, so a cut can be undone from ${FM}.`,
      error: cov.error,
      button: 'Check covers',
    });
  } else if (cov.step === 'scanning') {
    drawScanning(root, {
      title: 'Checking…',
      sub: 'Cover Check',
      heading: 'Looking at first pages',
      text: 'The first check makes a small cover picture of each book, so it takes a little longer',
      done: cov.done,
      total: cov.total,
      count: cov.total > 0 ? countText(cov.done, cov.total, 'books') : 'Starting…',
    });
  } else if (cov.step === 'summary') {
    drawSummary(root, { sub: 'Cover Check', ...coverSummary(cov.found, cov.unreadable) });
  } else drawCoverReview(root);
}

function drawCoverReview(root) {
  markGone(cov.found, (f) => lib.has(f));
  const f = cov.found[cov.sel];
  const open = cov.found.some((x) => !x.done);
  drawReview(root, {
    title: 'Cover Check',
    sub: doneText(resolvedCount(cov.found), cov.found.length),
    tools: '<button type="button" class="btn" data-rv="finish">Finish</button>',
    listLabel: 'Wide covers',
    listHtml: listHtml(),
    paneKey: `${cov.sel}|${f.file}|${f.done || ''}|${cov.busy}`,
    paneHtml: f.done ? resolvedHtml(f, COV_DONE, open) : paneHtml(f, open),
  });
  const pane = root.querySelector('.rv-pane');
  if (!f.done) recrop(pane, f);
}

function listHtml() {
  return cov.found
    .map((f, i) => {
      const b = lib.get(f.file);
      const img = b ? `<img class="rv-cv wide" loading="lazy" src="${esc(coverUrl(b))}" alt="">` : '<span class="rv-cv wide ph"></span>';
      const sub = f.done ? `✓ ${COV_DONE[f.done]}` : `${fmtNum(f.width)} × ${fmtNum(f.height)}`;
      return `<button type="button" class="rv-item${f.done ? ' resolved' : ''}${i === cov.sel ? ' on' : ''}" data-key="${i}" data-i="${i}"${i === cov.sel ? ' aria-current="true"' : ''}>
        <span class="rv-covers">${img}</span>
        <span class="rv-text"><bdi class="rv-title" data-part="t">${esc(stem(f.file))}</bdi><span class="rv-why" data-part="w">${esc(sub)}</span></span></button>`;
    })
    .join('');
}

const seg = (name, value, options) =>
  `<div class="seg small" role="group">${options.map(([v, label]) => `<button type="button" data-${name}="${v}" class="${v === value ? 'on' : ''}" aria-pressed="${v === value}">${esc(label)}</button>`).join('')}</div>`;

function paneHtml(f, open) {
  const b = lib.get(f.file);
  const src = esc(pageUrl(bookPath(f.file, false), 0, b ? fileVersion(b) : ''));
  const half = (side) => `<figure class="cc-half" data-half="${side}"><div class="cc-box"><img src="${src}" alt=""></div><figcaption class="cc-label"></figcaption></figure>`;
  return `${pillsHtml([stem(f.file), `First page ${fmtNum(f.width)} × ${fmtNum(f.height)}`], () => false)}
    <div class="cc-page"><img src="${src}" alt="First page"><div class="cc-line"></div></div>
    <div class="cc-controls">
      <label class="cc-at" for="cc-cut">Cut at</label>
      <input id="cc-cut" type="range" min="20" max="80" step="0.1" value="${(f.cut * 100).toFixed(1)}" aria-label="Where to cut">
      <output class="cc-value" for="cc-cut"></output>
      <button type="button" class="btn small" data-rv="middle">Middle</button>
      <span class="cc-gap"></span>
      <span class="cc-what">Page 1:</span>${seg('first', f.first, [['left', 'Left half'], ['right', 'Right half']])}
      <span class="cc-what">Other half:</span>${seg('other', f.other, [['second', 'Page 2'], ['last', 'Last page']])}
    </div>
    <div class="cc-halves">${half('left')}${half('right')}</div>
    ${b && b.translated ? '<div class="banner info rv-banner">This book has a translation. It keeps its current first page; translate the book again to match.</div>' : ''}
    <div class="rv-foot"><span class="rv-foot-note">The original goes to the Trash, so this can be undone from ${esc(FM)}.</span>
      <button type="button" class="btn" data-rv="keep" data-focus="keep"${cov.busy ? ' disabled' : ''}>Keep as is</button>
      <button type="button" class="btn primary" data-rv="cut" data-focus="cut"${cov.busy ? ' disabled' : ''}>${cov.busy ? 'Cutting…' : 'Cut in two'}</button>
      <button type="button" class="btn" data-rv="next" data-focus="next">${open ? 'Next' : 'See summary'}</button></div>`;
}

/** Moves the cut line and re-crops both halves in place; the images stay as they are. */
export function recrop(pane, f) {
  const pct = f.cut * 100;
  pane.querySelector('.cc-line').style.left = pct + '%';
  pane.querySelector('.cc-value').textContent = cutLabel(f.cut);
  const slider = pane.querySelector('#cc-cut');
  if (Math.abs(Number(slider.value) - pct) > 0.05) slider.value = pct.toFixed(1);
  for (const fig of pane.querySelectorAll('.cc-half')) {
    const c = crop(f.cut, fig.dataset.half, f, f.first, f.other);
    const box = fig.firstElementChild;
    box.style.aspectRatio = c.aspect;
    const img = box.firstElementChild;
    img.style.width = c.imgWidth + '%';
    img.style.marginLeft = -c.shift + '%';
    fig.classList.toggle('first', c.first);
    fig.lastElementChild.textContent = c.label;
  }
}

function setChoice(pane, f, name, value) {
  f[name] = value;
  for (const b of pane.querySelectorAll(`[data-${name}]`)) {
    const on = b.dataset[name] === value;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', String(on));
  }
  recrop(pane, f);
}

const redraw = () => {
  if (shown()) renderCovers();
};

export async function scan() {
  startScan(cov);
  redraw();
  let stop = () => {};
  try {
    stop = await listen('cover_progress', (p) => {
      if (progressed(cov, p) && shown()) renderCovers();
    });
    await hooks.refreshLibrary();
    const found = await invoke('cover_scan', { workspace: S.cfg.workspacePath });
    scanAnswered(cov, (Array.isArray(found) ? found : []).map((f) => ({ ...f, cut: 0.5, first: 'left', other: 'second', done: '' })));
    // The review opens on what was found; the books it couldn't look at are said at once too.
    if (cov.found.length && cov.unreadable) toast(unreadableText(cov.unreadable));
  } catch (e) {
    scanFailed(cov, e, false);
  } finally {
    stop();
  }
  redraw();
}

async function cut(i) {
  const f = cov.found[i];
  cov.busy = true;
  redraw();
  try {
    await invoke('split_cover', { workspace: S.cfg.workspacePath, file: f.file, cut: f.cut, first: f.first, other: f.other });
  } catch (e) {
    cov.busy = false;
    redraw();
    toast(TOAST.cutFailed(e));
    return;
  }
  cov.busy = false;
  hooks.resetPageCache();
  resolve(cov, i, 'cut');
  toast(TOAST.cut(stem(f.file)));
  await hooks.refreshLibrary();
  redraw();
}

function bind(root) {
  root.addEventListener('click', async (e) => {
    const t = e.target;
    const item = t.closest('.rv-item');
    if (item) {
      cov.sel = Number(item.dataset.i);
      return redraw();
    }
    const f = cov.found[cov.sel];
    const pane = root.querySelector('.rv-pane');
    const choice = t.closest('[data-first], [data-other]');
    if (choice && f && !f.done) {
      if (choice.dataset.first) setChoice(pane, f, 'first', choice.dataset.first);
      else setChoice(pane, f, 'other', choice.dataset.other);
      return;
    }
    const b = t.closest('[data-rv]');
    if (!b || b.disabled) return;
    switch (b.dataset.rv) {
      case 'scan':
        return scan();
      case 'finish':
        cov.step = 'summary';
        return redraw();
      case 'keep-going':
        keepGoing(cov);
        return redraw();
      case 'done':
        finish(cov);
        return redraw();
      case 'next':
        moveOn(cov);
        return redraw();
      case 'middle':
        f.cut = 0.5;
        return recrop(pane, f);
      case 'keep':
        try {
          await invoke('cover_keep', { workspace: S.cfg.workspacePath, file: f.file });
        } catch (err) {
          return failed(err);
        }
        resolve(cov, cov.sel, 'keep');
        return redraw();
      case 'cut':
        return cut(cov.sel);
      default:
    }
  });
  root.addEventListener('input', (e) => {
    if (e.target.id !== 'cc-cut') return;
    const f = cov.found[cov.sel];
    if (!f || f.done) return;
    f.cut = cutOfSlider(e.target.value);
    recrop(root.querySelector('.rv-pane'), f);
  });
}
