// The job queue: progress records, time left, the end of a run, the stored list and the
// scheduler, driven through the same queue the window runs, with the native side faked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  applyProgress, pageText, etaFor, finishRun, failureText, autoParallel, parallelLimit, translateOpts, storedText,
  loadStored, queueEndNote, lineClass, makeQueue, pushLog, LOG_MAX, LOG_ENTRY_MAX, LOG_CUT_MARK, STOPPED_TEXT, INTERRUPTED_TEXT,
} from '../../ui/src/rules/jobs.js';
import { presetOf } from '../../ui/src/rules/settings.js';

const P = (o) => '@@PROGRESS ' + JSON.stringify(o);
const fresh = (extra = {}) => ({
  jid: 1, type: 'translate', state: 'running', log: [], warnings: 0, file: 'Book [JP].cbz', preset: 'JP-DEEPSEEK',
  stageLabel: 'Starting', page: 0, pages: 0, pageTo: 0, current: 0, total: 0, base: 0, page1At: 0, issues: {}, kept: [],
  fatalShown: false, ...extra,
});
function env(extra = {}) {
  const fatal = [];
  return { fatal: (t) => fatal.push(t), fatalTexts: fatal, now: () => 5000, presetLabel: (id) => `label of ${id}`, ...extra };
}
const feed = (j, records, e = env()) => {
  for (const r of records) applyProgress(j, typeof r === 'string' ? r : P(r), e);
  return e;
};

test('each progress stage of the engine', () => {
  const cases = [
    ['file-start', [{ stage: 'file-start', file: 'a.cbz' }], { stageLabel: 'Extracting pages' }, []],
    ['loading', [{ stage: 'loading', pages: 40 }], { stageLabel: 'Loading models', total: 40, base: 0, pages: 40 }, []],
    ['page 1 marks the run start', [{ stage: 'loading', pages: 20 }, { stage: 'page', page: 1, pages: 20 }],
      { stageLabel: 'Starting page', page: 1, page1At: 5000 }, [['  page 1 of 20', undefined]]],
    ['page without a count', [{ stage: 'page', page: 3 }], { page: 3, page1At: 0 }, [['  page 3 of ?', undefined]]],
    ['detecting', [{ stage: 'detecting', page: 2, pages: 9 }], { stageLabel: 'Finding text', page: 2, pages: 9 }, []],
    ['ocr', [{ stage: 'ocr', page: 2 }], { stageLabel: 'Reading text' }, []],
    ['inpainting', [{ stage: 'inpainting', page: 2 }], { stageLabel: 'Cleaning bubbles' }, []],
    ['rendering', [{ stage: 'rendering', page: 2 }], { stageLabel: 'Typesetting' }, []],
    ['an unknown stage shows its name', [{ stage: 'warming-up' }], { stageLabel: 'warming-up' }, []],
    ['a batch with pages back', [{ stage: 'translating', page: 5, pageTo: 8, pages: 10, translated: 2 }],
      { stageLabel: 'Translating · 2 of 4 done', page: 5, pageTo: 8 }, []],
    ['none back yet counts too', [{ stage: 'translating', page: 5, pageTo: 8, translated: 0 }],
      { stageLabel: 'Translating · 0 of 4 done' }, []],
    ['no batch, no count', [{ stage: 'translating', page: 5, translated: 1 }], { stageLabel: 'Translating', pageTo: 0 }, []],
    ['estimated page in a batch', [{ stage: 'translating', page: 5, pageTo: 8, current: 6 }], { current: 6 }, []],
    ['pages is ignored', [{ stage: 'pages', pages: 99 }], { pages: 0, stageLabel: 'Starting' }, []],
    ['file-done', [{ stage: 'file-done', ok: false, skipped: true }], { ok: false, skipped: true }, []],
    ['resume', [{ stage: 'resume', pages: 40, done: 10 }], { total: 40 },
      [['↻ Resuming: 10 of 40 pages already translated', 'ok']]],
    ['fallback', [{ stage: 'fallback', pages: 1, preset: 'JP-QWEN' }], {},
      [['↻ Trying 1 page again with label of JP-QWEN', 'w']]],
    ['kept-original', [{ stage: 'kept-original', pagesKept: ['003', 'p7'], count: 2 }], { kept: ['003', 'p7'], warnings: 2 },
      [['⚠ 2 pages not translated, original kept: 003, p7', 'w']]],
    ['kept-original without a list', [{ stage: 'kept-original', count: 0 }], { kept: [], warnings: 0 },
      [['⚠ 0 pages not translated, original kept: ', 'w']]],
  ];
  for (const [name, records, want, logs] of cases) {
    const j = fresh();
    feed(j, records);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(j[k], v, `${name}: ${k}`);
    assert.deepEqual(j.log.map((e) => [e.t, e.k]), logs, `${name}: log`);
  }
});

