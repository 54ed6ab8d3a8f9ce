// The paste field's rules: gallery ids out of pasted text, which of them the library already
// holds, and what the popover says about them. No DOM here.

import { plural } from '../format.js';

/** {ids, dupes, bad}: distinct ids in order of first appearance, repeats dropped, tokens without an id. */
export function parseIds(input) {
  const ids = [];
  const seen = new Set();
  const bad = [];
  let dupes = 0;
  for (const token of String(input || '').split(/[\s,]+/)) {
    if (!token) continue;
    const m = /(\d+)$/.exec(token.replace(/\/+$/, ''));
    if (!m) {
      bad.push(token);
      continue;
    }
    if (seen.has(m[1])) dupes++;
    else {
      seen.add(m[1]);
      ids.push(m[1]);
    }
  }
  return { ids, dupes, bad };
}

/** Gallery id -> the first book that holds it: its ComicInfo gallery id, else a raw name's leading id. */
export function galleryIndex(books) {
  const map = new Map();
  for (const b of books || []) {
    if (b.out) continue;
    let id = typeof b.gallery === 'string' ? b.gallery.trim() : typeof b.gallery === 'number' ? String(b.gallery) : '';
    if (!/^\d+$/.test(id)) {
      const m = /^\[(\d+)\]/.exec(b.file);
      id = m ? m[1] : '';
    }
    if (id && !map.has(id)) map.set(id, b);
  }
  return map;
}

const stem = (name) => String(name).replace(/\.cbz$/i, '');

/**
 * What the popover shows for a parse result against the library: null when hidden, else
 * {title, chips: [{id, known, tip}], note, download: {shown, disabled, label}, second: null | label, fresh}.
 */
export function popModel(pending, index) {
  if (!pending || (!pending.ids.length && !pending.bad.length)) return null;
  const fresh = pending.ids.filter((id) => !index.has(id));
  const known = pending.ids.filter((id) => index.has(id));
  let title;
  if (fresh.length) title = `${fresh.length} ${plural(fresh.length, 'book')} to download`;
  else if (known.length > 1) title = `All ${known.length} are already in your library`;
  else if (known.length === 1) title = 'Already in your library';
  else title = 'No gallery IDs found';
  const chips = pending.ids.map((id) => {
    const b = index.get(id);
    return b ? { id, known: true, tip: `Already in your library: ${stem(b.file)}` } : { id, known: false, tip: '' };
  });
  const note = [];
  if (fresh.length && known.length) note.push(`${known.length} already in your library, skipped`);
  else if (known.length === 1) note.push(stem(index.get(known[0]).file));
  if (pending.dupes) note.push(`${pending.dupes} ${plural(pending.dupes, 'duplicate')} merged`);
  if (pending.bad.length) note.push(`${pending.bad.length} ignored: “${pending.bad[0].slice(0, 28)}”`);
  return {
    title,
    chips,
    note: note.join(' · '),
    download: {
      shown: !(fresh.length === 0 && known.length > 0),
      disabled: fresh.length === 0,
      label: fresh.length > 1 ? `Download ${fresh.length}` : 'Download',
    },
    second: known.length ? (fresh.length ? `Download All ${pending.ids.length}` : 'Re-download Anyway') : null,
    fresh,
  };
}

/** The field's text after a paste: the ids joined by blanks and a blank after them. */
export const fieldAfterPaste = (ids) => (ids.length ? ids.join(' ') + ' ' : '');
