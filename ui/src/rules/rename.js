// The Rename with AI sheet's rules: its rows, how suggestions fill them, the checks of the
// names, the clash with a book already in the library, and the sheet's texts. No DOM here.

import { plural, fmtNum } from '../format.js';
import { nameProblem, visibleName } from './names.js';
import { val } from './settings.js';

/** A file name without its final ".cbz", in any letter case. */
export const stemOf = (file) => String(file).replace(/\.cbz$/i, '');

const cbzKey = (name) => (name.trim() + '.cbz').toLowerCase();

/** The rows of a sheet just opened for these book keys. */
export const newRows = (files) => files.map((file) => ({ file, name: '', on: true, check: false, options: [], gone: false }));

/**
 * The rows once suggestions came: each row's name from the answer row of the same book (its
 * own stem when the model gave none), ticked only when that changes the name.
 */
export function withSuggestions(rows, answer) {
  const byOriginal = new Map();
  for (const a of Array.isArray(answer) ? answer : []) if (a && typeof a.original === 'string') byOriginal.set(a.original, a);
  return rows.map((r) => {
    const a = byOriginal.get(r.file);
    const suggested = a && typeof a.suggested === 'string' ? a.suggested : '';
    const name = suggested ? visibleName(stemOf(suggested)) : stemOf(r.file);
    const check = !!(a && a.check);
    const alts = check && Array.isArray(a.alts) ? a.alts.filter((x) => typeof x === 'string').map((x) => visibleName(stemOf(x))) : [];
    const votes = a && Number.isInteger(a.asked) ? { asked: a.asked, answered: Number.isInteger(a.answered) ? a.answered : 0 } : {};
    return { ...r, name, on: name !== stemOf(r.file), check, options: check ? [name, ...alts] : [], ...votes };
  });
}

/**
 * The library's names for the checks, made once per library list (the checks run at every
 * keystroke): every book's lower-cased key, and the first library book (not a translation) of each.
 */
export function nameIndex(books) {
  const taken = new Set();
  const lib = new Map();
  for (const b of books) {
    const k = String(b.file).toLowerCase();
    taken.add(k);
    if (!b.out && !lib.has(k)) lib.set(k, b);
  }
  return { taken, lib };
}

/** The sheet's own books, lower-cased, which never count as taken. */
export const sheetKeys = (rows) => new Set(rows.map((r) => r.file.toLowerCase()));

/**
 * Each row's problem, in the order the checks run ('' for none). `books` is the library list
 * (or its `nameIndex`); only library books outside the sheet count as taken names (a
 * translation's key starts with its folder, so no plain name can equal it).
 */
export function problems(rows, books, index = nameIndex(books), inSheet = sheetKeys(rows)) {
  const count = new Map();
  for (const r of rows) if (r.on && !r.gone) count.set(cbzKey(r.name), (count.get(cbzKey(r.name)) || 0) + 1);
  return rows.map((r) => {
    if (!r.on || r.gone) return '';
    const name = r.name.trim();
    if (!name) return "Name can't be empty.";
    const bad = nameProblem(name);
    if (bad) return bad;
    if (/[/:]/.test(name)) return "Name can't contain / or :";
    const k = cbzKey(name);
    if (index.taken.has(k) && !inSheet.has(k)) return 'Another book already has this name.';
    if (count.get(k) > 1) return 'Two books would get the same name.';
    return '';
  });
}

/** The library book a ticked row's name would land on: not an AI translation, not in the sheet. */
export function clashOf(row, rows, books, index = nameIndex(books), inSheet = sheetKeys(rows)) {
  if (!row.on || row.gone || !row.name.trim()) return null;
  const k = cbzKey(row.name);
  return inSheet.has(k) ? null : index.lib.get(k) || null;
}

/** Why the two books of a clash look alike, or don't. */
export function clashReason(mine, theirs) {
  if (mine.gallery && mine.gallery === theirs.gallery) return 'The same gallery, downloaded twice.';
  if (mine.pages === theirs.pages) return 'Same number of pages: probably the same book.';
  return 'The page counts differ: this may be another edition. Change the name to keep both.';
}