test('a record that cannot be read is dropped without a log line', () => {
  for (const line of ['@@PROGRESS {"stage":', '@@PROGRESS ', '@@PROGRESS [1,2]', '@@PROGRESS null', '@@PROGRESS "x"']) {
    const j = fresh();
    assert.equal(applyProgress(j, line, env()), false, line);
    assert.deepEqual(j.log, [], line);
    assert.equal(j.stageLabel, 'Starting', line);
  }
});

test('warnings group into issues; a fatal one is toasted once per run', () => {
  const j = fresh();
  const e = feed(j, [
    { stage: 'warning', code: 'timeout', text: 'The model took too long', message: 'read timeout', page: 1, pageTo: 4 },
    { stage: 'warning', code: 'timeout', text: 'later text', page: 1, pageTo: 4 },
    { stage: 'warning', code: 'timeout', text: 'x', page: 9 },
    { stage: 'warning', code: 'auth', text: 'Key rejected', message: '401' },
    { stage: 'warning', code: 'auth', text: 'Key rejected' },
    { stage: 'warning', code: '__proto__', text: 'odd' },
  ]);
  assert.deepEqual(j.issues.timeout, { text: 'The model took too long', count: 3, where: ['1–4', '9'] });
  assert.deepEqual(j.issues.auth, { text: 'Key rejected', count: 2, where: ['?'] });
  assert.equal(Object.keys(j.issues).length, 3);
  assert.equal(j.issues.__proto__.text, 'odd');
  assert.deepEqual(e.fatalTexts, ['Key rejected']);
  assert.deepEqual(j.log.slice(0, 3).map((l) => [l.t, l.k]), [
    ['⚠ while translating pages 1–4: The model took too long', 'w'],
    ['    read timeout', 'w'],
    ['⚠ while translating pages 1–4: later text', 'w'],
  ]);
});

test('a run resumed after 10 of 40 pages shows pages 11 to 40 and estimates from its own pages', () => {
  const j = fresh();
  feed(j, [
    { stage: 'resume', pages: 40, done: 10 },
    { stage: 'loading', pages: 30 },
    { stage: 'page', page: 1, pages: 30 },
  ], env({ now: () => 1000 }));
  assert.equal(j.base, 10);
  assert.equal(j.pages, 40);
  assert.equal(j.page, 11);
  assert.equal(pageText(j), 'Page 11');
  assert.equal(j.log.at(-1).t, '  page 11 of 40');
  // Page 1 of the run (11 of the book) started at 1 s; three pages later, 61 s: 20 s a page.
  feed(j, [{ stage: 'page', page: 4, pages: 30 }]);
  assert.equal(j.page, 14);
  assert.equal(etaFor(j, 55, 61000), (40 - 13) * 20);
  feed(j, [{ stage: 'translating', page: 27, pageTo: 30, pages: 30, translated: 1 }]);
  assert.equal(pageText(j), 'Pages 37–40');
  assert.equal(j.stageLabel, 'Translating · 1 of 4 done');
});

