// Tidy Names' rules: its group kinds, the new name of each work, which rows are pending, what
// "Keep as is" remembers, and its texts. No DOM here.

import { fmtNum, plural } from '../format.js';
import { collapse } from './review.js';
import { nameProblem } from './names.js';

/** Each kind: its label, whether it is a "look" kind (orange), its explanation. */
export const TIDY_KIND = {
  spelling: {
    label: 'Creator spelling',
    look: false,
    text: 'These works name the same creator in different ways. Choose one spelling; each work gets it, and every edition of a work follows.',
  },
  missing: {
    label: 'Worth a look',
    look: true,
    text: "Some works name only the circle; others add the artist in brackets. It's probably the same circle, but check before changing them.",
  },
  leftover: {
    label: 'Worth a look',
    look: true,
    text: "These names still carry tags from the gallery: an event, [Digital], or a translation group in {braces}. Some people keep them; remove them if you don't.",
  },
  spacing: {
    label: 'Small fixes',
    look: false,
    text: 'Extra spaces and lowercase language tags. The fixed names only change spacing and tag case.',
  },
};

export const TIDY_SECTIONS = [
  ['Creator names', ['spelling']],
  ['Worth a look', ['missing', 'leftover']],
  ['Small fixes', ['spacing']],
];

const hasForms = (g) => Array.isArray(g.forms) && g.forms.length > 0;

/** A work's new name in its group with the chosen spelling. */
export function newName(g, w, pick) {
  if (!hasForms(g)) return String(w.suggested || '');
  const name = String(w.name || '');
  const artist = String(w.artist || '');
  if (artist && name.startsWith(artist)) return pick + name.slice(artist.length);
  return name;
}

/** Sets the new name on every row that is neither done nor skipped, and clears its error. */
export function fillRows(g) {
  for (const r of g.rows) {
    if (r.state) continue;
    r.name = newName(g, r.w, g.pick);
    r.err = '';
  }
}

/** A group of the scan's answer, made ready for review. */
export function withRows(g) {
  const out = { ...g, pick: hasForms(g) ? g.forms[0].text : '', rows: (g.works || []).map((w) => ({ w, name: '', state: '', err: '' })), kept: false };
  fillRows(out);
  return out;
}

/** A row still to rename: neither done nor skipped, with a new name that changes something. */
export const pending = (r) => !r.state && String(r.name).trim() !== '' && String(r.name).trim() !== r.w.name;
export const pendingRows = (g) => g.rows.filter(pending);
export const groupDone = (g) => g.kept || !g.rows.some(pending);

/** What "Keep as is" remembers: a creator group whole, else each pending work by its key. */
export const keepKeys = (g) => (hasForms(g) ? [g.id] : pendingRows(g).map((r) => r.w.key));

/** Choosing a spelling: a form's text, or the "Other:" field's collapsed text; empty changes nothing. */
export function choose(g, text) {
  const t = collapse(text);
  if (!t) return false;
  g.pick = t;
  fillRows(g);
  return true;
}

export function skip(r) {
  if (!r.state) r.state = 'skip';
}

export function undoSkip(g, r) {
  if (r.state !== 'skip') return;
  r.state = '';
  fillRows(g);
}

/** A row's name, checked: {error} or {suggested} (the file name the work gets). */
export function checkRow(r) {
  const name = collapse(r.name);
  const bad = nameProblem(name);
  if (bad) return { error: bad };
  if (/[/:]/.test(name)) return { error: "Name can't contain / or :" };
  return { name, suggested: name + '.cbz' };
}

/** The list item's second line. */
export function itemSub(g) {
  const w = (g.works || []).length;
  if (hasForms(g) && g.forms.length > 1) return `${fmtNum(g.forms.length)} spellings · ${fmtNum(w)} ${plural(w, 'work')}`;
  return `${fmtNum(w)} ${plural(w, 'work')}`;
}

/** A spelling choice's note: "Suggested" on the first, its works and gallery titles. */
export function formNote(f, i) {
  let t = f.works ? `${fmtNum(f.works)} ${plural(f.works, 'work')}` : 'No works yet';
  if (f.galleries) t += ` · ${fmtNum(f.galleries)} gallery ${plural(f.galleries, 'title')}`;
  return { suggested: i === 0, text: t };
}

/** The bar above the table. */
export function barText(g) {
  if (g.kept) return "Kept as it is. It won't be shown again.";
  const n = pendingRows(g).length;
  if (n) return `${fmtNum(n)} ${plural(n, 'work')} to rename. Edit any name, or rename them one by one.`;
  return 'Nothing left to rename here.';
}

/**
 * The current name split for its highlight: [start, changed part, end]; the common beginning and
 * end of the two names stay plain, blanks in the changed part read "␣". Unchanged: [old, '', ''].
 */
export function changeMark(old, next) {
  const a = Array.from(String(old));
  const b = Array.from(String(next));
  if (a.join('') === b.join('')) return [a.join(''), '', ''];
  let p = 0;
  while (p < a.length && p < b.length && a[p] === b[p]) p++;
  let s = 0;
  while (s < a.length - p && s < b.length - p && a[a.length - 1 - s] === b[b.length - 1 - s]) s++;
  return [a.slice(0, p).join(''), a.slice(p, a.length - s).join('').replace(/ /g, '␣'), a.slice(a.length - s).join('')];
}

export const TIDY_TOAST = {
  one: 'Renamed, with its editions.',
  kept: "Kept as is. It won't be shown again.",
  batch: (ok, failed) =>
    failed ? `Renamed ${fmtNum(ok)}. ${fmtNum(failed)} couldn't be renamed; see the red notes.` : `Renamed ${fmtNum(ok)} ${plural(ok, 'work')}, with their editions.`,
};

/** The summary of a Tidy Names review. */
export function tidySummary(found) {
  if (!found.length)
    return { title: 'Your names look tidy', lines: ['Every creator is written one way, and no name has leftover tags or extra spaces.'] };
  const renamed = found.reduce((n, g) => n + g.rows.filter((r) => r.state === 'done').length, 0);
  const kept = found.filter((g) => g.kept).length;
  const left = found.filter((g) => !groupDone(g)).length;
  const lines = [];
  if (renamed) lines.push(`${fmtNum(renamed)} ${plural(renamed, 'work')} renamed, with their editions`);
  if (kept) lines.push(`${fmtNum(kept)} ${plural(kept, 'group')} kept as they are (won't be shown again)`);
  if (left) lines.push(`${fmtNum(left)} ${plural(left, 'group')} left for later`);
  if (!lines.length) lines.push('Nothing changed.');
  return { title: left ? 'Stopped for now' : 'All tidy', lines, open: left > 0 };
}
