// Saving the job list against a native side that fails as a full disk does, then recovers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeJobSaver } from '../../ui/src/rules/job_save.js';

const tick = () => new Promise((r) => setImmediate(r));

function rig({ failFirst = 0 } = {}) {
  const written = [];
  const errors = [];
  const timers = [];
  let fails = failFirst;
  let recovered = 0;
  const saver = makeJobSaver({
    save: async (data, ws) => {
      if (fails > 0) {
        fails--;
        throw 'No space left on device (os error 28)';
      }
      written.push(ws === 'w' ? data : `${ws}:${data}`);
    },
    onError: (e) => errors.push(String(e)),
    onRecovered: () => recovered++,
    setTimer: (fn) => (timers.push(fn), timers.length),
    clearTimer: () => {},
  });
  const fire = async () => {
    const due = timers.splice(0);
    for (const fn of due) fn();
    await tick();
  };
  return { saver, written, errors, timers, fire, recovered: () => recovered };
}

test('a failed save is said once, kept pending and tried again with the newest list', async () => {
  const r = rig({ failFirst: 2 });
  r.saver.loaded('[]', 'w');
  r.saver.save('[a]', 'w');
  await tick();
  assert.deepEqual(r.errors, ['No space left on device (os error 28)']);
  assert.equal(r.saver.pending, true);
  assert.equal(r.saver.failing, true);
  r.saver.save('[a,b]', 'w'); // while failing: waits for the retry, says nothing more
  await tick();
  await r.fire(); // fails again, quietly
  assert.equal(r.errors.length, 1);
  assert.deepEqual(r.written, []);
  await r.fire(); // space is back
  assert.deepEqual(r.written, ['[a,b]']);
  assert.equal(r.saver.pending, false);
  assert.equal(r.recovered(), 1);
  // The list that was saved is not saved again; a new one is.
  r.saver.save('[a,b]', 'w');
  await tick();
  assert.deepEqual(r.written, ['[a,b]']);
});

test('saves in order, one at a time, the newest last', async () => {
  const cases = [
    { lists: ['[1]'], written: ['[1]'] },
    { lists: ['[1]', '[2]', '[3]'], written: ['[1]', '[3]'] },
    { lists: ['[]'], written: [] }, // what was loaded is not written back
  ];
  for (const c of cases) {
    const r = rig();
    r.saver.loaded('[]', 'w');
    for (const l of c.lists) r.saver.save(l, 'w');
    for (let i = 0; i < 4; i++) await tick();
    assert.deepEqual(r.written, c.written, JSON.stringify(c.lists));
    assert.equal(r.saver.pending, false);
    assert.deepEqual(r.errors, []);
  }
});

test('a list waiting for its retry is never written into the next workspace', async () => {
  const r = rig({ failFirst: 1 });
  r.saver.loaded('[]', 'w');
  r.saver.save('[a]', 'w');
  await tick();
  assert.equal(r.errors.length, 1);
  r.saver.loaded('[x]', 'other'); // switched: the other workspace's list was loaded
  await r.fire();
  assert.deepEqual(r.written, []);
  r.saver.save('[x,y]', 'other');
  await tick();
  assert.deepEqual(r.written, ['other:[x,y]']);
});