/** A book's facts line in the clash box: pages and size in MB. */
export const clashFacts = (b) => `${fmtNum(b.pages || 0)} ${plural(b.pages || 0, 'page')} · ${((b.size || 0) / 1048576).toFixed(1)} MB`;

/** The renames the Rename button sends, in row order. */
export const renamesOf = (rows) =>
  rows
    .filter((r) => r.on && !r.gone && r.name.trim() && r.name.trim() !== stemOf(r.file))
    .map((r) => ({ original: r.file, suggested: r.name.trim() + '.cbz' }));

/** The footer's summary in the done phase. */
export function summary(rows, probs, judge) {
  const n = renamesOf(rows).length;
  let text = n ? `${fmtNum(n)} to rename` : 'Nothing to rename';
  const k = rows.filter((r) => !r.gone && r.check).length;
  if (judge && k > 0) text += ` · ${fmtNum(k)} to check`;
  if (probs.some(Boolean)) text += ' · fix the names in red first';
  return text;
}

/** The Rename button: its label and whether it can be pressed. */
export function renameButton(rows, probs) {
  const n = renamesOf(rows).length;
  return { label: n > 1 ? `Rename ${fmtNum(n)}` : 'Rename', disabled: n === 0 || probs.some(Boolean) };
}

/** The footer while suggestions load. */
export const askingText = (cfg) =>
  `Asking ${val(cfg, 'renameMode', 'rename') === 'judge' ? '3 models' : val(cfg, 'renameModel', 'rename')}…`;

/**
 * The renames of a batch that were made. The command answers one "old → new" line per file it
 * moved, the requested book's own line among them; a request whose book had left the library
 * (renamed or trashed meanwhile) has none.
 */
export function renamesDone(renames, lines) {
  const made = new Set(Array.isArray(lines) ? lines.map(String) : []);
  const bare = (key) => String(key).replace(/^translated\//, '');
  return renames.filter((r) => made.has(`${bare(r.original)} → ${bare(r.suggested)}`));
}

/** A single rename whose book had left the library: nothing was renamed. */
export const RENAME_GONE = 'Nothing renamed: the book is no longer in the library.';

/**
 * The toast after a rename: `done` books renamed, the editions that followed are the done lines
 * beyond them, and `gone` books were no longer there to rename.
 */
export function renamedToast(done, doneLines, inboxShowing, gone = 0) {
  const extra = Math.max(0, doneLines - done);
  if (!done && gone) return gone === 1 ? RENAME_GONE : `Nothing renamed: the ${fmtNum(gone)} books are no longer in the library.`;
  let text = `Renamed ${fmtNum(done)} ${plural(done, 'book')}`;
  if (extra) text += `, plus ${fmtNum(extra)} other ${plural(extra, 'edition')}`;
  text += '.';
  if (gone) text += ` ${fmtNum(gone)} ${gone === 1 ? 'book is' : 'books are'} no longer in the library.`;
  if (inboxShowing) text += ' Find them in To Translate.';
  return text;
}

/**
 * Under a judge-mode row the models agreed on: how many named the book. A model that failed or
 * left the book out is no vote for the name.
 */
export function agreementText(row) {
  const asked = Number.isInteger(row.asked) ? row.asked : 3;
  const answered = Number.isInteger(row.answered) ? row.answered : asked;
  if (answered >= asked) return asked === 3 ? 'All three models agreed.' : `All ${fmtNum(asked)} models agreed.`;
  if (answered === 0) return 'No model named this book.';
  if (answered === 1) return `Only 1 of ${fmtNum(asked)} models named this book.`;
  return `${fmtNum(answered)} of ${fmtNum(asked)} models named this book, and they agreed.`;
}

/** The sheet's suggestion error, cut to its first 400 characters. */
export const suggestionError = (e) => String(e).slice(0, 400);