test('pageText', () => {
  const cases = [
    [{ page: 3, pageTo: 0, pages: 10, current: 0 }, 'Page 3'],
    [{ page: 5, pageTo: 8, pages: 10, current: 0 }, 'Pages 5–8'],
    [{ page: 9, pageTo: 12, pages: 10, current: 0 }, 'Pages 9–10'],
    [{ page: 9, pageTo: 12, pages: 0, current: 0 }, 'Pages 9–12'],
    [{ page: 5, pageTo: 8, pages: 10, current: 7 }, 'Page ~7'],
    [{ page: 5, pageTo: 5, pages: 10, current: 0 }, 'Page 5'],
  ];
  for (const [j, want] of cases) assert.equal(pageText(j), want, JSON.stringify(j));
});

test('etaFor with and without measured pages', () => {
  const cases = [
    ['page count unknown', { pages: 0, page: 3, base: 0, page1At: 1 }, 55, 0, null],
    ['before the first page: the preset rate', { pages: 10, page: 0, base: 0, page1At: 0 }, 55, 0, 550],
    ['on page 1: nothing measured yet', { pages: 10, page: 1, base: 0, page1At: 1000 }, 19, 9000, 190],
    ['measured: 30 s a page', { pages: 10, page: 3, base: 0, page1At: 1000, }, 55, 61000, 8 * 30],
    ['resumed: only this run counts', { pages: 40, page: 12, base: 10, page1At: 0 }, 70, 0, 29 * 70],
    ['resumed and measured', { pages: 40, page: 13, base: 10, page1At: 0 }, 70, 0, 28 * 70],
  ];
  for (const [name, j, rate, now, want] of cases) assert.equal(etaFor(j, rate, now), want, name);
  const m = { pages: 40, page: 13, base: 10, page1At: 1000 };
  assert.equal(etaFor(m, 70, 41000), 28 * 20, 'resumed, two pages of this run in 40 s');
});

test('autoParallel follows the memory; the setting wins when set', () => {
  for (const [gb, want] of [[7, 1], [6, 1], [0, 1], [13, 1], [14, 2], [16, 2], [21, 3], [28, 4], [64, 4]])
    assert.equal(autoParallel(gb), want, `${gb} GB`);
  assert.equal(parallelLimit({ parallelBooks: 0 }, 16), 2);
  assert.equal(parallelLimit({}, 28), 4);
  assert.equal(parallelLimit({ parallelBooks: 6 }, 7), 6);
});

test('translateOpts: every translator setting or its default; a custom preset adds its models', () => {
  const cfg = { batchSize: 4, uppercase: true, glossary: null, customPresets: [{ id: 'custom-1', lang: 'CN', label: 'Mine', model: 'm/x', fallback: '' }] };
  const o = translateOpts(cfg, presetOf(cfg, 'JP'));
  assert.deepEqual(o, {
    batchSize: 4, contextSize: 2, attempts: 1, maxTokens: 65536, reasoningEffort: 'default', quality: 'balanced',
    fontSizeOffset: -3, fontSizeMinimum: 16, uppercase: true, textOutline: true, pageFormat: 'png', jpgQuality: 90, glossary: '',
  });
  const c = translateOpts(cfg, presetOf(cfg, 'custom-1'));
  assert.equal(c.model, 'm/x');
  assert.equal(c.fallbackModel, '');
});

test('line classes', () => {
  const cases = [['✗ bad', 'e'], ['[ERROR] x', 'e'], ['Traceback (most recent call last):', 'e'], ['⚠ hm', 'w'],
    ['WARNING: x', 'w'], ['✓ fine', 'ok'], ['plain', undefined], ['error in lower case', undefined]];
  for (const [l, k] of cases) assert.equal(lineClass(l), k, l);
});

