// The arithmetic of windowed lines: which lines a box draws, and how an unfolded job log keeps
// its end or its reading place while lines come in and the oldest leave.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  lineRange, spanChange, logsDue, logHeight, logBoxHeight, logEndTop, logAtEnd, logLines, logTopAfter,
  LOG_LINE_H, LOG_PAD, LOG_VIEW_H, LOG_OVERSCAN,
} from '../../ui/src/rules/layout.js';
import { LOG_MAX } from '../../ui/src/rules/jobs.js';

test('the lines a scrolled box draws', () => {
  const cases = [
    // top, h, n, lineH, over, pad -> first, last
    ['at the top', 0, 100, 1000, 10, 2, 0, 0, 12],
    ['scrolled into the middle', 505, 100, 1000, 10, 2, 0, 48, 63],
    ['at the end', 9900, 100, 1000, 10, 2, 0, 988, 1000],
    ['fewer lines than the box holds', 0, 100, 3, 10, 2, 0, 0, 3],
    ['no lines', 0, 100, 0, 10, 2, 0, 0, 0],
    ['the lines begin below a padding', 0, 100, 1000, 10, 0, 6, 0, 10],
    ['scrolled past the end (a shrunk list)', 50000, 100, 1000, 10, 2, 0, 1000, 1000],
  ];
  for (const [name, top, h, n, lineH, over, pad, first, last] of cases)
    assert.deepEqual(lineRange(top, h, n, lineH, over, pad), { first, last }, name);
});

test('a drawn run of lines becomes another, keeping the lines both hold', () => {
  const cases = [
    ['the same', [10, 20], [10, 20], { redraw: false, dropFront: 0, dropBack: 0, addFront: [10, 10], addBack: [20, 20] }],
    ['moved on by three', [10, 20], [13, 23], { redraw: false, dropFront: 3, dropBack: 0, addFront: [13, 13], addBack: [20, 23] }],
    ['moved back by two', [10, 20], [8, 18], { redraw: false, dropFront: 0, dropBack: 2, addFront: [8, 10], addBack: [18, 18] }],
    ['grown at both ends', [10, 20], [5, 25], { redraw: false, dropFront: 0, dropBack: 0, addFront: [5, 10], addBack: [20, 25] }],
    ['shrunk at both ends', [10, 20], [12, 15], { redraw: false, dropFront: 2, dropBack: 5, addFront: [12, 12], addBack: [15, 15] }],
    ['far away', [10, 20], [500, 510], { redraw: true, dropFront: 10, dropBack: 0, addFront: [500, 500], addBack: [500, 510] }],
    ['just past the end', [10, 20], [20, 30], { redraw: true, dropFront: 10, dropBack: 0, addFront: [20, 20], addBack: [20, 30] }],
    ['nothing drawn yet', [0, 0], [0, 12], { redraw: true, dropFront: 0, dropBack: 0, addFront: [0, 0], addBack: [0, 12] }],
    ['nothing left to draw', [10, 20], [20, 20], { redraw: true, dropFront: 10, dropBack: 0, addFront: [20, 20], addBack: [20, 20] }],
  ];
  for (const [name, [a, b], [c, d], want] of cases) assert.deepEqual(spanChange(a, b, c, d), want, name);
});

test('applied in turn, the changes always leave exactly the lines asked for', () => {
  let seed = 7;
  const rnd = (n) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
  let drawn = [];
  let a = 0;
  let b = 0;
  for (let step = 0; step < 2000; step++) {
    const c = rnd(3) ? Math.max(0, a + rnd(21) - 10) : rnd(5000);
    const d = c + rnd(40);
    const ch = spanChange(a, b, c, d);
    drawn = drawn.slice(ch.dropFront, drawn.length - ch.dropBack);
    const front = [];
    for (let s = ch.addFront[0]; s < ch.addFront[1]; s++) front.push(s);
    const back = [];
    for (let s = ch.addBack[0]; s < ch.addBack[1]; s++) back.push(s);
    drawn = [...front, ...drawn, ...back];
    assert.deepEqual(drawn, Array.from({ length: d - c }, (_, i) => c + i), `step ${step}: [${a}, ${b}) to [${c}, ${d})`);
    a = c;
    b = d;
  }
});

