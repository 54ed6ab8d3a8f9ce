// The update driver: checks, the download, the restart that waits for the queue.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeUpdates, updateStatusText, updateOffer, installFailedText, queueBusy, installBlocked, FIRST_CHECK_MS, CHECK_EVERY_MS, IDLE_CHECK_MS, PROGRESS_EVERY_MS } from '../../ui/src/rules/update.js';

function rig(over = {}) {
  const calls = [];
  const toasts = [];
  const st = { update: null, updateState: '', restartWhenIdle: false };
  const jobs = over.jobs || [];
  const updater = {
    check: async () => { calls.push('check'); return 'found' in over ? over.found : { version: '1.6.0', body: 'Faster.\nFixes.' }; },
    download: async (p) => { calls.push('download'); p({ received: 5, total: 10 }); if (over.downloadFails) throw over.downloadFails; return over.downloaded || { version: '1.6.0', body: 'Faster.\nFixes.' }; },
    install: async () => { calls.push('install'); if (over.installFails) throw over.installFails; },
  };
  const u = makeUpdates({
    st, updater, relaunch: async () => calls.push('relaunch'), busy: () => queueBusy(jobs),
    toast: (t) => toasts.push(t), autoOn: over.autoOn || (() => true), timers: over.timers,
  });
  return { u, st, calls, toasts, jobs };
}

test('a check that finds an update downloads it and is ready', async () => {
  const { u, st, calls } = rig();
  await u.checkForUpdate(false);
  assert.deepEqual(calls, ['check', 'download']);
  assert.equal(st.updateState, 'ready');
  assert.equal(updateStatusText(st), 'Version 1.6.0 is ready. Restart to update.\nFaster.\nFixes.');
});

test('check outcomes and their texts', async () => {
  const cases = [
    [{ found: null }, false, 'none', 'Kobarin is up to date.', []],
    [{ found: { version: '1.6.0', canInstall: false, reason: 'Kobarin is installed in a folder you cannot write to.' } }, false, 'blocked',
      'Kobarin is installed in a folder you cannot write to.', []],
    [{ found: { version: '1.6.0', canUpdate: false, reason: 'Kobarin is installed in a shared folder.' } }, true, 'blocked',
      'Kobarin is installed in a shared folder.', []],
    [{ found: { version: '1.6.0', canUpdate: true, reason: null } }, false, 'ready', 'Version 1.6.0 is ready. Restart to update.\nFaster.\nFixes.', []],
    [{ downloadFails: 'bad signature' }, false, 'error', "Couldn't reach the update server.", []],
    [{ downloadFails: 'bad signature' }, true, 'error', "Couldn't reach the update server.", ["Couldn't check for updates: bad signature"]],
  ];
  for (const [over, manual, state, text, toasts] of cases) {
    const r = rig(over);
    await r.u.checkForUpdate(manual);
    assert.equal(r.st.updateState, state, JSON.stringify(over));
    assert.equal(updateStatusText(r.st), text);
    assert.deepEqual(r.toasts, toasts);
    assert.equal(r.st.update === null, state !== 'ready');
  }
  const blocked = rig({ found: { version: '1.6.0', canInstall: false, reason: 'Shared install.' } });
  await blocked.u.checkForUpdate(true);
  assert.deepEqual(blocked.calls, ['check'], 'a copy that cannot update itself starts no download');
});

test('a manual check after a download repeats the ready message and asks no server', async () => {
  const { u, st, calls, toasts } = rig();
  await u.checkForUpdate(false);
  await u.checkForUpdate(true);
  await u.checkForUpdate(false);
  assert.deepEqual(calls, ['check', 'download']);
  assert.deepEqual(toasts, ['Version 1.6.0 is ready. Restart to update.']);
  assert.equal(st.updateState, 'ready');
});

test('a check while one runs does nothing', async () => {
  const { u, calls } = rig();
  const a = u.checkForUpdate(false);
  const b = u.checkForUpdate(true);
  await Promise.all([a, b]);
  assert.deepEqual(calls, ['check', 'download']);
});

test('the restart waits while a job is queued, a paused queue included', async () => {
  const jobs = [{ type: 'translate', state: 'queued' }];
  const { u, st, calls, toasts } = rig({ jobs });
  await u.restartToUpdate();
  assert.deepEqual(calls, [], 'no update yet: nothing');
  await u.checkForUpdate(false);
  await u.restartToUpdate();
  assert.equal(st.restartWhenIdle, true);
  assert.deepEqual(toasts, ['Kobarin will restart to update when the queue finishes.']);
  assert.ok(!calls.includes('install'));
  jobs[0].state = 'done';
  await u.restartToUpdate();
  assert.deepEqual(calls.slice(-2), ['install', 'relaunch']);
});