test('the end of a run: verdict and error', () => {
  const log = (...entries) => entries.map(([t, k]) => (k ? { t, k } : { t }));
  const cases = [
    ['engine ok, exit ok', {}, true, 'done', undefined],
    ['the engine verdict wins over the exit status', { ok: false }, true, 'failed', 'Translation failed. See the log.'],
    ['engine ok despite a failed exit', { ok: true }, false, 'done', undefined],
    ['stopped', { stopped: true }, false, 'failed', STOPPED_TEXT],
    ['stopped although the engine said ok', { stopped: true, ok: true }, true, 'failed', STOPPED_TEXT],
    ['a fatal issue names the failure', { issues: { timeout: { text: 'slow', count: 1, where: [] }, credits: { text: 'Out of credits on OpenRouter', count: 1, where: [] } },
      log: log(['[ERROR] something', 'e']) }, false, 'failed', 'Out of credits on OpenRouter'],
    ['the last error line, its prefix removed', { log: log(['[ERROR] first', 'e'], ['[12:00:01] [ERROR]   Model exploded', 'e'], ['after', undefined]) },
      false, 'failed', 'Model exploded'],
    ['an error line without the prefix', { log: log(['✗ Traceback here', 'e']) }, false, 'failed', '✗ Traceback here'],
    ['a long error line is cut to 200', { log: log(['[ERROR] ' + 'x'.repeat(300), 'e']) }, false, 'failed', 'x'.repeat(200)],
  ];
  for (const [name, extra, exitOk, state, error] of cases) {
    const j = fresh(extra);
    finishRun(j, exitOk, 77);
    assert.equal(j.state, state, name);
    assert.equal(j.error, error, name);
    assert.equal(j.finished, 77, name);
    assert.equal(j.log.at(-1).t, state === 'done' ? '✓ Done' : '✗ ' + error, name);
  }
  assert.equal(failureText(fresh({ log: [] })), 'Translation failed. See the log.');
});

test('the toast of a finished translation', () => {
  const cases = [
    [{}, 'Translated “Book [JP]”.'],
    [{ kept: ['3'] }, 'Translated “Book [JP]”. 1 page kept in the original language.'],
    [{ kept: ['3', '4'] }, 'Translated “Book [JP]”. 2 pages kept in the original language.'],
    [{ skipped: true }, ''],
  ];
  for (const [extra, want] of cases) assert.equal(finishRun(fresh(extra), true, 0).toast, want);
  const p = fresh({ pausing: true, stageLabel: 'Translating' });
  assert.deepEqual(finishRun(p, false, 0), { paused: true });
  assert.equal(p.state, 'queued');
  assert.equal(p.pausing, undefined);
  assert.equal(p.stageLabel, '');
  assert.equal(p.log.at(-1).t, '⏸ Paused');
});

test('queue-end notification texts', () => {
  const cases = [
    [{ done: 0, failed: 0 }, null],
    [{ done: 1, failed: 0 }, { title: 'Translation queue finished', body: '1 book translated.' }],
    [{ done: 3, failed: 1 }, { title: 'Translation queue finished with errors', body: '3 books translated, 1 failed.' }],
    [{ done: 0, failed: 2 }, { title: 'Translation queue finished with errors', body: '0 books translated, 2 failed.' }],
  ];
  for (const [stats, want] of cases) assert.deepEqual(queueEndNote(stats), want, JSON.stringify(stats));
});

test('the log keeps 3000 entries in memory and 200 in the stored list', () => {
  const j = fresh({ ok: null, stopped: undefined });
  for (let i = 0; i < LOG_MAX + 5; i++) pushLog(j, `line ${i}`);
  assert.equal(j.log.length, LOG_MAX);
  assert.equal(j.log[0].t, 'line 5');
  const stored = JSON.parse(storedText([j]))[0];
  assert.equal(stored.log.length, 200);
  assert.equal(stored.log[199].t, `line ${LOG_MAX + 4}`);
  assert.ok(!('ok' in stored) && !('stopped' in stored) && !('logSeq' in stored), 'fields without a value are left out');
});

