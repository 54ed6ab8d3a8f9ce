// The Organizer: duplicates, near matches and wrong language tags, each resolved with the books'
// pages side by side. Every outside text (names, reasons, errors) goes through esc().

import { S } from '../../state.js';
import { invoke, listen } from '../../bridge.js';
import { toast } from '../../dom.js';
import { esc, fmtNum } from '../../format.js';
import { FM } from '../../platform.js';
import { versionsOf, TAG_COLOUR_NAME } from '../../rules/model.js';
import { stem } from '../../rules/book-name.js';
import {
  ORG_DONE, newFlow, startScan, scanAnswered, scanFailed, moveOn, resolve, keepGoing, finish, progressed, markGone, libIndex,
  orgSections, checkRename, renameInFindings, nameWords, sizeMB, turnPage, orgSummary, TOAST, libraryCount,
  resolvedCount, doneText,
} from '../../rules/review.js';
import { renamesDone, RENAME_GONE } from '../../rules/rename.js';
import { bookPath, coverUrl } from '../common/books.js';
import { fileVersion } from '../../rules/paths.js';
import { viewerHtml, showPage, pageAsked } from '../common/pageview.js';
import { hooks, rootOf, drawStart, drawScanning, drawSummary, drawReview, failed, countText, pillsHtml, resolvedHtml } from './flow.js';

export const org = newFlow({ page: { a: 0, b: 0 }, linked: true, shown: -1, err: { a: '', b: '' } });

const TOOL = 'organizer';
const shown = () => S.view === TOOL;
let lib = new Map();
let libFor = null;

// ---- drawing ---------------------------------------------------------------------------------

export function renderOrganizer() {
  const root = rootOf(TOOL, bind);
  // A library answer replaces the list, so its lookup is made once per answer.
  if (libFor !== S.books) {
    lib = libIndex(S.books);
    libFor = S.books;
  }
  if (org.step === 'start') {
    drawStart(root, {
      title: 'Organizer',
      sub: 'Tidy up your library',
      heading: 'Check your library',
      text: `Organizer looks through your ${libraryCount(S.books)} and shows you anything worth tidying. Nothing changes until you choose.`,
      list: [
        'Duplicates: books with similar names and the same first page',
        'Near matches: similar names with a different first page, in case one is misnamed',
        "Language tags that don't match the language written inside the book",
      ],
      note: 'Books in different languages are versions of one work, not duplicates.',
      error: org.error,
      button: 'Scan library',
    });
  } else if (org.step === 'scanning') {
    drawScanning(root, {
      title: 'Scanning…',
      sub: 'Organizer',
      heading: 'Looking through your library',
      text: 'Comparing names, then the first page of books with similar names',
      done: org.done,
      total: org.total,
      count: org.total > 0 ? countText(org.done, org.total, 'first pages') : 'Comparing names…',
    });
  } else if (org.step === 'summary') {
    drawSummary(root, { sub: 'Organizer', ...orgSummary(org.found) });
  } else drawOrgReview(root);
}

function drawOrgReview(root) {
  markGone(org.found, (f) => lib.has(f));
  const f = org.found[org.sel];
  if (org.shown !== org.sel) {
    org.shown = org.sel;
    org.page = { a: 0, b: 0 };
    org.err = { a: '', b: '' };
  }
  const open = org.found.some((x) => !x.done);
  drawReview(root, {
    title: 'Organizer',
    sub: doneText(resolvedCount(org.found), org.found.length),
    tools: '<button type="button" class="btn" data-rv="finish">Finish</button>',
    listLabel: 'Findings',
    listItems: listItems(),
    paneKey: `${org.sel}|${f.a}|${f.b}|${f.done || ''}`,
    paneHtml: f.done ? resolvedHtml(f, ORG_DONE, open) : f.kind === 'lang' ? langHtml(f, open) : pairHtml(f, open),
  });
  for (const v of root.querySelectorAll('.rv-pane .pg-view')) showPage(v, org.page[v.dataset.side]);
  syncRename(root);
}

const cover = (file) => {
  const b = lib.get(file);
  return b ? `<img class="rv-cv" loading="lazy" src="${esc(coverUrl(b))}" alt="">` : '<span class="rv-cv ph"></span>';
};

