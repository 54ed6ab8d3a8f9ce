import { test } from 'node:test';
import assert from 'node:assert/strict';
import { esc, fmtSecs, fmtAgo } from '../../ui/src/format.js';

test('esc', () => {
  assert.equal(esc('<img src="x" onerror=\'a\'>&'), '&lt;img src=&quot;x&quot; onerror=&#39;a&#39;&gt;&amp;');
  assert.equal(esc(null), '');
  assert.equal(esc(undefined), '');
  assert.equal(esc(0), '0');
});

test('fmtSecs boundaries', () => {
  const cases = [
    [-5, '0 s'], [0, '0 s'], [59.4, '59 s'], [59.6, '1 min'], [89, '1 min'], [150, '3 min'], [3599, '60 min'],
    [3600, '1 h 0 min'], [3700, '1 h 2 min'], [7199, '2 h 0 min'], [NaN, '0 s'],
  ];
  for (const [s, want] of cases) assert.equal(fmtSecs(s), want, String(s));
});

test('fmtAgo', () => {
  const now = 1_000_000_000;
  const cases = [
    [0, ''], [undefined, ''], [now - 20, 'Just now'], [now - 60, '1 min ago'], [now - 59 * 60, '59 min ago'],
    [now - 90 * 60, '2 h ago'], [now - 23 * 3600, '23 h ago'], [now - 30 * 3600, 'Yesterday'],
    [now - 5 * 86400, '5 days ago'], [now - 29 * 86400, '29 days ago'],
  ];
  for (const [t, want] of cases) assert.equal(fmtAgo(t, now), want, String(t));
  assert.equal(fmtAgo(now - 40 * 86400, now), new Date((now - 40 * 86400) * 1000).toLocaleDateString());
});
