// The paste field: ids out of pasted text and what the popover says about them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseIds, galleryIndex, popModel, fieldAfterPaste } from '../../ui/src/rules/downloads.js';

test('parseIds', () => {
  const cases = [
    ['https://example.org/g/402715/ 402715', ['402715'], 1, []],
    ['https://example.org/g/402715', ['402715'], 0, []],
    ['1,2,,3\n\n4\t5  1', ['1', '2', '3', '4', '5'], 1, []],
    ['line one 11\r\nline two 22\n', ['11', '22'], 0, ['line', 'one', 'line', 'two']],
    ['abc/123//', ['123'], 0, []],
    ['v9 x 007', ['9', '007'], 0, ['x']],
    ['', [], 0, []],
    ['   ,,  ', [], 0, []],
  ];
  for (const [input, ids, dupes, bad] of cases) assert.deepEqual(parseIds(input), { ids, dupes, bad }, JSON.stringify(input));
});

const book = (file, gallery = '') => ({ file, out: false, gallery });

test('the library gallery ids: ComicInfo first, else a raw name; the first book found wins', () => {
  const ix = galleryIndex([
    book('Renamed Book.cbz', '402715'),
    book('[402715][A][Same id again].cbz'),
    book('[555][Raw][Name].cbz'),
    book('[66] no gallery field.cbz', 'not digits'),
    { file: 'translated/[777][x].cbz', out: true, gallery: '' },
    book('Plain.cbz'),
  ]);
  assert.deepEqual([...ix.keys()], ['402715', '555', '66']);
  assert.equal(ix.get('402715').file, 'Renamed Book.cbz');
});

test('the popover', () => {
  const ix = galleryIndex([book('Known One.cbz', '10'), book('[20][B][Known Two].cbz')]);
  const long = 'not-an-id-at-all-and-rather-long-text';
  const cases = [
    ['', null],
    ['1 2 3', { title: '3 books to download', note: '', download: { shown: true, disabled: false, label: 'Download 3' }, second: null }],
    ['1', { title: '1 book to download', note: '', download: { shown: true, disabled: false, label: 'Download' }, second: null }],
    ['1 10 20 1', { title: '1 book to download', note: '2 already in your library, skipped · 1 duplicate merged',
      download: { shown: true, disabled: false, label: 'Download' }, second: 'Download All 3' }],
    ['10', { title: 'Already in your library', note: 'Known One', download: { shown: false, disabled: true, label: 'Download' }, second: 'Re-download Anyway' }],
    ['10 20', { title: 'All 2 are already in your library', note: '', download: { shown: false, disabled: true, label: 'Download' }, second: 'Re-download Anyway' }],
    [long, { title: 'No gallery IDs found', note: '1 ignored: “not-an-id-at-all-and-rather-”', download: { shown: true, disabled: true, label: 'Download' }, second: null }],
    ['5 5 5 x y', { title: '1 book to download', note: '2 duplicates merged · 2 ignored: “x”', download: { shown: true, disabled: false, label: 'Download' }, second: null }],
  ];
  for (const [input, want] of cases) {
    const m = popModel(parseIds(input), ix);
    if (want === null) {
      assert.equal(m, null, input);
      continue;
    }
    for (const [k, v] of Object.entries(want)) assert.deepEqual(m[k], v, `${input}: ${k}`);
  }
  const m = popModel(parseIds('20 3'), ix);
  assert.deepEqual(m.chips, [{ id: '20', known: true, tip: 'Already in your library: [20][B][Known Two]' }, { id: '3', known: false, tip: '' }]);
  assert.deepEqual(m.fresh, ['3']);
});

test('a paste of several lines keeps every id; the field holds them joined by blanks', () => {
  const p = parseIds('already 1' + ' ' + 'https://x/g/2/\nhttps://x/g/3\n4');
  assert.deepEqual(p.ids, ['1', '2', '3', '4']);
  assert.equal(fieldAfterPaste(p.ids), '1 2 3 4 ');
  assert.equal(fieldAfterPaste([]), '');
});