// Each finding's item markup with what it was made from: a redraw remakes only the items whose
// finding, books or selection changed. A library answer brings new records of the same books,
// so a book counts as changed only when what its cover's address is made of changed.
let made = [];
let madeFor = null;
let madeIn = null;
const sameCover = (x, y) => x === y || (!!x && !!y && x.file === y.file && x.out === y.out && x.size === y.size && x.added === y.added);

function itemHtml(i) {
  const f = org.found[i];
  const on = i === org.sel;
  const ba = lib.get(f.a);
  const bb = f.b ? lib.get(f.b) : undefined;
  const m = made[i];
  if (m && m.a === f.a && m.b === f.b && m.done === f.done && m.on === on && sameCover(m.ba, ba) && sameCover(m.bb, bb)) return m.html;
  const covers = cover(f.a) + (f.b ? cover(f.b) : '');
  const why = f.done ? `✓ ${ORG_DONE[f.done]}` : f.why.slice(0, 2).join(' · ');
  const html = `<button type="button" class="rv-item${f.done ? ' resolved' : ''}${on ? ' on' : ''}" data-key="${i}" data-i="${i}"${on ? ' aria-current="true"' : ''}>
        <span class="rv-covers${f.b ? ' two' : ''}">${covers}</span>
        <span class="rv-text"><bdi class="rv-title" data-part="t">${esc(stem(f.a))}</bdi><span class="rv-why" data-part="w">${esc(why)}</span></span></button>`;
  made[i] = { a: f.a, b: f.b, done: f.done, on, ba, bb, html };
  return html;
}

function listItems() {
  if (madeFor !== org.found || madeIn !== S.cfg.workspacePath) {
    made = [];
    madeFor = org.found;
    madeIn = S.cfg.workspacePath;
  }
  const out = [];
  for (const sec of orgSections(org.found)) {
    out.push(`<div class="rv-sec" data-key="s:${sec.kind}">${esc(sec.label)}</div>`);
    for (const i of sec.items) out.push(itemHtml(i));
  }
  return out;
}

const nextLabel = (open) => (open ? 'Next' : 'See summary');

function langLabel(v) {
  if (v.out) return 'EN (AI)';
  return v.lang || '?';
}

function tagDots(b) {
  const tags = b.tags || [];
  if (!tags.length) return '';
  return `<span class="dots">${tags.map((t) => `<span class="dot tag-${Number(t)}" title="${esc(TAG_COLOUR_NAME.get(Number(t)) || '')}"></span>`).join('')}</span>`;
}

const fact = (label, value, cls = '') => `<dt>${esc(label)}</dt><dd class="${cls}">${value}</dd>`;

function columnHtml(f, side) {
  const file = f[side];
  const otherFile = side === 'a' ? f.b : f.a;
  const b = lib.get(file);
  const o = lib.get(otherFile);
  if (!b) return `<div class="rv-col" data-side="${side}"><div class="rv-gone">No longer in the library</div></div>`;
  const words = nameWords(file, otherFile)
    .map((w) => (w.diff ? `<mark>${esc(w.w)}</mark>` : esc(w.w)))
    .join(' ');
  const more = (x, y) => (o && (x || 0) > (y || 0) ? 'more' : '');
  const versions = versionsOf(b, S.books).map(langLabel).join(', ');
  const added = b.added ? new Date(b.added * 1000).toLocaleDateString() : '—';
  const name = stem(file);
  const err = org.err[side];
  return `<div class="rv-col" data-side="${side}">
    ${viewerHtml(bookPath(file, false), b.pages, org.page[side], `data-side="${side}"`, fileVersion(b))}
    <input class="fld rv-name" type="text" data-side="${side}" value="${esc(name)}" aria-label="Name" spellcheck="false" autocomplete="off">
    <p class="error rv-err" data-err="${side}"${err ? '' : ' hidden'}>${esc(err)}</p>
    <dl class="rv-facts">
      ${fact('Name', `<bdi>${words}</bdi>`)}
      ${fact('Pages', fmtNum(b.pages || 0), more(b.pages, o?.pages))}
      ${fact('Size', sizeMB(b.size), more(b.size, o?.size))}
      ${fact('Added', esc(added))}
      ${fact('Languages', esc(versions))}
      ${(b.tags || []).length ? fact('Tags', tagDots(b)) : ''}
    </dl>
    <div class="rv-actions">
      <button type="button" class="btn rv-rename" data-rv="rename" data-side="${side}" disabled>Rename</button>
      <button type="button" class="btn" data-rv="trash" data-side="${side}">Move to Trash</button>
      ${b.translated ? `<label class="rv-check"><input type="checkbox" data-with="${side}"> and its translation</label>` : ''}
    </div>
  </div>`;
}

