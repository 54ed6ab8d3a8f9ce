// The job queue's rules: job records, the engine's progress records, time left, the end of a
// run, the stored job list, and the scheduler for translations and downloads. No DOM here: the
// queue is made with the page's state and the few things it needs from outside (`makeQueue`),
// so node --test drives the same code the window runs.

import { presetOf, val, aiKey } from './settings.js';
import { plural } from '../format.js';

export const LOG_MAX = 3000;
export const LOG_STORED = 200;
// The longest log entry kept, in UTF-16 units; the native side cuts program lines at 8 KiB too,
// but an entry can be made of outside text here (a page list) or come from an older job list.
export const LOG_ENTRY_MAX = 8192;
export const LOG_CUT_MARK = ' \u2026 [line cut]';
export const PROGRESS_PREFIX = '@@PROGRESS ';

export const STAGE_LABEL = {
  'file-start': 'Extracting pages',
  loading: 'Loading models',
  page: 'Starting page',
  detecting: 'Finding text',
  ocr: 'Reading text',
  translating: 'Translating',
  inpainting: 'Cleaning bubbles',
  rendering: 'Typesetting',
};

export const ISSUE_TITLE = {
  'empty-reply': 'Empty replies',
  'too-long': 'Reply cut off',
  refused: 'Refused pages',
  'rate-limit': 'Rate limited',
  timeout: 'Timeouts',
  network: 'Connection problems',
  auth: 'API key rejected',
  credits: 'Out of credits',
  model: 'Unknown model',
  install: 'Installation problem',
  other: 'Other errors',
};
export const FATAL_ISSUES = new Set(['auth', 'credits', 'model', 'install']);
export const issueTitle = (code) => (Object.prototype.hasOwnProperty.call(ISSUE_TITLE, code) ? ISSUE_TITLE[code] : String(code));

export const STOPPED_TEXT = 'Stopped. Retry to start this book again.';
export const INTERRUPTED_TEXT = 'Interrupted when the app closed. Paste the IDs again to retry.';
const FAILED_TEXT = 'Translation failed. See the log.';

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const text = (v) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
const stemOf = (name) => String(name || '').replace(/\.cbz$/i, '');

/** The text of a log entry within LOG_ENTRY_MAX, cut with a mark (never inside a surrogate pair). */
export function entryText(v) {
  const t = text(v);
  if (t.length <= LOG_ENTRY_MAX) return t;
  let at = LOG_ENTRY_MAX;
  const c = t.charCodeAt(at - 1);
  if (c >= 0xd800 && c <= 0xdbff) at--;
  return t.slice(0, at) + LOG_CUT_MARK;
}

// ---- records ----------------------------------------------------------------------------

/** A log entry's class for a line of the engine: error, warning, success or none. */
export function lineClass(line) {
  if (line.includes('✗') || line.includes('ERROR') || line.includes('Traceback')) return 'e';
  if (line.includes('⚠') || line.includes('WARNING')) return 'w';
  if (line.includes('✓')) return 'ok';
  return undefined;
}

/** A download line's class: errors only. */
export const downloadLineClass = (line) => (/error|failed/i.test(line) || line.includes('✗') ? 'e' : undefined);

/** Appends to a job's log, keeping the newest LOG_MAX entries. */
export function pushLog(job, t, k) {
  const e = { t: entryText(t) };
  if (k) e.k = k;
  // logSeq counts every entry ever pushed, so a drawn log can tell what it has not drawn yet.
  if (job.logSeq === undefined) job.logSeq = job.log.length;
  job.log.push(e);
  job.logSeq++;
  if (job.log.length > LOG_MAX) job.log.splice(0, job.log.length - LOG_MAX);
}

/** How many warnings a job's grouped issues hold. */
export const issueCount = (j) => Object.values((j && j.issues) || {}).reduce((n, i) => n + (i.count || 0), 0);

/** "Page ~7", "Pages 5–8" or "Page 5". */
export function pageText(j) {
  if (j.current) return `Page ~${j.current}`;
  if (j.pageTo > j.page) return `Pages ${j.page}–${j.pages ? Math.min(j.pageTo, j.pages) : j.pageTo}`;
  return `Page ${j.page}`;
}