test('the stored list read back at start', () => {
  const cfg = { customPresets: [{ id: 'custom-2', lang: 'JP', label: 'Own', model: 'x', fallback: '' }] };
  const stored = JSON.stringify([
    { jid: 3, type: 'translate', state: 'running', file: 'A [JP].cbz', preset: 'JP-QWEN', log: [{ t: 'x' }], stageLabel: 'Translating', page: 4 },
    { jid: 4, type: 'translate', state: 'queued', file: 'B [cn].cbz', preset: 'custom-9', log: [] },
    { jid: 5, type: 'translate', state: 'done', file: 'C.cbz', preset: 'CN-OLD', log: ['old plain text line'] },
    { jid: 6, type: 'translate', state: 'failed', file: 'D.cbz', preset: 'custom-2', log: [], error: 'bad' },
    { jid: 7, type: 'download', state: 'running', ids: ['1', 2, '3'], log: [] },
    { jid: 8, type: 'download', state: 'done', ids: ['9'], log: [] },
    { jid: 8, type: 'download', state: 'queued', ids: ['duplicate id'], log: [] },
    { jid: 'x', type: 'translate', file: 'E.cbz' },
    { jid: 10, type: 'translate', state: 'queued' },
    { jid: 11, type: 'rename', state: 'queued' },
    null, 'text', [1],
    { jid: 12, type: 'translate', state: 'weird', file: 'F.cbz', preset: 'JP', log: 'not a list', issues: [1], kept: 'no' },
  ]);
  const { jobs, jobSeq, paused } = loadStored(stored, cfg);
  assert.deepEqual(jobs.map((j) => j.jid), [3, 4, 5, 6, 7, 8, 12]);
  assert.equal(jobSeq, 12);
  assert.equal(paused, true);
  const by = Object.fromEntries(jobs.map((j) => [j.jid, j]));
  assert.deepEqual([by[3].state, by[3].stageLabel, by[3].preset], ['queued', '', 'JP-QWEN']);
  assert.deepEqual([by[4].state, by[4].preset], ['queued', 'CN-DEEPSEEK'], 'a deleted preset and a [cn] name');
  assert.equal(by[5].preset, 'CN-DEEPSEEK', 'an old CN id');
  assert.deepEqual(by[5].log, [{ t: 'old plain text line' }]);
  assert.equal(by[6].preset, 'custom-2');
  assert.deepEqual([by[7].state, by[7].error, by[7].ids], ['failed', INTERRUPTED_TEXT, ['1', '3']]);
  assert.equal(by[8].state, 'done');
  assert.deepEqual([by[12].state, by[12].log, by[12].issues, by[12].kept], ['failed', [], {}, []]);

  const empties = ['', 'not json', '{"jid":1}', '[', '12', JSON.stringify([{ jid: 1, type: 'download', state: 'done', ids: [] }]).slice(0, -3)];
  for (const s of empties) assert.deepEqual(loadStored(s, {}), { jobs: [], jobSeq: 0, paused: false }, s);
  const none = loadStored(JSON.stringify([{ jid: 2, type: 'translate', state: 'done', file: 'x.cbz', preset: 'JP' }]), {});
  assert.equal(none.paused, false, 'nothing waiting: the queue is not paused');
});

// ---- the queue with the native side faked ----

function harness({ memoryGb = 16, cfg = {}, failStart = new Set() } = {}) {
  const calls = [];
  const toasts = [];
  const starts = new Map();
  let renders = 0;
  const st = { cfg: { workspacePath: '/ws', ...cfg }, jobs: [], jobSeq: 0, queuePaused: false, memoryGb, books: [] };
  const io = {
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'start_translation') {
        if (failStart.has(args.files[0])) return Promise.reject('Failed to start translation: no such file');
        return new Promise((res) => starts.set(args.job, res));
      }
      if (cmd === 'start_download') return new Promise((res) => starts.set('dl', res));
      return Promise.resolve(null);
    },
    toast: (t) => toasts.push(t),
    now: () => 1000,
    tick: () => {},
    render: () => renders++,
    progress: () => {},
    logChanged: () => {},
    downloadProgress: () => {},
    refreshLibrary: async () => {},
    setupKnown: () => true,
    downloaderMissing: () => false,
  };
  const q = makeQueue(st, io);
  const answer = async (jid) => {
    starts.get(jid)();
    starts.delete(jid);
    await new Promise((r) => setTimeout(r, 0));
  };
  const later = () => new Promise((r) => setTimeout(r, 0));
  return { st, q, calls, toasts, starts, answer, later, renders: () => renders };
}
const translate = (h, ...files) => files.map((file) => h.q.addJob({ type: 'translate', file, preset: 'JP-DEEPSEEK', force: false }));
const states = (h) => h.st.jobs.map((j) => `${j.file || j.ids}:${j.state}`);

