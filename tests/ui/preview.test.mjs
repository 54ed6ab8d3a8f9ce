// The preview panel's rules: the current book and its pin, the history, the width and the
// window's limits, the language words, the card's rename checks and status pill.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  newPreview, currentBook, panelKey, historyStep, canStep, noteSelection, renameInPreview, previewWidth, fitWindow,
  singleVersionTip, versionLabel, pageStem, keptStems, pageAt, renameTarget, HIST_MAX,
} from '../../ui/src/rules/preview.js';
import { statusPill, busyBook } from '../../ui/src/rules/card.js';

const book = (file, extra = {}) => ({
  file, pages: 10, added: 1000, size: 1, lang: null, translated: null, out: file.startsWith('translated/'),
  source: null, tags: [], ...extra,
});

test('the current book: the pin while its selection stays, else the one selected book', () => {
  const a = book('A - One [JP].cbz', { lang: 'JP' });
  const ae = book('A - One [EN].cbz', { lang: 'EN' });
  const at = book('translated/A - One [EN (AI)].cbz', { source: a.file });
  const b = book('B - Two.cbz');
  const st = { books: [a, ae, at, b], selected: new Set([a.file]) };
  const pv = newPreview();
  let cur = currentBook(pv, st);
  assert.equal(cur.book, a);
  assert.deepEqual(cur.versions.map((v) => v.file), [a.file, ae.file, at.file]);
  assert.equal(cur.shown, a);
  assert.equal(panelKey(cur), [a.file, a.file, a.file, ae.file, at.file].join('|'));
  pv.version = at.file;
  assert.equal(currentBook(pv, st).shown, at, 'the version picked is shown');

  noteSelection(pv, st.selected);
  pv.pin = b.file;
  cur = currentBook(pv, st);
  assert.equal(cur.book, b, 'a pin outlives an unchanged selection');
  assert.equal(pv.version, null, 'another book shows itself first');
  st.selected.clear();
  st.selected.add(ae.file);
  assert.equal(currentBook(pv, st).book, ae, 'another selection of the same size drops the pin');
  st.selected.add(b.file);
  cur = currentBook(pv, st);
  assert.equal(cur.book, null);
  assert.equal(panelKey(cur), 'n2');
  st.selected.clear();
  pv.pin = 'gone.cbz';
  noteSelection(pv, st.selected);
  assert.equal(currentBook(pv, st).book, null, 'a pin of a book no longer there shows nothing');
});

test('the history keeps the last 50 books and steps over books that are gone', () => {
  const books = Array.from({ length: 60 }, (_, i) => book(`Book ${i}.cbz`));
  const st = { books, selected: new Set() };
  const pv = newPreview();
  for (const b of books) {
    st.selected.clear();
    st.selected.add(b.file);
    currentBook(pv, st);
  }
  assert.equal(pv.hist.length, HIST_MAX);
  assert.equal(pv.hist[0], 'Book 10.cbz');
  assert.equal(pv.at, 49);
  const alive = new Set(books.map((b) => b.file));
  alive.delete('Book 58.cbz');
  alive.delete('Book 57.cbz');
  const exists = (k) => alive.has(k);
  assert.equal(canStep(pv, 1, exists), false);
  assert.equal(historyStep(pv, 1, exists), null, 'nothing after the end');
  assert.equal(historyStep(pv, -1, exists), 'Book 56.cbz', 'Back skips deleted books');
  assert.equal(pv.hist.length, 50, 'stepping keeps the history');
  assert.equal(historyStep(pv, 1, exists), 'Book 59.cbz');
  // Showing another book after stepping back cuts what came after.
  pv.at = 40;
  st.selected.clear();
  st.selected.add('Book 3.cbz');
  currentBook(pv, st);
  assert.deepEqual(pv.hist.slice(-2), ['Book 50.cbz', 'Book 3.cbz']);
  assert.equal(pv.at, pv.hist.length - 1);
  for (let i = 0; i < 100; i++) historyStep(pv, -1, () => false);
  assert.equal(pv.at, pv.hist.length - 1, 'with every other entry gone nothing moves');
  renameInPreview(pv, 'Book 3.cbz', 'Book three.cbz');
  assert.equal(pv.hist.at(-1), 'Book three.cbz');
  assert.equal(pv.file, 'Book three.cbz');
});