/** Seconds left, or null while the page count is unknown. `secsPerPage` is the preset's rough rate. */
export function etaFor(j, secsPerPage, now) {
  if (!j.pages) return null;
  const done = Math.max(0, (j.page || 0) - 1);
  const doneRun = done - (j.base || 0);
  const rate = j.page1At && doneRun > 0 ? (now - j.page1At) / 1000 / doneRun : secsPerPage;
  return Math.max(0, j.pages - done) * rate;
}

/**
 * Reads one "@@PROGRESS " record into the job. Answers false for a line that holds no record
 * (it is dropped, not logged). `env` gives now(), presetLabel(id) and fatal(text).
 */
export function applyProgress(j, line, env) {
  let r;
  try {
    r = JSON.parse(line.slice(PROGRESS_PREFIX.length));
  } catch {
    return false;
  }
  if (!r || typeof r !== 'object' || Array.isArray(r)) return false;
  const stage = text(r.stage);
  if (stage === 'warning') {
    const page = num(r.page);
    const pageTo = num(r.pageTo);
    const where = pageTo > page ? `${page}–${pageTo}` : page ? String(page) : '?';
    const code = text(r.code) || 'other';
    if (!j.issues || typeof j.issues !== 'object') j.issues = {};
    // A map keyed by outside text: own properties only, so "__proto__" is just a code.
    if (!Object.prototype.hasOwnProperty.call(j.issues, code))
      Object.defineProperty(j.issues, code, { value: { text: text(r.text), count: 0, where: [] }, enumerable: true, writable: true, configurable: true });
    const issue = j.issues[code];
    issue.count++;
    if (!issue.where.includes(where)) issue.where.push(where);
    pushLog(j, `⚠ while translating pages ${where}: ${text(r.text)}`, 'w');
    if (text(r.message)) pushLog(j, '    ' + text(r.message), 'w');
    if (FATAL_ISSUES.has(code) && !j.fatalShown) {
      j.fatalShown = true;
      env.fatal(issue.text || text(r.text));
    }
    return true;
  }
  if (stage === 'kept-original') {
    j.kept = Array.isArray(r.pagesKept) ? r.pagesKept.map(text) : [];
    j.warnings = typeof r.count === 'number' ? num(r.count) : j.kept.length;
    pushLog(j, `⚠ ${j.warnings} ${plural(j.warnings, 'page')} not translated, original kept: ${j.kept.join(', ')}`, 'w');
    return true;
  }
  if (stage === 'file-done') {
    if (typeof r.ok === 'boolean') j.ok = r.ok;
    if (r.skipped === true) j.skipped = true;
    return true;
  }
  if (stage === 'resume') {
    j.total = num(r.pages);
    pushLog(j, `↻ Resuming: ${num(r.done)} of ${num(r.pages)} pages already translated`, 'ok');
    return true;
  }
  if (stage === 'fallback') {
    const n = num(r.pages);
    pushLog(j, `↻ Trying ${n} ${plural(n, 'page')} again with ${env.presetLabel(text(r.preset))}`, 'w');
    return true;
  }
  if (stage === 'pages') return true;

  // A progress step: the run counts only the pages it has left; the job shows the whole book.
  const page = num(r.page);
  const pageTo = num(r.pageTo);
  const pages = num(r.pages);
  const current = num(r.current);
  if (stage === 'loading' && pages) {
    if (!j.total) j.total = pages;
    j.base = Math.max(0, j.total - pages);
  }
  if (pages) j.pages = j.total || pages;
  const base = j.base || 0;
  if (page) j.page = page + base;
  j.pageTo = pageTo ? pageTo + base : 0;
  j.current = current ? current + base : 0;
  if (stage === 'page') {
    if (page === 1) j.page1At = env.now();
    pushLog(j, `  ${pageText(j).toLowerCase()} of ${j.pages || '?'}`);
  }
  let label = Object.prototype.hasOwnProperty.call(STAGE_LABEL, stage) ? STAGE_LABEL[stage] : stage;
  if (stage === 'translating' && typeof r.translated === 'number' && pageTo)
    label += ` · ${r.translated} of ${pageTo - page + 1} done`;
  j.stageLabel = label;
  return true;
}

