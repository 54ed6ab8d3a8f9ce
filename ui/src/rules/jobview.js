// What the Jobs view and the status bar say about the jobs: sections, a card's texts and the
// status bar's two parts, as plain data the screens draw. No DOM here.

import { fmtSecs, plural } from '../format.js';
import { presetOf, val } from './settings.js';
import { pageText, etaFor, issueCount, FATAL_ISSUES, issueTitle } from './jobs.js';
import { needsAttention } from './model.js';
import { cutMiddle } from './text.js';

const stem = (name) => String(name || '').replace(/\.cbz$/i, '');

/** The four sections in their order, each only with jobs: [{key, title, jobs}]. */
export function jobSections(jobs) {
  const of = (state) => jobs.filter((j) => j.state === state);
  const newest = (a, b) => b.jid - a.jid;
  const s = [
    { key: 'running', title: 'Running', jobs: of('running').sort(newest) },
    { key: 'queued', title: 'Up next', jobs: of('queued').sort((a, b) => a.jid - b.jid) },
    { key: 'failed', title: 'Needs attention', jobs: of('failed').sort(newest) },
    { key: 'done', title: 'Finished', jobs: of('done').sort(newest) },
  ];
  return s.filter((x) => x.jobs.length);
}

/** The head's button: "pause", "resume" or null. */
export function queueButton(st) {
  const t = st.jobs.filter((j) => j.type === 'translate');
  if (st.queuePaused && t.some((j) => j.state === 'queued')) return 'resume';
  if (t.some((j) => j.state === 'running')) return 'pause';
  return null;
}

const secsPerPage = (cfg, j) => presetOf(cfg, j.preset).secsPerPage;

/** "Page 3 of 10 · Translating · about 2 min left" for a running translation. */
function runningFact(j, cfg, now) {
  const eta = etaFor(j, secsPerPage(cfg, j), now);
  let s = j.page ? `${pageText(j)} of ${j.pages || '?'} · ` : '';
  s += j.stageLabel || 'Starting';
  if (eta !== null && j.page) s += ` · about ${fmtSecs(eta)} left`;
  return s;
}

/** The bar: a fraction 0..1, or "busy" (indeterminate), or null for none. */
function translateBar(j) {
  if (j.state === 'done') return 1;
  if (j.state === 'queued') return null;
  if (!j.page || !j.pages) return j.state === 'running' ? 'busy' : null;
  return Math.max(0, Math.min(1, (j.page - 1) / j.pages));
}

/**
 * A job card as data: {kind, name, bar, facts: [{text, cls}], buttons: [{act, label, cls, tip}],
 * hasLog, issues: null | {kept: {stems, labels}, list: [{code, title, count, where, text, fatal}]}}.
 * `ctx` gives cfg, books (for a queued book's page count) and now.
 */
export function jobCard(j, ctx) {
  const { cfg, now } = ctx;
  const facts = [];
  const buttons = [];
  let name;
  let bar;
  if (j.type === 'download') {
    const ids = j.ids || [];
    name = `${ids.length} ${plural(ids.length, 'book')}: ${ids.slice(0, 6).join(', ')}${ids.length > 6 ? '…' : ''}`;
    bar = j.state === 'running' ? 'busy' : j.state === 'done' ? 1 : null;
    if (j.state === 'running') facts.push({ text: 'Downloading…' });
    else if (j.state === 'queued') facts.push({ text: 'Waiting for the current download' });
    else if (j.state === 'done') facts.push({ text: val(cfg, 'autoCbz', 'downloader') === false ? 'Saved to downloads/' : 'Saved to library/' });
    else facts.push({ text: j.error || 'Download failed. See the log.', cls: 'err' });
  } else {
    name = stem(j.file);
    bar = translateBar(j);
    const p = presetOf(cfg, j.preset);
    facts.push({ text: p.label });
    if (j.state === 'running') facts.push({ text: runningFact(j, cfg, now) });
    else if (j.state === 'queued') {
      const b = ctx.bookOf ? ctx.bookOf(j.file) : null;
      const pages = (b && b.pages) || 0;
      facts.push({ text: pages ? `${pages} pages · about ${fmtSecs(pages * p.secsPerPage)}` : 'Waiting' });
    } else if (j.state === 'done') {
      facts.push({
        text: j.skipped ? 'Already translated, skipped. Turn on Overwrite in Settings to redo it.'
          : `Finished in ${fmtSecs(((j.finished || 0) - (j.started || 0)) / 1000)}`,
      });
    } else facts.push({ text: j.error || 'Failed. See the log.', cls: 'err' });
    const kept = (j.kept || []).length;
    if (kept) facts.push({ text: `${kept} ${plural(kept, 'page')} not translated. Retry with another preset to fill them in.`, cls: 'warn' });
  }
  if (j.state === 'running') buttons.push({ act: 'stop', label: 'Stop', cls: 'danger' });
  if (j.state === 'queued') buttons.push({ act: 'remove', label: 'Remove' });
  if (j.type === 'translate') {
    if (j.state === 'failed') {
      if (j.stopped) buttons.push({ act: 'resume', label: 'Resume', tip: 'Carry on where it stopped, same preset' });
      else buttons.push({ act: 'retry', label: 'Retry…' });
    }
    buttons.push({ act: 'preview', label: 'Preview source', tip: 'Show the original pages in the preview panel' });
    if (j.state === 'done' && !j.skipped) buttons.push({ act: 'open', label: 'Open' });
  }
  if (j.state === 'done' || j.state === 'failed') buttons.push({ act: 'remove', label: '✕', tip: 'Remove from the list', aria: 'Remove from the list' });
  return { kind: j.type === 'download' ? 'Download' : 'Translate', name, bar, facts, buttons, hasLog: (j.log || []).length > 0, issues: issuesOf(j) };
}

