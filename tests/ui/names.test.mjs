// The name checks every rename path shares: a name that hides a book, carries invisible
// controls, or is too long for a file name is refused by the sheet, the card, the Organizer and
// Tidy Names alike, before any command is called.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nameProblem, visibleName, NAME_HIDDEN, NAME_INVISIBLE, NAME_TOO_LONG } from '../../ui/src/rules/names.js';
import { problems, withSuggestions, newRows } from '../../ui/src/rules/rename.js';
import { renameTarget } from '../../ui/src/rules/preview.js';
import { checkRename } from '../../ui/src/rules/review.js';
import { checkRow } from '../../ui/src/rules/tidy.js';

const CASES = [
  ['.', NAME_HIDDEN],
  ['..', NAME_HIDDEN],
  ['.hidden', NAME_HIDDEN],
  ['A\u0001B', NAME_INVISIBLE],
  ['A\u007fB', NAME_INVISIBLE],
  ['A\u0085B', NAME_INVISIBLE],
  ['A\u202egpj', NAME_INVISIBLE],
  ['A\u2066B\u2069', NAME_INVISIBLE],
  ['x'.repeat(252), NAME_TOO_LONG], // 256 bytes with ".cbz"
  ['日'.repeat(84), NAME_TOO_LONG], // 252 bytes + ".cbz"
  ['x'.repeat(10 << 20), NAME_TOO_LONG],
  ['x'.repeat(251), ''], // 255 bytes with ".cbz"
  ['日'.repeat(83), ''],
  ['A. B', ''],
  ['عربي', ''],
];

test('one rule for every rename path', () => {
  const book = { file: 'Old.cbz', out: false, pages: 1 };
  const books = [book];
  for (const [name, want] of CASES) {
    const label = JSON.stringify(name.slice(0, 12));
    assert.equal(nameProblem(name), want, label);
    const sheet = problems([{ file: 'Old.cbz', name, on: true, gone: false }], books)[0];
    const card = renameTarget(name, book, books);
    const organizer = checkRename(name, 'Old.cbz', books);
    const tidy = checkRow({ name });
    if (want) {
      for (const [path, got] of [['sheet', sheet], ['card', card.error], ['organizer', organizer.error], ['tidy', tidy.error]])
        assert.equal(got, want, `${path} ${label}`);
    } else {
      assert.equal(sheet, '', label);
      assert.ok(card.key && organizer.name && tidy.suggested, label);
    }
  }
});

test('a line break or tab in the card and the review screens is a blank, as they collapse blank runs', () => {
  const book = { file: 'Old.cbz', out: false };
  assert.deepEqual(renameTarget('A\nB\tC', book, [book]), { key: 'A B C.cbz' });
  assert.deepEqual(checkRow({ name: 'A\nB' }), { name: 'A B', suggested: 'A B.cbz' });
  // The sheet keeps what was typed and refuses it.
  assert.equal(problems([{ file: 'Old.cbz', name: 'A\nB', on: true, gone: false }], [book])[0], NAME_INVISIBLE);
});

test('a suggestion shows, and is renamed to, the name without its controls', () => {
  const cases = [
    ['A\nB', 'A B'],
    ['A \r\n B\t[JP]', 'A B [JP]'],
    ['\u202eevil\u202c', 'evil'],
    ['plain', 'plain'],
  ];
  for (const [suggested, name] of cases) {
    assert.equal(visibleName(suggested), name, JSON.stringify(suggested));
    const [row] = withSuggestions(newRows(['Old.cbz']), [{ original: 'Old.cbz', suggested: suggested + '.cbz', check: true, alts: [suggested + ' 2.cbz'] }]);
    assert.equal(row.name, name);
    assert.equal(row.options[1], visibleName(suggested + ' 2'));
  }
});