test('16 GB runs two books at once; the third waits; overlapping schedulers never start a job twice', async () => {
  const h = harness();
  translate(h, 'a.cbz', 'b.cbz', 'c.cbz');
  h.q.runNextTranslate();
  h.q.runNextTranslate();
  h.q.runNextTranslate();
  await h.later();
  assert.deepEqual(states(h), ['a.cbz:running', 'b.cbz:running', 'c.cbz:queued'], 'marked running before the start answers');
  await h.answer(1);
  await h.answer(2);
  assert.deepEqual(states(h), ['a.cbz:running', 'b.cbz:running', 'c.cbz:queued']);
  const started = h.calls.filter(([c]) => c === 'start_translation').map(([, a]) => a.job);
  assert.deepEqual(started, [1, 2]);
  const a = h.calls.find(([c]) => c === 'start_translation')[1];
  assert.deepEqual(Object.keys(a), ['workspace', 'files', 'force', 'verbose', 'preset', 'apiKey', 'endpoint', 'opts', 'keepAwake', 'job']);
  assert.deepEqual([a.workspace, a.files, a.force, a.preset, a.keepAwake], ['/ws', ['a.cbz'], false, 'JP-DEEPSEEK', true]);
  // The end of one lets the third start.
  h.q.onTranslateDone({ job: 1, ok: true });
  await h.later();
  assert.deepEqual(states(h), ['a.cbz:done', 'b.cbz:running', 'c.cbz:running']);
});

test('a custom preset runs the built-in configuration of its language', async () => {
  const h = harness({ cfg: { customPresets: [{ id: 'custom-1', lang: 'CN', label: 'Mine', model: 'm', fallback: 'f' }] } });
  h.q.addJob({ type: 'translate', file: 'x.cbz', preset: 'custom-1', force: true });
  h.q.runNextTranslate();
  const a = h.calls.find(([c]) => c === 'start_translation')[1];
  assert.deepEqual([a.preset, a.force, a.opts.model, a.opts.fallbackModel], ['CN-DEEPSEEK', true, 'm', 'f']);
});

test('pausing returns the running books to the front in their order; Resume starts them first', async () => {
  const h = harness();
  translate(h, 'a.cbz', 'b.cbz', 'c.cbz');
  h.q.runNextTranslate();
  await h.answer(1);
  await h.answer(2);
  h.q.pauseQueue();
  assert.deepEqual(h.calls.filter(([c]) => c === 'stop_translation').map(([, a]) => a.job), [1, 2]);
  // The engines end (b first): both go back to the queue, nothing new starts while paused.
  await h.q.onTranslateDone({ job: 2, ok: false });
  await h.q.onTranslateDone({ job: 1, ok: false });
  assert.deepEqual(states(h), ['a.cbz:queued', 'b.cbz:queued', 'c.cbz:queued']);
  assert.equal(h.st.jobs[0].log.at(-1).t, '⏸ Paused');
  assert.equal(h.calls.filter(([c]) => c === 'start_translation').length, 2);
  assert.deepEqual(h.st.queueStats, { done: 0, failed: 0 }, 'a pause is no failure');
  h.q.resumeQueue();
  await h.answer(1);
  await h.answer(2);
  assert.deepEqual(states(h), ['a.cbz:running', 'b.cbz:running', 'c.cbz:queued']);
  assert.deepEqual(h.calls.filter(([c]) => c === 'start_translation').map(([, a]) => a.job), [1, 2, 1, 2]);
});