test('the panel width and the window', () => {
  const widths = [
    // wanted, window, sidebar, answer
    [380, 1290, 210, 380],
    [200, 1290, 210, 380],
    [600, 1290, 210, 380],
    [600, 1600, 210, 600],
    [1000, 1600, 210, 690],
    [450.6, 1600, 210, 451],
    [undefined, 1600, 210, 380],
    [500, 900, 210, 380],
  ];
  for (const [want, win, side, got] of widths) assert.equal(previewWidth(want, win, side), got, `${want} in ${win}`);
  const fits = [
    // open, stored, window width, height -> minimum width, grown to, panel
    [{ open: true, stored: undefined, winW: 1000, winH: 700 }, 1290, { width: 1290, height: 700 }, 380],
    [{ open: false, stored: undefined, winW: 1290, winH: 700 }, 860, null, 380],
    [{ open: true, stored: 500, winW: 1600, winH: 700 }, 1410, null, 500],
    [{ open: true, stored: 300, winW: 1200, winH: 500 }, 1290, { width: 1290, height: 560 }, 380],
    [{ open: true, stored: 380, winW: 1000, winH: 700, sidebarW: 240 }, 1320, { width: 1320, height: 700 }, 380],
  ];
  for (const [args, minW, grow, panel] of fits) {
    const f = fitWindow(args);
    assert.equal(f.minW, minW, JSON.stringify(args));
    assert.equal(f.minH, 560);
    assert.deepEqual(f.grow, grow, JSON.stringify(args));
    assert.equal(f.panel, panel);
  }
});

test('the language switch and the pages', () => {
  const tips = [
    [book('translated/X [EN (AI)].cbz'), 'AI translation in translated/'],
    [book('X [jp].cbz', { lang: 'JP' }), 'From the language tag in the name. Rename to change it.'],
    [book('X.cbz', { lang: 'CN' }), "From the gallery's tags. Add [JP] or [CN] to the name to override."],
    [book('X.cbz'), 'No language tag'],
  ];
  for (const [b, tip] of tips) assert.equal(singleVersionTip(b), tip, b.file);
  assert.deepEqual(versionLabel(book('X.cbz')), { text: 'Original', ai: false });
  assert.deepEqual(versionLabel(book('translated/X [EN (AI)].cbz')), { text: 'EN', ai: true });
  for (const [name, s] of [['001.jpg', '001'], ['sub/dir/p 2.webp', 'p 2'], ['noext', 'noext'], ['a.b.png', 'a.b']]) assert.equal(pageStem(name), s);
  const tr = book('translated/X [EN (AI)].cbz', { source: 'X [JP].cbz' });
  const jobs = [{ type: 'translate', file: 'X [JP].cbz', state: 'done', kept: ['001'] }, { type: 'translate', file: 'X [JP].cbz', state: 'done', kept: ['003', '007'] }];
  assert.deepEqual([...keptStems(tr, jobs)], ['003', '007'], 'the latest job counts');
  assert.equal(keptStems(book('X [JP].cbz'), jobs).size, 0, 'only a translation shows kept pages');
  const bottoms = [100, 200, 300, 400];
  const at = (top) => pageAt(bottoms.length, (i) => bottoms[i], top);
  assert.deepEqual([0, 59, 60, 161, 359, 360, 1000].map(at), [0, 0, 1, 2, 3, 0, 0]);
  assert.equal(pageAt(0, () => 0, 0), 0);
});

test('renaming one edition from the card', () => {
  const a = book('Artist - Title [JP].cbz');
  const other = book('Other Book.cbz');
  const tr = book('translated/Artist - Title [EN (AI)].cbz');
  const books = [a, other, tr];
  const cases = [
    [a, '  ', { skip: true }],
    [a, 'Artist  -   Title [JP] ', { skip: true }],
    [a, 'A/B', { error: "Name can't contain / or :" }],
    [a, 'A: B', { error: "Name can't contain / or :" }],
    [a, 'other book', { error: 'Another book already has this name.' }],
    [a, 'Artist - Title [jp] ', { key: 'Artist - Title [jp].cbz' }],
    [a, ' New   name ', { key: 'New name.cbz' }],
    [tr, 'Better [EN (AI)]', { key: 'translated/Better [EN (AI)].cbz' }],
    [tr, 'Other Book', { key: 'translated/Other Book.cbz' }],
  ];
  for (const [b, text, want] of cases) assert.deepEqual(renameTarget(text, b, books), want, text);
});

