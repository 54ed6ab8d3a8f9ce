// The preview's first pages kept decoded: how many of the oldest to let go for a count and a
// number of pixels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keptOver } from '../../ui/src/rules/page-decoder.js';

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
