// The Rename with AI sheet's rules: rows from suggestions, the checks in their order, clashes,
// the footer and the toast.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  stemOf, newRows, withSuggestions, problems, clashOf, clashReason, clashFacts, renamesOf, summary, renameButton,
  askingText, renamedToast, suggestionError, renamesDone, agreementText,
} from '../../ui/src/rules/rename.js';

const book = (file, extra = {}) => ({ file, out: file.startsWith('translated/'), pages: 20, size: 10 * 1048576, added: 1000, gallery: '', ...extra });
const LIBRARY = [
  book('[1][Ann][Sky].cbz'),
  book('[2][Bo][Sea].cbz'),
  book('[3][Cy][Sun].cbz'),
  book('Ann - Old [JP].cbz', { gallery: '111', pages: 20 }),
  book('translated/Bo - Sea [EN (AI)].cbz'),
];

test('a stem drops only a final .cbz, in any case', () => {
  for (const [file, stem] of [['a.cbz', 'a'], ['a.CBZ', 'a'], ['a.cbz.cbz', 'a.cbz'], ['a.zip', 'a.zip'], ['cbz', 'cbz']]) {
    assert.equal(stemOf(file), stem, file);
  }
});

test('suggestions fill the rows: a missing or unchanged name keeps the stem and starts unticked', () => {
  const rows = withSuggestions(newRows(['[1][Ann][Sky].cbz', '[2][Bo][Sea].cbz', '[3][Cy][Sun].cbz', 'x.cbz']), [
    { original: '[1][Ann][Sky].cbz', suggested: 'Ann - Sky [JP].cbz', check: false, alts: [] },
    { original: '[2][Bo][Sea].cbz', suggested: '', check: false, alts: [] },
    { original: '[3][Cy][Sun].cbz', suggested: '[3][Cy][Sun].cbz', check: true, alts: ['Cy - Sun [JP]', 'Cy - Sun'] },
  ]);
  assert.deepEqual(rows.map((r) => [r.name, r.on]), [
    ['Ann - Sky [JP]', true],
    ['[2][Bo][Sea]', false],
    ['[3][Cy][Sun]', false],
    ['x', false],
  ]);
  assert.deepEqual(rows[2].options, ['[3][Cy][Sun]', 'Cy - Sun [JP]', 'Cy - Sun']);
  assert.deepEqual(rows[0].options, []);
});

test('the checks run in their order, only on ticked rows', () => {
  const rows = (names) => names.map((name, i) => ({ file: `[${i + 1}][x][y].cbz`, name, on: name !== null, check: false, options: [], gone: false }));
  const cases = [
    // names of the sheet's rows → each row's problem
    [['  ', 'ok'], ["Name can't be empty.", '']],
    [['A: B', 'a/b'], ["Name can't contain / or :", "Name can't contain / or :"]],
    [['A', 'a'], ['Two books would get the same name.', 'Two books would get the same name.']],
    [['Ann - Old [JP]', 'fine'], ['Another book already has this name.', '']],
    [['ANN - OLD [jp] ', 'fine'], ['Another book already has this name.', '']],
    // a translation's file name is not a library book's key
    [['Bo - Sea [EN (AI)]', 'fine'], ['', '']],
    // a name another row of the sheet has today is free: that book is being renamed too
    [['[2][x][y]', 'other'], ['', '']],
    [[null, 'Ann - Old [JP]'], ['', 'Another book already has this name.']],
  ];
  for (const [names, want] of cases) {
    const rs = rows(names.map((n) => (n === null ? '' : n)));
    names.forEach((n, i) => (rs[i].on = n !== null));
    assert.deepEqual(problems(rs, LIBRARY), want, JSON.stringify(names));
  }
});

test('a clash shows the library book the name lands on, with the reason', () => {
  const row = { file: '[1][Ann][Sky].cbz', name: 'Ann - Old [JP]', on: true, gone: false };
  const rows = [row];
  const theirs = clashOf(row, rows, LIBRARY);
  assert.equal(theirs.file, 'Ann - Old [JP].cbz');
  assert.equal(clashOf({ ...row, on: false }, rows, LIBRARY), null);
  assert.equal(clashOf({ ...row, name: 'Bo - Sea [EN (AI)]' }, rows, LIBRARY), null);
  const cases = [
    [{ gallery: '111', pages: 30 }, 'The same gallery, downloaded twice.'],
    [{ gallery: '', pages: 20 }, 'Same number of pages: probably the same book.'],
    [{ gallery: '222', pages: 21 }, 'The page counts differ: this may be another edition. Change the name to keep both.'],
  ];
  for (const [mine, reason] of cases) assert.equal(clashReason(mine, theirs), reason, JSON.stringify(mine));
  assert.equal(clashFacts({ pages: 1, size: 1572864 }), '1 page · 1.5 MB');
  assert.equal(clashFacts({ pages: 20, size: 10 * 1048576 }), '20 pages · 10.0 MB');
});

