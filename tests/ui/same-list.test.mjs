// A library answer equal to the list held keeps the held list, and with it what was worked out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { NO_TAGS, heldOrNew, sameBooks, shareEmptyTags } from '../../ui/src/rules/same-list.js';
import { indexOf, viewRows } from '../../ui/src/rules/model.js';

const rec = (file, extra = {}) => ({
  file, pages: 2, added: 1000, size: 10, lang: 'JP', translated: null, out: false, source: null, tags: [], gallery: '', ...extra,
});
const two = () => [rec('A - One [JP].cbz', { tags: [6, 2] }), rec('B - Two [CN].cbz', { lang: 'CN' })];

test('sameBooks tells every kind of difference in a record', () => {
  const base = two();
  const changed = [
    ['a page count', (l) => (l[0].pages = 3)],
    ['a tag added', (l) => l[0].tags.push(4)],
    ['tags in another order', (l) => (l[0].tags = [2, 6])],
    ['a tag list for none', (l) => (l[1].tags = null)],
    ['a translation noted', (l) => (l[1].translated = 'translated/B - Two [EN (AI)].cbz')],
    ['a number as text', (l) => (l[0].added = '1000')],
    ['false for null', (l) => (l[0].source = false)],
    ['a key more', (l) => (l[0].extra = null)],
    ['a key less', (l) => delete l[1].gallery],
    ['a key renamed', (l) => { delete l[1].gallery; l[1].galery = ''; }],
    ['an object for an array', (l) => (l[0].tags = { 0: 6, 1: 2 })],
    ['two books swapped', (l) => l.reverse()],
    ['a book more', (l) => l.push(rec('C.cbz'))],
    ['a book less', (l) => l.pop()],
  ];
  for (const [what, change] of changed) {
    const l = two();
    change(l);
    assert.equal(sameBooks(base, l), false, what);
    assert.equal(sameBooks(l, base), false, what + ', the other way');
  }
  // Records the page made may hold undefined: a key renamed with it is still a difference.
  const [x, y] = [two(), two()];
  x[0].was = undefined;
  y[0].now = undefined;
  assert.equal(sameBooks(x, y), false, 'a key renamed, undefined on both sides');
  assert.equal(sameBooks(y, x), false, 'a key renamed, undefined on both sides, the other way');
  const reordered = two().map((r) => Object.fromEntries(Object.entries(r).reverse()));
  for (const [what, l] of [['equal records', two()], ['keys in another order', reordered], ['the same list', base]])
    assert.equal(sameBooks(base, l), true, what);
  assert.equal(sameBooks([], []), true);
  assert.equal(sameBooks(base, null), false);
});

test('a library answer keeps the held list when equal and is taken when changed', () => {
  const held = two();
  const st = { books: held, view: 'all', query: '', cfg: {}, jobs: [] };
  const rows = viewRows(st).rows;
  const again = heldOrNew(held, two());
  assert.equal(again, held, 'an equal answer leaves the held list');
  assert.equal(viewRows({ ...st, books: again }).rows, rows, 'and what was worked out from it');
  // A tag set on disk meanwhile: the new answer is taken, and its index shows the change.
  const tagged = two();
  tagged[1].tags = [5];
  const taken = heldOrNew(held, tagged);
  assert.equal(taken, tagged);
  assert.deepEqual(indexOf(taken).books[1].tags, [5]);
  assert.deepEqual(heldOrNew(held, []), []);
});

test('records without tags share one frozen empty list, and the answer reads the same', () => {
  const own = [6, 2];
  // [record, what its tags must be after: 'shared', or the value itself]
  const cases = [
    [rec('A.cbz'), 'shared'],
    [rec('B.cbz', { tags: own }), own],
    [rec('C.cbz', { tags: null }), null],
    [rec('D.cbz', { tags: '' }), ''],
    [{ file: 'E.cbz' }, undefined],
  ];
  const list = cases.map(([r]) => r);
  const before = JSON.stringify(list);
  assert.equal(shareEmptyTags(list), list);
  cases.forEach(([r, want], i) => {
    if (want === 'shared') assert.equal(r.tags, NO_TAGS, r.file);
    else assert.equal(r.tags, want, r.file);
    assert.equal('tags' in r, i < 4, r.file + ' gains no key');
  });
  assert.equal(JSON.stringify(list), before, 'the same JSON');
  assert.deepEqual(list[1].tags, [6, 2], 'a tagged book keeps its own tags');
  // A write to the shared list would tag every book: it fails instead.
  assert.throws(() => NO_TAGS.push(4), TypeError);
  assert.equal(NO_TAGS.length, 0);
  // A shared list still equals a fresh answer, so that answer keeps it; a tag set meanwhile is seen.
  const held = shareEmptyTags(two());
  assert.equal(heldOrNew(held, shareEmptyTags(two())), held);
  const tagged = two();
  tagged[1].tags = [5];
  const taken = heldOrNew(held, shareEmptyTags(tagged));
  assert.equal(taken, tagged);
  assert.deepEqual(viewRows({ books: taken, view: 'tag-5', query: '', cfg: {}, jobs: [] }).rows.map((b) => b.file), ['B - Two [CN].cbz']);
  assert.deepEqual(viewRows({ books: held, view: 'tag-5', query: '', cfg: {}, jobs: [] }).rows, []);
});
