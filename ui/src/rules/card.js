// The floating card's book row: its status pill and whether its book may be renamed or trashed
// now. No DOM here.

import { indexOf, latestJobs, statusOf } from './model.js';
import { presetOf } from './settings.js';

const untranslated = (j) => (j && j.state === 'done' && j.kept && j.kept.length ? j.kept : null);

/**
 * The pill of a book's status: {cls, text, tip, spin}, or null when nothing is shown
 * ("ready", "english", and a translation whose source's job left no page behind).
 */
export function statusPill(b, st) {
  const jobOf = latestJobs(st.jobs);
  const s = statusOf(b, jobOf, st.books);
  const j = jobOf(b);
  const warn = (kept) => ({ cls: 'warn', text: `⚠ ${kept.length} untranslated`, tip: 'Pages kept in the original language: ' + kept.join(', '), spin: false });
  switch (s) {
    case 'new':
      return { cls: 'new', text: 'New', tip: '', spin: false };
    case 'queued':
      return { cls: 'queued', text: 'Queued', tip: presetOf(st.cfg, j && j.preset).label, spin: false };
    case 'translating': {
      const known = j.page && j.pages;
      const issues = (j.issues || []).length;
      const tip = (known ? `Page ${j.page} of ${j.pages} · ` : '') + (j.stageLabel || 'Starting') + ` · ${presetOf(st.cfg, j.preset).label}` +
        (issues ? ` · ${issues} ${issues === 1 ? 'issue' : 'issues'}, see Jobs` : '');
      return { cls: 'run', text: known ? `${j.page}/${j.pages}` : 'Starting', tip, spin: true };
    }
    case 'failed':
      return { cls: 'failed', text: j && j.stopped ? 'Stopped' : 'Failed', tip: j && j.page && j.pages ? `At page ${j.page} of ${j.pages}` : '', spin: false };
    case 'done': {
      const kept = untranslated(j);
      return kept ? warn(kept) : { cls: 'done', text: '✓ Translated', tip: '', spin: false };
    }
    case 'output': {
      const src = b.source && indexOf(st.books).byKey.get(b.source);
      const kept = src ? untranslated(jobOf(src)) : null;
      return kept ? warn(kept) : null;
    }
    default:
      return null;
  }
}

/** Whether the book (for a translation: its source) is queued or being translated. */
export function busyBook(b, st) {
  const jobOf = latestJobs(st.jobs);
  const key = b.out ? b.source : b.file;
  if (!key) return false;
  const src = indexOf(st.books).byKey.get(key);
  const j = src ? jobOf(src) : null;
  return !!j && (j.state === 'queued' || j.state === 'running');
}
