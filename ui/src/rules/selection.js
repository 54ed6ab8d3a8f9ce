// What a selection of books allows: the actions offered, the preset suggested, the cover badges. No DOM here.

import { presetOf } from './settings.js';
import { indexOf, latestJobs, needsAttention, statusOf } from './model.js';

export function defaultPresetFor(b, cfg) {
  if (b && b.lang === 'CN') return (cfg && cfg.cnPreset) || 'CN-DEEPSEEK';
  return (cfg && cfg.translatorPreset) || 'JP-DEEPSEEK';
}

const langOfBook = (b) => b.lang || 'JP';

/** The preset to suggest instead after a failure with `id`. */
export function retryPreset(cfg, id) {
  const lang = presetOf(cfg, id).lang;
  if (lang === 'CN') return id === 'CN-DEEPSEEK' ? 'CN-QWEN' : 'CN-DEEPSEEK';
  return id === 'JP-DEEPSEEK' ? 'JP' : 'JP-DEEPSEEK';
}

/** The selected books of state `st`, in selection order; keys no longer in the library drop out. */
export function selectedBooks(st) {
  const ix = indexOf(st.books);
  return Array.from(st.selected, (k) => ix.byKey.get(k)).filter(Boolean);
}

/** Whether every one of the rows is selected (and there is one). */
export const allSelected = (rows, selected) => rows.length > 0 && selected.size >= rows.length && rows.every((b) => selected.has(b.file));

export function selectionActions(sel, st) {
  const jobOf = latestJobs(st.jobs);
  const books = st.books || [];
  const statuses = sel.map((b) => statusOf(b, jobOf, books));
  const queueable = sel.filter((b, i) => !['queued', 'translating', 'english', 'output'].includes(statuses[i]));
  const renamable = sel.filter((b, i) => !['queued', 'translating', 'output'].includes(statuses[i]));
  const unqueue = statuses.filter((s) => s === 'queued').length;
  const dismissable = sel.filter((b, i) => statuses[i] === 'failed' && needsAttention(jobOf(b))).length;
  const langs = new Set(sel.map(langOfBook));
  let preset = langs.size === 1 ? defaultPresetFor({ lang: [...langs][0] }, st.cfg) : defaultPresetFor({ lang: 'JP' }, st.cfg);
  const failedWith = sel.some((b, i) => statuses[i] === 'failed' && jobOf(b) && jobOf(b).preset === preset);
  if (failedWith) preset = retryPreset(st.cfg, preset);
  const qs = queueable.map((b) => statuses[sel.indexOf(b)]);
  let verb = 'Translate';
  if (qs.length && qs.every((s) => s === 'failed')) verb = 'Retry';
  else if (qs.length && qs.every((s) => s === 'done')) verb = 'Translate again';
  return { queueable, renamable, unqueue, dismissable, preset, verb, statuses };
}

/** The cover badge of a book: only what moves or needs the user. */
export function coverBadge(b, status, job, cfg) {
  if (status === 'failed' && needsAttention(job)) {
    const tip = job.page && job.pages ? `Failed at page ${job.page} of ${job.pages}, see Jobs` : 'Failed, see Jobs';
    return { kind: 'failed', p: 0, tip };
  }
  if (status === 'queued') return { kind: 'queued', p: 0, tip: `Queued · ${presetOf(cfg, job && job.preset).label}` };
  if (status === 'translating') {
    const known = job && job.pages > 0;
    const tip = (known && job.page ? `Page ${job.page} of ${job.pages} · ` : '') + (job.stageLabel || 'Starting') + ` · ${presetOf(cfg, job.preset).label}`;
    return { kind: known ? 'run' : 'run starting', p: known ? Math.min(1, (job.page || 0) / job.pages) : 0, tip };
  }
  return null;
}