function pairHtml(f, open) {
  const tip = org.linked ? 'Pages turn together. Click to turn each book on its own.' : 'Pages turn separately. Click to turn both books together.';
  return `${pillsHtml(f.why)}
    <div class="rv-pair">${columnHtml(f, 'a')}
      <button type="button" class="rv-link${org.linked ? ' on' : ''}" data-rv="link" aria-pressed="${org.linked}" title="${esc(tip)}" aria-label="Turn pages together"><svg viewBox="0 0 16 16" aria-hidden="true"><path d="M6.5 9.5l3-3M7 4.5l1.2-1.2a2.6 2.6 0 013.7 3.7L10.7 8.2M9 11.5l-1.2 1.2a2.6 2.6 0 01-3.7-3.7L5.3 7.8"/></svg></button>
      ${columnHtml(f, 'b')}</div>
    <div class="rv-foot"><span class="rv-foot-note">Moving to the Trash can be undone from ${esc(FM)}.</span>
      <button type="button" class="btn" data-rv="different" data-focus="different">Not duplicates</button>
      <button type="button" class="btn" data-rv="next" data-focus="next">${nextLabel(open)}</button></div>`;
}

function langHtml(f, open) {
  const b = lib.get(f.a);
  const tag = String(f.why[0] || '').replace(/^Tag says /, '');
  const inside = String(f.why[1] || '').replace(/^Book says /, '');
  const err = org.err.a;
  return `${pillsHtml(f.why)}
    <div class="banner rv-banner">The file's name says one language, but the language recorded inside the book (ComicInfo) is another. With the wrong tag, it may be translated with the wrong preset or not at all.</div>
    <div class="rv-lang">
      ${viewerHtml(bookPath(f.a, false), b?.pages, org.page.a, 'data-side="a"', b ? fileVersion(b) : '')}
      <div class="rv-lang-side">
        <dl class="rv-facts">
          ${fact('Name', `<bdi>${esc(stem(f.a))}</bdi>`)}
          ${fact('Tag', esc(tag))}
          ${fact('Inside the book', esc(inside))}
          ${fact('Pages', fmtNum(b?.pages || 0))}
        </dl>
        <label class="fld-label" for="rv-new-name">New name</label>
        <div class="rv-rename-row"><input id="rv-new-name" class="fld rv-name" type="text" data-side="a" value="${esc(f.fix || stem(f.a))}" spellcheck="false" autocomplete="off">
          <button type="button" class="btn rv-rename" data-rv="rename" data-side="a" disabled>Rename</button></div>
        <p class="error rv-err" data-err="a"${err ? '' : ' hidden'}>${esc(err)}</p>
      </div>
    </div>
    <div class="rv-foot"><span class="rv-foot-note"></span>
      <button type="button" class="btn" data-rv="keep-lang" data-focus="keep-lang">Keep the tag</button>
      <button type="button" class="btn" data-rv="next" data-focus="next">${nextLabel(open)}</button></div>`;
}

// The Rename button is live only while the field differs from the file's name.
function syncRename(root) {
  const f = org.found[org.sel];
  if (!f || f.done) return;
  for (const field of root.querySelectorAll('.rv-pane input.rv-name')) {
    const side = field.dataset.side;
    const b = root.querySelector(`.rv-pane .rv-rename[data-side="${side}"]`);
    const changed = field.value.trim() !== stem(f[side]);
    if (b) {
      b.disabled = !changed;
      b.classList.toggle('primary', changed);
    }
  }
}

const redraw = () => {
  if (shown()) renderOrganizer();
};

// ---- actions ---------------------------------------------------------------------------------

export async function scan() {
  startScan(org);
  org.shown = -1;
  redraw();
  let stop = () => {};
  try {
    stop = await listen('organizer_progress', (p) => {
      if (progressed(org, p) && shown()) renderOrganizer();
    });
    await hooks.refreshLibrary();
    const found = await invoke('organizer_scan', { workspace: S.cfg.workspacePath });
    scanAnswered(org, (Array.isArray(found) ? found : []).map((f) => ({ ...f, done: '' })));
  } catch (e) {
    scanFailed(org, e, true);
  } finally {
    stop();
  }
  redraw();
}