test('the footer summary and the Rename button', () => {
  const r = (name, extra = {}) => ({ file: 'old.cbz', name, on: true, check: false, options: [], gone: false, ...extra });
  const five = [r('A', { file: 'a.cbz', check: true }), r('B', { file: 'b.cbz' }), r('C', { file: 'c.cbz' }), r('D', { file: 'd.cbz' }), r('e', { file: 'e.cbz' })];
  assert.equal(summary(five, ['', '', '', '', ''], true), '4 to rename · 1 to check');
  assert.equal(summary(five, ['', '', '', '', ''], false), '4 to rename');
  assert.equal(summary([r('old')], [''], false), 'Nothing to rename');
  assert.equal(summary(five, ['', 'x', '', '', ''], true), '4 to rename · 1 to check · fix the names in red first');
  assert.deepEqual(renameButton(five, ['', '', '', '', '']), { label: 'Rename 4', disabled: false });
  assert.deepEqual(renameButton([r('New')], ['']), { label: 'Rename', disabled: false });
  assert.deepEqual(renameButton([r('old')], ['']), { label: 'Rename', disabled: true });
  assert.deepEqual(renameButton(five, ['x', '', '', '', '']), { label: 'Rename 4', disabled: true });
  assert.deepEqual(renamesOf([r(' New '), r('X', { on: false }), r('Y', { gone: true, on: false })]), [{ original: 'old.cbz', suggested: 'New.cbz' }]);
});

test('the texts: asking, the toast, the error cut', () => {
  assert.equal(askingText({ renameMode: 'judge' }), 'Asking 3 models…');
  assert.equal(askingText({ renameModel: 'm/x' }), 'Asking m/x…');
  assert.equal(askingText({}), 'Asking deepseek/deepseek-v4.1-flash…');
  assert.equal(renamedToast(2, 5, false), 'Renamed 2 books, plus 3 other editions.');
  assert.equal(renamedToast(1, 2, true), 'Renamed 1 book, plus 1 other edition. Find them in To Translate.');
  assert.equal(renamedToast(3, 3, false), 'Renamed 3 books.');
  assert.equal(suggestionError('x'.repeat(500)).length, 400);
});

test('the checks give the same answers from a library index made once as from the library list', async () => {
  const R = await import('../../ui/src/rules/rename.js');
  const books = [{ file: 'Ann - Sky [JP].cbz' }, { file: 'ann - sky [jp].cbz', out: true }, { file: 'Bo - Sea [JP].cbz' }, { file: 'In - Sheet [JP].cbz' }];
  const rows = R.newRows(['In - Sheet [JP].cbz', 'X.cbz', 'Y.cbz', 'Z.cbz']).map((r, i) => ({ ...r, name: ['Bo - Sea [JP]', 'ANN - SKY [JP]', 'In - Sheet [JP]', 'a:b'][i] }));
  const index = R.nameIndex(books);
  const inSheet = R.sheetKeys(rows);
  assert.deepEqual(R.problems(rows, books, index, inSheet), R.problems(rows, books));
  for (const r of rows) assert.equal(R.clashOf(r, rows, books, index, inSheet), R.clashOf(r, rows, books), r.name);
  assert.equal(R.clashOf(rows[1], rows, books, index, inSheet), books[0], 'the library book, not the translation of the same key');
});

test('only the renames the command answers for count as done', () => {
  const renames = [
    { original: 'A [JP].cbz', suggested: 'B [JP].cbz' },
    { original: 'Gone [JP].cbz', suggested: 'Here [JP].cbz' },
    { original: 'translated/C [EN (AI)].cbz', suggested: 'D [EN (AI)].cbz' },
  ];
  // The second book was renamed elsewhere since the sheet opened; the first took an edition along.
  const lines = ['A [JP].cbz → B [JP].cbz', 'A [CN].cbz → B [CN].cbz', 'C [EN (AI)].cbz → D [EN (AI)].cbz'];
  assert.deepEqual(renamesDone(renames, lines).map((r) => r.original), ['A [JP].cbz', 'translated/C [EN (AI)].cbz']);
  assert.deepEqual(renamesDone(renames, []), []);
  assert.deepEqual(renamesDone(renames, null), []);
  // An edition's line never stands for a request of its own.
  assert.deepEqual(renamesDone([{ original: 'A [CN].cbz', suggested: 'X [CN].cbz' }], lines), []);
});

test('the toast says which books were no longer there to rename', () => {
  const cases = [
    [[2, 3, false, 1], 'Renamed 2 books, plus 1 other edition. 1 book is no longer in the library.'],
    [[1, 1, false, 2], 'Renamed 1 book. 2 books are no longer in the library.'],
    [[0, 0, false, 1], 'Nothing renamed: the book is no longer in the library.'],
    [[0, 0, true, 3], 'Nothing renamed: the 3 books are no longer in the library.'],
  ];
  for (const [args, text] of cases) assert.equal(renamedToast(...args), text, JSON.stringify(args));
});

test('a row the models agreed on says how many of them named the book', () => {
  const cases = [
    [{ asked: 3, answered: 3 }, 'All three models agreed.'],
    [{ asked: 4, answered: 4 }, 'All 4 models agreed.'],
    [{ asked: 3, answered: 2 }, '2 of 3 models named this book, and they agreed.'],
    [{ asked: 3, answered: 1 }, 'Only 1 of 3 models named this book.'],
    [{ asked: 3, answered: 0 }, 'No model named this book.'],
    [{}, 'All three models agreed.'],
  ];
  for (const [row, text] of cases) assert.equal(agreementText(row), text, JSON.stringify(row));
  const [row] = withSuggestions(newRows(['a.cbz']), [{ original: 'a.cbz', suggested: 'A.cbz', check: false, alts: [], asked: 3, answered: 1 }]);
  assert.equal(agreementText(row), 'Only 1 of 3 models named this book.');
});