test('Stop and Pause pressed before the start answered still reach the engine', async () => {
  const h = harness({ memoryGb: 14 });
  translate(h, 'a.cbz', 'b.cbz');
  h.q.runNextTranslate();
  h.q.jobAction(1, 'stop');
  const before = h.calls.filter(([c]) => c === 'stop_translation').length;
  await h.answer(1);
  assert.equal(h.calls.filter(([c]) => c === 'stop_translation').length, before + 1, 'stopped again once the engine exists');
  await h.q.onTranslateDone({ job: 1, ok: false });
  const a = h.st.jobs[0];
  assert.deepEqual([a.state, a.error], ['failed', STOPPED_TEXT]);
  assert.equal(h.st.jobs[1].state, 'running');
  h.q.pauseQueue();
  await h.answer(2);
  assert.equal(h.calls.filter(([c, x]) => c === 'stop_translation' && x.job === 2).length, 2);
  await h.q.onTranslateDone({ job: 2, ok: false });
  assert.equal(h.st.jobs[1].state, 'queued');
  // Resume of the stopped job: queued again, the queue unpaused, started first.
  h.q.jobAction(1, 'resume');
  await h.later();
  assert.deepEqual(states(h), ['a.cbz:running', 'b.cbz:queued']);
  assert.deepEqual([h.st.queuePaused, a.stopped, a.error], [false, false, undefined]);
});

test('a failed start fails the job and the next one starts', async () => {
  const h = harness({ failStart: new Set(['a.cbz']) });
  translate(h, 'a.cbz', 'b.cbz', 'c.cbz');
  h.q.runNextTranslate();
  await h.later();
  assert.deepEqual(states(h), ['a.cbz:failed', 'b.cbz:running', 'c.cbz:queued']);
  assert.equal(h.st.jobs[0].error, 'Failed to start translation: no such file');
  assert.deepEqual(h.st.jobs[0].log.at(-1), { t: 'Failed to start translation: no such file', k: 'e' });
});

test('events of jobs that do not run change nothing; lines and ends of running jobs do', async () => {
  const h = harness({ memoryGb: 7 });
  translate(h, 'a.cbz', 'b.cbz');
  h.q.runNextTranslate();
  await h.answer(1);
  h.q.onTranslateLog({ job: 2, line: 'for a queued job' });
  h.q.onTranslateLog({ job: 99, line: 'for nobody' });
  assert.deepEqual(h.st.jobs[1].log, []);
  h.q.onTranslateLog({ job: 1, line: P({ stage: 'loading', pages: 12 }) });
  h.q.onTranslateLog({ job: 1, line: '[stderr] ' + P({ stage: 'loading', pages: 99 }) });
  h.q.onTranslateLog({ job: 1, line: '[stderr] Traceback (most recent call last):' });
  const a = h.st.jobs[0];
  assert.equal(a.pages, 12, 'progress comes from standard output only');
  assert.deepEqual(a.log.slice(-2), [{ t: '[stderr] ' + P({ stage: 'loading', pages: 99 }) }, { t: '[stderr] Traceback (most recent call last):', k: 'e' }]);
  await h.q.onTranslateDone({ job: 2, ok: true });
  assert.equal(h.st.jobs[1].state, 'queued');
});

test('the queue-end notification counts done and failed, not stopped, then starts again at 0', async () => {
  const h = harness({ memoryGb: 28 });
  translate(h, 'a.cbz', 'b.cbz', 'c.cbz', 'd.cbz', 'e.cbz');
  h.q.runNextTranslate();
  for (const jid of [1, 2, 3, 4]) await h.answer(jid);
  h.q.jobAction(5, 'remove');
  h.q.jobAction(4, 'stop');
  await h.q.onTranslateDone({ job: 4, ok: false });
  await h.q.onTranslateDone({ job: 1, ok: true });
  await h.q.onTranslateDone({ job: 2, ok: false });
  assert.equal(h.calls.filter(([c]) => c === 'notify').length, 0, 'not while one still runs');
  await h.q.onTranslateDone({ job: 3, ok: true });
  const notes = h.calls.filter(([c]) => c === 'notify').map(([, a]) => a);
  assert.deepEqual(notes, [{ title: 'Translation queue finished with errors', body: '2 books translated, 1 failed.' }]);
  assert.deepEqual(h.st.queueStats, { done: 0, failed: 0 });
  assert.deepEqual(h.toasts, ['Translated “a”.', 'Translated “c”.']);
  const off = harness({ cfg: { notifyWhenDone: false } });
  translate(off, 'a.cbz');
  off.q.runNextTranslate();
  await off.answer(1);
  await off.q.onTranslateDone({ job: 1, ok: true });
  assert.equal(off.calls.filter(([c]) => c === 'notify').length, 0, 'the setting turns it off');
});