/** Why a finished run failed: the first fatal issue, else the last error line, else a plain text. */
export function failureText(j) {
  for (const [code, issue] of Object.entries(j.issues || {})) if (FATAL_ISSUES.has(code) && issue.text) return issue.text;
  for (let i = j.log.length - 1; i >= 0; i--) {
    const e = j.log[i];
    if (e.k !== 'e') continue;
    return e.t.replace(/^(?:\[[^\]]*\]\s*)?\[ERROR\]\s*/, '').slice(0, 200);
  }
  return FAILED_TEXT;
}

/**
 * The end of a translation run, as the job records it: the verdict, the error, the log line.
 * Answers what the caller shows: {done, toast}.
 */
export function finishRun(j, exitOk, now) {
  if (j.pausing) {
    j.state = 'queued';
    delete j.pausing;
    j.stageLabel = '';
    pushLog(j, '⏸ Paused');
    return { paused: true };
  }
  const verdict = typeof j.ok === 'boolean' ? j.ok : !!exitOk;
  j.finished = now;
  const done = verdict && !j.stopped;
  j.state = done ? 'done' : 'failed';
  if (done) {
    delete j.error;
    pushLog(j, '✓ Done', 'ok');
  } else {
    j.error = j.stopped ? STOPPED_TEXT : failureText(j);
    pushLog(j, '✗ ' + j.error, 'e');
  }
  let toast = '';
  if (done && !j.skipped) {
    const name = stemOf(j.file);
    const n = (j.kept || []).length;
    toast = n ? `Translated “${name}”. ${n} ${plural(n, 'page')} kept in the original language.` : `Translated “${name}”.`;
  }
  return { done, toast };
}

// ---- books at once and the engine's options ----------------------------------------------

export const autoParallel = (memoryGb) => Math.max(1, Math.min(4, Math.floor((Number(memoryGb) || 0) / 7)));
export function parallelLimit(cfg, memoryGb) {
  const n = Number(val(cfg, 'parallelBooks', 'translator')) || 0;
  return n > 0 ? n : autoParallel(memoryGb);
}

const OPT_KEYS = ['batchSize', 'contextSize', 'attempts', 'maxTokens', 'reasoningEffort', 'quality', 'fontSizeOffset',
  'fontSizeMinimum', 'uppercase', 'textOutline', 'pageFormat', 'jpgQuality', 'glossary'];

/** The engine's options: one key per translator setting; a custom preset adds its models. */
export function translateOpts(cfg, preset) {
  const o = {};
  for (const k of OPT_KEYS) o[k] = val(cfg, k, 'translator');
  if (preset && preset.custom) {
    o.model = preset.model || '';
    o.fallbackModel = preset.fallback || '';
  }
  return o;
}

// ---- the stored job list ------------------------------------------------------------------

const KEEP_OUT = new Set(['logSeq']);

/** A job as the job list stores it: fields with a value, its last 200 log entries. */
export function storedJob(j) {
  const o = {};
  for (const [k, v] of Object.entries(j)) {
    if (v === undefined || v === null || KEEP_OUT.has(k)) continue;
    o[k] = k === 'log' ? v.slice(-LOG_STORED) : v;
  }
  return o;
}

export const storedText = (jobs) => JSON.stringify(jobs.map(storedJob));

const STATES = new Set(['queued', 'running', 'done', 'failed']);