test('a log box is as tall as its lines until it scrolls', () => {
  assert.equal(logBoxHeight(0), 2 * LOG_PAD);
  assert.equal(logBoxHeight(3), 3 * LOG_LINE_H + 2 * LOG_PAD);
  assert.equal(logBoxHeight(LOG_MAX), LOG_VIEW_H);
  assert.equal(logEndTop(3), 0);
  assert.equal(logHeight(LOG_MAX), LOG_MAX * LOG_LINE_H + 2 * LOG_PAD);
});

test('a full log scrolled to its end draws a screenful and shows its last line at the bottom', () => {
  const n = LOG_MAX;
  const top = logEndTop(n);
  const r = logLines(top, n);
  assert.equal(r.last, n);
  assert.ok(r.last - r.first <= Math.ceil(LOG_VIEW_H / LOG_LINE_H) + LOG_OVERSCAN + 1, `${r.last - r.first} lines drawn`);
  // The last line's bottom, in the box, is the box's bottom less the padding.
  assert.equal(LOG_PAD + n * LOG_LINE_H - top, LOG_VIEW_H - LOG_PAD);
  assert.ok(logAtEnd(top, n));
  assert.ok(logAtEnd(top - LOG_LINE_H / 4, n), 'a fraction of a line off is still the end');
  assert.ok(!logAtEnd(top - LOG_LINE_H, n));
});

test('where a log is scrolled after lines come in and the oldest leave', () => {
  const full = LOG_MAX;
  const cases = [
    // top, follows the end, lines now, lines dropped from the front -> top
    ['following, still filling', 100, true, 500, 0, logEndTop(500)],
    ['following, full', logEndTop(full), true, full, 30, logEndTop(full)],
    ['scrolled up, still filling: stays', 100, false, 500, 0, 100],
    ['scrolled up, full: moves with its lines', 3200, false, full, 30, 3200 - 30 * LOG_LINE_H],
    ['scrolled up near the top: stops at the top', 40, false, full, 30, 0],
    ['scrolled past a log that got shorter', 9000, false, 100, 0, logEndTop(100)],
  ];
  for (const [name, top, follow, n, dropped, want] of cases) assert.equal(logTopAfter(top, follow, n, dropped), want, name);
});

test('a reader scrolled up keeps reading the same lines while a full log moves on', () => {
  // Line numbers count every line ever logged; index = number - oldest.
  let oldest = 5000;
  let top = 30000;
  const shown = () => oldest + logLines(top, LOG_MAX).first + LOG_OVERSCAN;
  const before = shown();
  for (let i = 0; i < 20; i++) {
    oldest += 7;
    top = logTopAfter(top, false, LOG_MAX, 7);
  }
  assert.equal(shown(), before);
});

test('which grown logs are drawn in a frame', () => {
  const cases = [
    ['none waiting', [], 1000, []],
    ['never drawn: at once', [[1, 0]], 1000, [1]],
    ['drawn just now: waits', [[1, 950]], 1000, []],
    ['drawn a tick ago: due', [[1, 900]], 1000, [1]],
    ['eight due: the two waiting longest', [[1, 500], [2, 100], [3, 700], [4, 300], [5, 200], [6, 800], [7, 600], [8, 400]], 1000, [2, 5]],
    ['the due ones only', [[1, 990], [2, 880], [3, 995]], 1000, [2]],
  ];
  // A tick of 100 ms, two a frame.
  for (const [name, waiting, now, want] of cases) assert.deepEqual(logsDue(new Map(waiting), now, 100, 2), want, name);
});
