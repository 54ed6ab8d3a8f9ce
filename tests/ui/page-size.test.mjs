// The preview's page sizes: the width a page is asked for at, the sizes the cbz scheme answers
// with, and how many of the first pages kept decoded to let go for a count and a number of pixels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keptOver, decodeWidth, sizeHeader, wholeWidth, MAX_PAGE_WIDTH } from '../../ui/src/rules/page-size.js';

test('the oldest kept pictures go first, for the count and then for the pixels', () => {
  const scan = 1200 * 1700;
  for (const [sizes, most, pixels, drop, why] of [
    [[], 4, 1e9, 0, 'nothing kept'],
    [[scan, scan, scan], 4, 1e9, 0, 'within both bounds'],
    [[scan, scan, scan, scan, scan], 4, 1e9, 1, 'one over the count'],
    [[scan, scan, scan], 4, 2 * scan, 1, 'over the pixels: the oldest goes'],
    [[9 * scan, scan, scan], 4, 3 * scan, 1, 'one huge old picture goes alone'],
    [[scan, scan, 9 * scan], 4, 3 * scan, 3, 'a newest picture over the pixels by itself goes too'],
    [[scan, 0, scan], 2, 1e9, 1, 'a picture of no size still counts towards the count'],
  ]) assert.equal(keptOver(sizes, most, pixels), drop, why);
});

test('a page is asked for at whole device pixels, in steps of 64, within what the scheme serves', () => {
  for (const [css, dpr, width, why] of [
    [367, 1, 384, 'rounded up to the next step'],
    [384, 1, 384, 'a step exactly'],
    [385, 1, 448, 'just over a step'],
    [367, 2, 768, 'in device pixels'],
    [367, 1.25, 512, 'a fractional scale'],
    [367, 0, 384, 'no scale known: 1'],
    [0, 1, 64, 'a column not laid out yet'],
    [3000, 2, MAX_PAGE_WIDTH, 'never wider than the scheme serves'],
  ]) assert.equal(decodeWidth(css, dpr), width, why);
  assert.equal(MAX_PAGE_WIDTH % 64, 0, 'the widest is a step itself');
});

test('the size headers are read as the scheme writes them, and nothing else is taken for one', () => {
  for (const [text, size] of [
    ['448x672', [448, 672]],
    ['1x1', [1, 1]],
    ['8192x8192', [8192, 8192]],
    ['0x10', null],
    ['448X672', null],
    ['448x', null],
    [' 448x672', null],
    ['448x672x3', null],
    ['-4x5', null],
    ['1e3x5', null],
    ['', null],
    [null, null],
  ]) assert.deepEqual(sizeHeader(text), size, String(text));
});

test("a picture narrower than asked tells the page's own width, one as wide does not", () => {
  for (const [got, asked, whole] of [
    [300, 448, 300],
    [448, 448, 0],
    [0, 448, 0],
  ]) assert.equal(wholeWidth(got, asked), whole, `${got} of ${asked}`);
});