// One stored record made sound, or null when nothing of it can be used.
function soundJob(x) {
  if (!x || typeof x !== 'object' || Array.isArray(x)) return null;
  if (!Number.isSafeInteger(x.jid) || x.jid < 1) return null;
  if (x.type !== 'download' && x.type !== 'translate') return null;
  const j = {};
  for (const [k, v] of Object.entries(x)) if (k !== '__proto__') j[k] = v;
  j.state = STATES.has(x.state) ? x.state : 'failed';
  j.log = (Array.isArray(x.log) ? x.log.slice(-LOG_MAX) : [])
    .map((e) => (typeof e === 'string' ? { t: entryText(e) } : e && typeof e === 'object' ? (e.k ? { t: entryText(e.t), k: text(e.k) } : { t: entryText(e.t) }) : null))
    .filter(Boolean);
  j.warnings = num(x.warnings);
  for (const k of ['page', 'pages', 'pageTo', 'current', 'total', 'base', 'page1At', 'started', 'finished'])
    if (k in j) j[k] = num(x[k]);
  for (const k of ['error', 'stageLabel']) if (k in j) j[k] = text(x[k]);
  if (j.type === 'download') {
    j.ids = Array.isArray(x.ids) ? x.ids.filter((s) => typeof s === 'string') : [];
  } else {
    if (typeof x.file !== 'string' || !x.file) return null;
    j.preset = text(x.preset);
    j.force = x.force === true;
    j.kept = Array.isArray(x.kept) ? x.kept.map(text) : [];
    const issues = {};
    if (x.issues && typeof x.issues === 'object' && !Array.isArray(x.issues))
      for (const [code, i] of Object.entries(x.issues))
        if (i && typeof i === 'object')
          Object.defineProperty(issues, code, {
            value: { text: text(i.text), count: num(i.count), where: Array.isArray(i.where) ? i.where.map(text) : [] },
            enumerable: true, writable: true, configurable: true,
          });
    j.issues = issues;
  }
  return j;
}

/**
 * The job list read back from its stored text at start: whatever can be read is kept.
 * Translations from last time wait in a paused queue; downloads from last time are failed.
 * Answers {jobs, jobSeq, paused}.
 */
export function loadStored(stored, cfg) {
  let list;
  try {
    list = stored ? JSON.parse(stored) : [];
  } catch {
    list = [];
  }
  if (!Array.isArray(list)) list = [];
  const jobs = [];
  const seen = new Set();
  let paused = false;
  const known = new Set(presetIds(cfg));
  for (const x of list) {
    const j = soundJob(x);
    if (!j || seen.has(j.jid)) continue;
    seen.add(j.jid);
    delete j.pausing;
    if (j.type === 'translate') {
      if (!known.has(j.preset)) j.preset = /^CN/i.test(j.preset) || /\[cn\]/i.test(j.file) ? 'CN-DEEPSEEK' : 'JP-DEEPSEEK';
      if (j.state === 'running' || j.state === 'queued') {
        j.state = 'queued';
        j.stageLabel = '';
        paused = true;
      }
    } else if (j.state === 'running' || j.state === 'queued') {
      j.state = 'failed';
      j.error = INTERRUPTED_TEXT;
    }
    jobs.push(j);
  }
  return { jobs, jobSeq: jobs.reduce((m, j) => Math.max(m, j.jid), 0), paused };
}

function presetIds(cfg) {
  const ids = ['JP', 'JP-DEEPSEEK', 'JP-QWEN', 'CN-DEEPSEEK', 'CN-QWEN'];
  for (const c of (cfg && cfg.customPresets) || []) if (c && typeof c.id === 'string') ids.push(c.id);
  return ids;
}

/** The notification when the translation queue has emptied, or null. */
export function queueEndNote(stats) {
  if (!stats.done && !stats.failed) return null;
  const title = stats.failed ? 'Translation queue finished with errors' : 'Translation queue finished';
  const body = `${stats.done} ${plural(stats.done, 'book')} translated${stats.failed ? `, ${stats.failed} failed` : ''}.`;
  return { title, body };
}

// ---- the queue ----------------------------------------------------------------------------

/**
 * The queue over the page state `st` (jobs, jobSeq, queuePaused, memoryGb, cfg, books,
 * queueStats). `io` holds what the queue needs from outside:
 *   invoke(cmd, args) -> Promise     toast(text)        now() -> ms
 *   tick()        cheap redraw       render()           full redraw (and the save)
 *   logChanged(job)                  a line was added to a job's log
 *   refreshLibrary() -> Promise      setupKnown()/downloaderMissing()
 */
