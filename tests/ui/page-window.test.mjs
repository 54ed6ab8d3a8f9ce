// The preview's pages drawn in a window: positions, the pages drawn and loaded for a view, the
// place kept while pages take their shapes, and the scroll range of a very tall column.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pageLayout, setColumnWidth, setPageRatio, setGuessRatio, pageTop, pageHeight, columnHeight, firstBelow, pageWindow,
  anchorAt, anchoredTop, scrollRange, PAGE_GAP, GUESS_RATIO, MAX_SCROLL, MIN_RATIO, DRAW_EXTRA,
} from '../../ui/src/rules/page-window.js';

// What reaches into three screens, a page cut at each end, and DRAW_EXTRA pages on each side.
const bound = (h, pitch) => Math.ceil((3 * h) / pitch) + 2 + 2 * DRAW_EXTRA;

const column = (n, width = 368) => {
  const L = pageLayout(n);
  setColumnWidth(L, width);
  return L;
};

test('pages stack at their heights with a gap, the unknown ones at the guessed shape', () => {
  const L = column(4, 100);
  assert.equal(pageTop(L, 1), 100 * GUESS_RATIO + PAGE_GAP);
  setPageRatio(L, 0, 2);
  assert.equal(pageTop(L, 1), 200 + PAGE_GAP, 'a decoded page moves the ones below it');
  setGuessRatio(L, 1);
  assert.equal(columnHeight(L), 200 + 3 * 100 + 3 * PAGE_GAP, 'the guess is for the pages not decoded');
  assert.equal(firstBelow(L, 200 + 1), 1, 'a place in the gap belongs to the next page');
  assert.equal(firstBelow(L, 1e9), 4);
  assert.equal(setPageRatio(L, 9, 1), false, 'a page out of the book changes nothing');
  assert.equal(setPageRatio(L, 1, NaN), false);
  assert.equal(columnHeight(pageLayout(0)), 0);
});

test('a book of 20,000 pages draws a few boxes around the view, wherever it is', () => {
  const L = column(20000);
  const h = 800;
  for (const at of [0, 1, 9999, 15000, 19999]) {
    const y = pageTop(L, at);
    const { draw, load } = pageWindow(L, y, h);
    assert.ok(draw[0] <= at && at < draw[1], `page ${at} is drawn: ${draw}`);
    assert.ok(draw[1] - draw[0] <= bound(h, pageHeight(L, at) + PAGE_GAP), `page ${at}: ${draw[1] - draw[0]} boxes`);
    assert.ok(draw[0] <= load[0] && load[1] <= draw[1] && load[0] <= at && at < load[1], `loads ${load} within ${draw}`);
  }
});

test('pages flatter than the least shape still take room, so a screen holds a bounded number', () => {
  const L = column(20000, 380);
  setGuessRatio(L, 0.001);
  assert.equal(pageHeight(L, 0), 380 * MIN_RATIO);
  const { draw } = pageWindow(L, pageTop(L, 10000), 800);
  assert.ok(draw[1] - draw[0] <= bound(800, 380 * MIN_RATIO + PAGE_GAP), `${draw[1] - draw[0]} boxes`);
});

test('the page at the top keeps its place while the pages above it and the panel change', () => {
  const L = column(1000, 300);
  const y = pageTop(L, 500) + 0.25 * pageHeight(L, 500);
  const a = anchorAt(L, y);
  assert.deepEqual([a.i, a.frac], [500, 0.25]);
  // pages above it decode taller, the rest take the first one's shape, the panel widens
  for (let i = 490; i < 500; i++) setPageRatio(L, i, 3);
  setGuessRatio(L, 1.3);
  setColumnWidth(L, 450);
  const now = anchoredTop(L, a);
  assert.equal(firstBelow(L, now), 500);
  assert.ok(Math.abs(now - (pageTop(L, 500) + 0.25 * pageHeight(L, 500))) < 1e-6);
  // above the first page (the list's padding) the view stays at the top
  const top = anchorAt(L, -6);
  setPageRatio(L, 0, 2);
  assert.equal(anchoredTop(L, top), -6);
});

test('a column taller than the web view lays out scrolls through a range that stands for it', () => {
  const same = scrollRange(1e6, 200);
  assert.deepEqual([same.size, same.toContent(1234), same.toScroll(1234)], [1e6, 1234, 1234]);
  const height = 5 * MAX_SCROLL;
  const extra = 12 - 800;
  const r = scrollRange(height, extra);
  assert.equal(r.size, MAX_SCROLL);
  const scrollMax = MAX_SCROLL + extra;
  assert.equal(r.toContent(0), 0);
  assert.ok(Math.abs(r.toContent(scrollMax) - (height + extra)) < 1e-3, 'the end of the range is the end of the column');
  for (const s of [1, 777, scrollMax / 3, scrollMax - 1]) assert.ok(Math.abs(r.toScroll(r.toContent(s)) - s) < 1e-6);
  assert.ok(r.toContent(2) > r.toContent(1));
  assert.equal(r.toContent(scrollMax + 50), r.toContent(scrollMax), 'past the end is the end');
});