test('a finished translation gets the colour tags of its source', async () => {
  const h = harness();
  translate(h, 'a.cbz');
  h.st.books = [{ file: 'a.cbz', out: false, translated: 'a [EN (AI)].cbz', tags: [6] }];
  h.q.runNextTranslate();
  await h.answer(1);
  await h.q.onTranslateDone({ job: 1, ok: true });
  assert.deepEqual(h.calls.find(([c]) => c === 'copy_tags')[1], { workspace: '/ws', from: 'a.cbz', to: 'translated/a [EN (AI)].cbz' });
});

test('downloads run one at a time, in the order queued', async () => {
  const h = harness();
  const first = h.q.queueDownload(['1', '2']);
  h.q.runNextDownload();
  const second = h.q.queueDownload(['3']);
  h.q.runNextDownload();
  assert.deepEqual([first.toast, second.toast], ['Downloading 2 books.', 'Downloading 1 book after the current download.']);
  assert.deepEqual(states(h), ['1,2:running', '3:queued']);
  const args = h.calls.find(([c]) => c === 'start_download')[1];
  assert.deepEqual(args, { workspace: '/ws', ids: ['1', '2'], threads: 3, delay: 3, autoCbz: true, retry: 3, exitOnFail: true,
    timeout: 30, proxy: '', nameFormat: '[%i][%a][%t]', keepAwake: true });
  h.q.onDownloadLog('downloading 1');
  h.q.onDownloadLog('[stderr] Download FAILED for 2');
  assert.deepEqual(h.st.jobs[0].log.slice(1), [{ t: 'downloading 1' }, { t: '[stderr] Download FAILED for 2', k: 'e' }]);
  h.starts.get('dl')();
  await h.q.onDownloadDone(true);
  assert.deepEqual(states(h), ['1,2:done', '3:running']);
  assert.equal(h.toasts.at(-1), 'Downloaded 2 books.');
  h.q.jobAction(2, 'stop');
  await h.q.onDownloadDone(false);
  assert.deepEqual([h.st.jobs[1].state, h.st.jobs[1].error, h.st.jobs[1].log.at(-1).t], ['failed', 'Stopped.', '✗ Stopped.']);
  assert.equal(h.toasts.at(-1), 'Download ended with errors. See Jobs.');
  const refused = harness();
  refused.q = makeQueue(refused.st, { ...{ setupKnown: () => true, downloaderMissing: () => true } });
  assert.deepEqual(refused.q.queueDownload(['1']), { queued: false, toast: 'Install components first (banner above the list).' });
  assert.equal(refused.st.jobs.length, 0);
});

test('a log entry is cut with a mark, also one read back from an older job list', () => {
  const long = 'x'.repeat(LOG_ENTRY_MAX - 1) + '😀' + 'y'.repeat(1 << 20);
  const cut = 'x'.repeat(LOG_ENTRY_MAX - 1) + LOG_CUT_MARK;
  const cases = [
    ['short', 'short'],
    ['x'.repeat(LOG_ENTRY_MAX), 'x'.repeat(LOG_ENTRY_MAX)],
    ['x'.repeat(LOG_ENTRY_MAX + 1), 'x'.repeat(LOG_ENTRY_MAX) + LOG_CUT_MARK],
    [long, cut],
  ];
  for (const [line, want] of cases) {
    const j = { log: [] };
    pushLog(j, line);
    assert.equal(j.log[0].t, want, line.slice(0, 20));
  }
  const stored = JSON.stringify([{ jid: 1, type: 'download', state: 'done', ids: ['1'], log: [long, { t: long, k: 'e' }] }]);
  const { jobs } = loadStored(stored, {});
  assert.deepEqual(jobs[0].log, [{ t: cut }, { t: cut, k: 'e' }]);
  assert.ok(storedText(jobs).length < 3 * LOG_ENTRY_MAX);
});
