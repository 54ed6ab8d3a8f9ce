// The bounded set of keys seen last.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RecentSet } from '../../ui/src/rules/recent.js';

test('a recent set keeps the keys added last, up to its bound', () => {
  const cases = [
    // bound, keys added in turn -> the keys it holds
    ['under the bound', 3, ['a', 'b'], ['a', 'b']],
    ['the oldest goes first', 3, ['a', 'b', 'c', 'd', 'e'], ['c', 'd', 'e']],
    ['a key added again is the newest and stays', 3, ['a', 'b', 'c', 'a', 'd'], ['c', 'a', 'd']],
    ['a key added twice in a row is held once', 2, ['a', 'a', 'a', 'b'], ['a', 'b']],
    ['a bound below one holds the last key', 0, ['a', 'b'], ['b']],
  ];
  for (const [name, most, added, held] of cases) {
    const s = new RecentSet(most);
    for (const k of added) s.add(k);
    assert.equal(s.size, held.length, name);
    assert.deepEqual([...s.keys], held, name);
    for (const k of new Set(added)) assert.equal(s.has(k), held.includes(k), `${name}: ${k}`);
  }
});

test('a recent set stays at its bound through many more keys', () => {
  const s = new RecentSet(100);
  for (let i = 0; i < 50000; i++) s.add('cover ' + i);
  assert.equal(s.size, 100);
  assert.ok(s.has('cover 49999') && s.has('cover 49900') && !s.has('cover 49899'));
});