/** A kept page's chip label: the stem's number, else the stem. */
export const keptLabel = (s) => (/^\d+$/.test(s) ? String(Number(s)) : s);

function issuesOf(j) {
  const kept = j.kept || [];
  const list = Object.entries(j.issues || {}).map(([code, i]) => ({
    code,
    title: issueTitle(code),
    count: i.count || 0,
    where: (i.where || []).length ? `while translating pages ${i.where.slice(0, 8).join(', ')}${i.where.length > 8 ? '…' : ''}` : '',
    text: i.text || '',
    fatal: FATAL_ISSUES.has(code),
  }));
  if (!kept.length && !list.length) return null;
  return { kept: kept.length ? kept.map((s) => ({ stem: s, label: keptLabel(s) })) : null, list };
}

// ---- the status bar ---------------------------------------------------------------------------

/** The left part: {text, jobs: bool, spinner: bool, bar: null | fraction}. */
export function statusLeft(st, libraryCount, now) {
  const run = st.jobs.filter((j) => j.type === 'translate' && j.state === 'running');
  const queued = st.jobs.filter((j) => j.type === 'translate' && j.state === 'queued').length;
  const tailOf = (issues) => (queued ? ` · ${queued} queued` : '') + (issues ? ` · ⚠ ${issues} ${plural(issues, 'issue')}` : '');
  if (!run.length) return { text: `${libraryCount} ${plural(libraryCount, 'book')}`, jobs: false, spinner: false, bar: null };
  if (run.length === 1) {
    const j = run[0];
    const eta = etaFor(j, secsPerPage(st.cfg, j), now);
    let text = `Translating “${cutMiddle(stem(j.file), 60)}” · `;
    if (j.page) text += `${pageText(j).toLowerCase()} of ${j.pages || '?'} · `;
    text += j.stageLabel || 'Starting';
    if (eta !== null && j.page) text += ` · about ${fmtSecs(eta)} left`;
    text += tailOf(issueCount(j));
    return { text, jobs: true, spinner: true, bar: j.page && j.pages ? Math.max(0, (j.page - 1) / j.pages) : null };
  }
  const total = run.reduce((n, j) => n + (j.pages || 0), 0);
  const done = run.reduce((n, j) => n + Math.max(0, (j.page || 0) - 1), 0);
  const etas = run.map((j) => etaFor(j, secsPerPage(st.cfg, j), now)).filter((e) => e !== null);
  let text = `Translating ${run.length} books · ${done} of ${total || '?'} pages`;
  if (etas.length) text += ` · about ${fmtSecs(Math.max(...etas))} left`;
  text += tailOf(run.reduce((n, j) => n + issueCount(j), 0));
  return { text, jobs: true, spinner: true, bar: total ? done / total : null };
}

/** The right part: {kind, text, jobs, spinner} or null; the update's place is left to its hook. */
export function statusRight(st) {
  const dl = st.jobs.find((j) => j.type === 'download' && j.state === 'running');
  if (dl) {
    const n = (dl.ids || []).length;
    return { kind: 'download', text: `Downloading ${n} ${plural(n, 'book')}`, jobs: true, spinner: true };
  }
  if (st.setupRunning) return { kind: 'setup', text: 'Installing components…', jobs: false, spinner: true };
  const failed = st.jobs.filter(needsAttention).length;
  if (failed) return { kind: 'failed', text: `${failed} ${plural(failed, 'job')} failed`, jobs: true, spinner: false };
  return null;
}