test('the card status pill', () => {
  const cfg = {};
  const src = book('S [JP].cbz', { translated: 'S [EN (AI)].cbz' });
  const out = book('translated/S [EN (AI)].cbz', { source: src.file });
  const job = (file, state, extra = {}) => ({ type: 'translate', file, state, preset: 'JP', ...extra });
  const cases = [
    [book('[1][A][T].cbz'), [], 'New'],
    [book('R.cbz'), [], null],
    [book('E.cbz', { lang: 'EN' }), [], null],
    [book('Q.cbz'), [job('Q.cbz', 'queued')], 'Queued'],
    [book('T.cbz'), [job('T.cbz', 'running', { page: 3, pages: 9, stageLabel: 'Inpainting' })], '3/9'],
    [book('T.cbz'), [job('T.cbz', 'running')], 'Starting'],
    [book('F.cbz'), [job('F.cbz', 'failed', { page: 2, pages: 5 })], 'Failed'],
    [book('F.cbz'), [job('F.cbz', 'failed', { stopped: true })], 'Stopped'],
    [src, [job(src.file, 'done')], '✓ Translated'],
    [src, [job(src.file, 'done', { kept: ['004', '009'] })], '⚠ 2 untranslated'],
    [out, [job(src.file, 'done', { kept: ['004'] })], '⚠ 1 untranslated'],
    [out, [job(src.file, 'done')], null],
  ];
  for (const [b, jobs, text] of cases) {
    const p = statusPill(b, { books: [b, src, out], jobs, cfg });
    assert.equal(p ? p.text : null, text, b.file + ' ' + JSON.stringify(jobs));
  }
  const run = statusPill(book('T.cbz'), { books: [book('T.cbz')], jobs: [job('T.cbz', 'running', { page: 3, pages: 9, stageLabel: 'Inpainting', issues: [1] })], cfg });
  assert.match(run.tip, /^Page 3 of 9 · Inpainting · .* · 1 issue, see Jobs$/);
  assert.equal(busyBook(out, { books: [src, out], jobs: [job(src.file, 'running')] }), true, 'a translation is busy while its source translates');
  assert.equal(busyBook(out, { books: [src, out], jobs: [job(src.file, 'done')] }), false);
});

test("a page's address carries the book's version in its host; the path and the query are the server's", async () => {
  const { pageUrl, sizedPageUrl, fileVersion } = await import('../../ui/src/rules/paths.js');
  const path = '/w/library/A & B [JP] 100%.cbz';
  const v = fileVersion({ size: 1000, added: 1700000000 });
  const url = pageUrl(path, 7, v);
  assert.equal(url, 'cbz://v1000-1700000000/%2Fw%2Flibrary%2FA%20%26%20B%20%5BJP%5D%20100%25.cbz?p=7');
  // what the server reads: the path after the host, percent-decoded, and the query as it stands
  const u = new URL(url);
  assert.equal(decodeURIComponent(u.pathname.slice(1)), path);
  assert.equal(u.search, '?p=7');
  // the same page of a rewritten book (a cover cut, a rename onto it, a new translation) moves
  const cases = [
    [{ size: 1200, added: 1700000000 }, true],
    [{ size: 1000, added: 1700000060 }, true],
    [{ size: 1000, added: 1700000000 }, false],
  ];
  for (const [b, moves] of cases) assert.equal(pageUrl(path, 7, fileVersion(b)) !== url, moves, JSON.stringify(b));
  assert.equal(pageUrl(path, 0), 'cbz://localhost/%2Fw%2Flibrary%2FA%20%26%20B%20%5BJP%5D%20100%25.cbz?p=0');
  // a width asked for follows the page index, and the path is left as it was
  const sized = new URL(sizedPageUrl(url, 448));
  assert.equal(sized.search, '?p=7&w=448');
  assert.equal(decodeURIComponent(sized.pathname.slice(1)), path);
});