export function makeQueue(st, io) {
  const now = () => io.now();
  const ws = () => st.cfg.workspacePath;
  const running = (type) => st.jobs.filter((j) => j.type === type && j.state === 'running');
  const byId = (jid) => st.jobs.find((j) => j.jid === jid);
  if (!st.queueStats) st.queueStats = { done: 0, failed: 0 };

  function addJob(fields) {
    const job = { jid: ++st.jobSeq, state: 'queued', log: [], warnings: 0, ...fields };
    st.jobs.push(job);
    return job;
  }

  async function startTranslateJob(j) {
    Object.assign(j, { state: 'running', started: now(), stageLabel: 'Starting', page: 0, pages: 0, pageTo: 0, current: 0,
      total: 0, base: 0, page1At: 0, issues: {}, kept: [], warnings: 0, fatalShown: false });
    delete j.ok;
    delete j.skipped;
    delete j.error;
    const p = presetOf(st.cfg, j.preset);
    pushLog(j, `▶ ${j.file} · ${p.label}`);
    io.tick();
    try {
      await io.invoke('start_translation', {
        workspace: ws(),
        files: [j.file],
        force: !!j.force || !!val(st.cfg, 'overwriteTranslations', 'translator'),
        verbose: !!val(st.cfg, 'verboseLogs', 'translator'),
        preset: p.custom ? `${p.lang}-DEEPSEEK` : p.id,
        apiKey: aiKey(st.cfg),
        endpoint: st.cfg.aiEndpoint || '',
        opts: translateOpts(st.cfg, p),
        keepAwake: val(st.cfg, 'keepAwake', 'general') !== false,
        job: j.jid,
      });
    } catch (e) {
      j.state = 'failed';
      delete j.pausing;
      j.error = text(e);
      j.finished = now();
      pushLog(j, j.error, 'e');
      io.render();
      return;
    }
    // Stop or Pause pressed while the start was on its way: the process exists only now.
    if (j.state === 'running' && (j.stopped || j.pausing)) io.invoke('stop_translation', { job: j.jid }).catch(() => {});
  }

  async function runNextTranslate() {
    if (st.queuePaused) return;
    for (;;) {
      if (st.queuePaused) return;
      if (running('translate').length >= parallelLimit(st.cfg, st.memoryGb)) return;
      const next = st.jobs.find((j) => j.type === 'translate' && j.state === 'queued');
      if (!next) return;
      await startTranslateJob(next);
    }
  }

  function onTranslateLog(p) {
    const j = p && byId(p.job);
    if (!j || j.state !== 'running' || j.type !== 'translate') return;
    const line = text(p.line);
    if (line.startsWith(PROGRESS_PREFIX)) {
      const read = applyProgress(j, line, {
        now,
        presetLabel: (id) => presetOf(st.cfg, id).label,
        fatal: (t) => io.toast(t),
      });
      if (read) io.progress(j);
      return;
    }
    pushLog(j, line, lineClass(line));
    io.logChanged(j);
  }

  async function onTranslateDone(p) {
    const j = p && byId(p.job);
    if (j && j.state === 'running' && j.type === 'translate') {
      const end = finishRun(j, p.ok === true, now());
      if (end.toast) io.toast(end.toast);
      if (!end.paused) {
        if (end.done) st.queueStats.done++;
        else if (!j.stopped) st.queueStats.failed++;
      }
      io.render();
      await io.refreshLibrary();
      if (end.done && !j.skipped) {
        const src = st.books.find((b) => !b.out && b.file === j.file);
        if (src && src.translated && (src.tags || []).length) {
          try {
            await io.invoke('copy_tags', { workspace: ws(), from: j.file, to: 'translated/' + src.translated });
            await io.refreshLibrary();
          } catch {
            // the translation just stays without tags
          }
        }
      }
    } else {
      await io.refreshLibrary();
    }
    await runNextTranslate();
    maybeNotify();
  }

  function maybeNotify() {
    if (st.jobs.some((j) => j.type === 'translate' && (j.state === 'running' || j.state === 'queued'))) return null;
    const note = queueEndNote(st.queueStats);
    if (!note) return null;
    st.queueStats.done = 0;
    st.queueStats.failed = 0;
    if (val(st.cfg, 'notifyWhenDone', 'general') !== false) io.invoke('notify', note).catch(() => {});
    return note;
  }

  function pauseQueue() {
    st.queuePaused = true;
    for (const j of running('translate')) {
      j.pausing = true;
      io.invoke('stop_translation', { job: j.jid }).catch(() => {});
    }
    io.render();
  }

  function resumeQueue() {
    st.queuePaused = false;
    io.render();
    return runNextTranslate();
  }

  /** Stop, Resume and Remove of a job card; the screen handles Retry, Preview and Open. */
  function jobAction(jid, act) {
    const j = byId(jid);
    if (!j) return;
    if (act === 'remove') {
      if (j.state === 'running') return;
      st.jobs = st.jobs.filter((x) => x !== j);
      io.render();
    } else if (act === 'stop') {
      if (j.state !== 'running') return;
      j.stopped = true;
      if (j.type === 'download') io.invoke('stop_download', {}).catch(() => {});
      else io.invoke('stop_translation', { job: j.jid }).catch(() => {});
      io.render();
    } else if (act === 'resume') {
      if (j.state !== 'failed' || !j.stopped) return;
      j.state = 'queued';
      j.stopped = false;
      j.error = '';
      resumeQueue();
    }
  }

  // ---- downloads: one at a time ----

  function runNextDownload() {
    if (running('download').length) return;
    const j = st.jobs.find((x) => x.type === 'download' && x.state === 'queued');
    if (!j) return;
    j.state = 'running';
    j.started = now();
    pushLog(j, `⬇ ${(j.ids || []).join(' ')}`);
    io.tick();
    const cfg = st.cfg;
    return io
      .invoke('start_download', {
        workspace: ws(),
        ids: j.ids,
        threads: val(cfg, 'downloadThreads', 'downloader'),
        delay: val(cfg, 'downloadDelay', 'downloader'),
        autoCbz: val(cfg, 'autoCbz', 'downloader') !== false,
        retry: val(cfg, 'downloadRetry', 'downloader'),
        exitOnFail: val(cfg, 'skipIncomplete', 'downloader') !== false,
        timeout: val(cfg, 'downloadTimeout', 'downloader'),
        proxy: val(cfg, 'proxy', 'downloader'),
        nameFormat: val(cfg, 'nameFormat', 'downloader'),
        keepAwake: val(cfg, 'keepAwake', 'general') !== false,
      })
      .then(
        () => {
          if (j.stopped) io.invoke('stop_download', {}).catch(() => {});
        },
        (e) => {
          j.state = 'failed';
          j.error = text(e);
          j.finished = now();
          pushLog(j, j.error, 'e');
          io.render();
          return runNextDownload();
        },
      );
  }

  /** Queues a download of `ids`; answers the toast's text, or the refusal's. */
  function queueDownload(ids) {
    if (io.setupKnown() && io.downloaderMissing()) return { queued: false, toast: 'Install components first (banner above the list).' };
    const busy = running('download').length > 0;
    addJob({ type: 'download', ids: ids.slice() });
    const n = ids.length;
    return { queued: true, toast: `Downloading ${n} ${plural(n, 'book')}${busy ? ' after the current download' : ''}.` };
  }

  function onDownloadLog(line) {
    const j = running('download')[0];
    if (!j) return;
    const t = text(line);
    pushLog(j, t, downloadLineClass(t));
    io.logChanged(j);
    io.downloadProgress();
  }

  async function onDownloadDone(ok) {
    const j = running('download')[0];
    if (j) {
      j.finished = now();
      const done = ok === true && !j.stopped;
      j.state = done ? 'done' : 'failed';
      if (done) pushLog(j, '✓ Download finished', 'ok');
      else {
        j.error = j.stopped ? 'Stopped.' : 'Download ended with errors';
        pushLog(j, '✗ ' + j.error, 'e');
      }
      const n = (j.ids || []).length;
      io.toast(done ? `Downloaded ${n} ${plural(n, 'book')}.` : 'Download ended with errors. See Jobs.');
    }
    io.render();
    await io.refreshLibrary();
    runNextDownload();
  }

  return {
    addJob, startTranslateJob, runNextTranslate, onTranslateLog, onTranslateDone, maybeNotify, pauseQueue, resumeQueue,
    jobAction, runNextDownload, queueDownload, onDownloadLog, onDownloadDone,
  };
}