async function decide(i, kind, run, message) {
  try {
    await run();
  } catch (e) {
    failed(e);
    return false;
  }
  resolve(org, i, kind);
  if (message) toast(message);
  return true;
}

async function rename(root, side) {
  const i = org.sel;
  const f = org.found[i];
  const field = root.querySelector(`.rv-pane input.rv-name[data-side="${side}"]`);
  const from = f[side];
  const check = checkRename(field.value, from, S.books);
  if (check.error) return showErr(root, side, check.error);
  const renames = [{ original: from, suggested: check.name }];
  let lines;
  try {
    lines = await invoke('apply_renames', { workspace: S.cfg.workspacePath, renames });
  } catch (e) {
    return showErr(root, side, String(e));
  }
  // No line for the book: it was renamed or trashed elsewhere since the scan, and nothing moved.
  if (!renamesDone(renames, lines).length) {
    resolve(org, i, 'gone');
    toast(RENAME_GONE);
  } else {
    renameInFindings(org.found, from, check.name);
    resolve(org, i, 'rename');
    toast(TOAST.renamed(stem(check.name)));
  }
  await hooks.refreshLibrary();
  redraw();
}

function showErr(root, side, text) {
  org.err[side] = text;
  const p = root.querySelector(`.rv-pane [data-err="${side}"]`);
  if (p) {
    p.textContent = text;
    p.hidden = !text;
  }
}

async function trash(root, side) {
  const i = org.sel;
  const f = org.found[i];
  const file = f[side];
  const withTranslation = !!root.querySelector(`.rv-pane input[data-with="${side}"]`)?.checked;
  const ok = await decide(i, 'trash', () => invoke('trash_book', { workspace: S.cfg.workspacePath, file, withTranslation }), TOAST.trashed(stem(file), withTranslation));
  if (ok) await hooks.refreshLibrary();
  redraw();
}

function turn(root, side, index) {
  const f = org.found[org.sel];
  const pages = { a: lib.get(f.a)?.pages || 1, b: lib.get(f.b)?.pages || 1 };
  org.page = turnPage(org.page, side, index, pages, org.linked, !!f.b);
  for (const v of root.querySelectorAll('.rv-pane .pg-view')) showPage(v, org.page[v.dataset.side]);
}

function toggleLink(root, button) {
  org.linked = !org.linked;
  button.classList.toggle('on', org.linked);
  button.setAttribute('aria-pressed', String(org.linked));
  button.title = org.linked ? 'Pages turn together. Click to turn each book on its own.' : 'Pages turn separately. Click to turn both books together.';
  if (org.linked) turn(root, 'a', org.page.a);
}

function bind(root) {
  root.addEventListener('click', async (e) => {
    const t = e.target;
    const view = t.closest('.pg-view');
    if (view) {
      const i = pageAsked(view, t);
      if (i !== null) turn(root, view.dataset.side, i);
      return;
    }
    const item = t.closest('.rv-item');
    if (item) {
      org.sel = Number(item.dataset.i);
      return redraw();
    }
    const b = t.closest('[data-rv]');
    if (!b || b.disabled) return;
    const f = org.found[org.sel];
    switch (b.dataset.rv) {
      case 'scan':
        return scan();
      case 'finish':
        org.step = 'summary';
        return redraw();
      case 'keep-going':
        keepGoing(org);
        return redraw();
      case 'done':
        finish(org);
        return redraw();
      case 'next':
        moveOn(org);
        return redraw();
      case 'link':
        return toggleLink(root, b);
      case 'rename':
        return rename(root, b.dataset.side);
      case 'trash':
        return trash(root, b.dataset.side);
      case 'different':
        await decide(org.sel, 'different', () => invoke('organizer_dismiss', { workspace: S.cfg.workspacePath, a: f.a, b: f.b }), TOAST.different);
        return redraw();
      case 'keep-lang':
        await decide(org.sel, 'keep', () => invoke('organizer_keep_lang', { workspace: S.cfg.workspacePath, file: f.a }), TOAST.keptTag);
        return redraw();
      default:
    }
  });
  root.addEventListener('input', (e) => {
    const field = e.target.closest('input.rv-name');
    if (!field) return;
    if (org.err[field.dataset.side]) showErr(root, field.dataset.side, '');
    syncRename(root);
  });
  root.addEventListener('keydown', (e) => {
    const field = e.target.closest('input.rv-name');
    if (field && e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      rename(root, field.dataset.side);
    }
  });
}