test('a failed install clears the pending restart', async () => {
  const { u, st, toasts } = rig({ installFails: 'disk full' });
  await u.checkForUpdate(false);
  st.restartWhenIdle = true;
  await u.restartToUpdate();
  assert.equal(st.restartWhenIdle, false);
  assert.deepEqual(toasts, ["Couldn't install the update: disk full"]);
});

test('the checks on their schedule, and the idle restart', async () => {
  const timers = { t: [], setTimeout(fn, ms) { this.t.push(['once', ms, fn]); }, setInterval(fn, ms) { this.t.push(['every', ms, fn]); } };
  let auto = false;
  const jobs = [{ type: 'translate', state: 'running' }];
  const { u, st, calls } = rig({ timers, jobs, autoOn: () => auto });
  u.startUpdateChecks();
  u.startUpdateChecks();
  assert.deepEqual(timers.t.map(([k, ms]) => [k, ms]), [['once', FIRST_CHECK_MS], ['every', CHECK_EVERY_MS], ['every', IDLE_CHECK_MS]]);
  assert.equal(FIRST_CHECK_MS, 5000);
  timers.t[0][2]();
  assert.deepEqual(calls, [], 'no automatic check while autoUpdate is off');
  auto = true;
  await timers.t[1][2]();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(st.updateState, 'ready');
  st.restartWhenIdle = true;
  await timers.t[2][2]();
  assert.ok(!calls.includes('install'), 'still busy');
  jobs[0].state = 'done';
  timers.t[2][2]();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(calls.slice(-2), ['install', 'relaunch']);
});

test('download progress is drawn when its text changes, at most every PROGRESS_EVERY_MS', async () => {
  // [ms since the download started, received of 1000] as the updater reports them.
  const reports = [[0, 0], [100, 4], [200, 9], [300, 12], [600, 13], [700, 13], [1150, 500], [1200, 999], [1300, 1000]];
  let clock = 0;
  const st = { update: null, updateState: '', restartWhenIdle: false };
  const drawn = [];
  const updater = {
    check: async () => ({ version: '1.6.0', body: '' }),
    download: async (p) => {
      for (const [t, received] of reports) {
        clock = t;
        p({ received, total: 1000 });
      }
      return { version: '1.6.0', body: '' };
    },
  };
  const draw = (progressOnly) => drawn.push([clock, progressOnly ? 'progress' : st.updateState, updateStatusText(st)]);
  await makeUpdates({ st, updater, relaunch: async () => {}, busy: () => false, draw, now: () => clock }).checkForUpdate(true);
  assert.equal(PROGRESS_EVERY_MS, 500);
  assert.deepEqual(drawn, [
    [0, 'checking', 'Checking…'],
    [0, 'downloading', 'Downloading version 1.6.0…'],
    [0, 'progress', 'Downloading version 1.6.0… 0%'],
    [600, 'progress', 'Downloading version 1.6.0… 1%'],
    [1150, 'progress', 'Downloading version 1.6.0… 50%'],
    [1300, 'ready', 'Version 1.6.0 is ready. Restart to update.'],
  ]);
});

test('busy and blocked answers', () => {
  assert.deepEqual([[], [{ state: 'done' }], [{ state: 'queued' }], [{ state: 'running' }], [{ state: 'failed' }]].map(queueBusy), [false, false, true, true, false]);
  assert.equal(installBlocked(null), '');
  assert.equal(installBlocked({ version: '2' }), '');
  assert.equal(installBlocked({ canInstall: false }), "This copy of Kobarin can't update itself.");
  assert.equal(updateStatusText({ updateState: 'downloading', updateOffer: '1.6.0', updateProgress: { received: 1, total: 4 } }), 'Downloading version 1.6.0… 25%');
  assert.equal(updateStatusText({ updateState: '' }), '');
  assert.equal(updateStatusText({ updateState: 'checking' }), 'Checking…');
});

test('the status bar offers the update by its version, its notes as the tooltip', () => {
  assert.equal(updateOffer({ update: null }), null);
  const st = { update: { version: '1.4.0', body: 'Faster scans.\nA new icon.' }, restartWhenIdle: false };
  assert.deepEqual(updateOffer(st), { lead: 'Kobarin 1.4.0 is ready · ', action: 'Restart to update', disabled: false, title: 'Faster scans.\nA new icon.' });
  st.restartWhenIdle = true;
  assert.deepEqual(updateOffer(st), { lead: 'Kobarin 1.4.0 is ready · ', action: 'Restarts when the queue finishes', disabled: true, title: 'Faster scans.\nA new icon.' });
});

test("a failed install's toast says its lead-in once", () => {
  const cases = [
    ["The update couldn't be installed: the archive couldn't be unpacked", "Couldn't install the update: the archive couldn't be unpacked"],
    ['disk full', "Couldn't install the update: disk full"],
    [new Error('A newer version is already installed (2.0.0).'), "Couldn't install the update: A newer version is already installed (2.0.0)."],
  ];
  for (const [e, text] of cases) assert.equal(installFailedText(e), text);
});
