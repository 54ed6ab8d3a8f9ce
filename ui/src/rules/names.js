// The checks every rename path makes on the name a book is to get (the sheet, the card, the
// Organizer, Tidy Names), beside their own. No DOM here: node --test imports this file.

// C0 and C1 controls, DEL, and the bidi embeddings, overrides and isolates: a file name keeps
// them, the eye doesn't see them (a text field drops a line break it is given), and an override
// makes a name read as another one.
const INVISIBLE = /[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/;

/** The longest file name the file systems take, in bytes. */
export const MAX_NAME_BYTES = 255;
export const NAME_TOO_LONG = `Name is too long: a file name can have at most ${MAX_NAME_BYTES} bytes.`;
export const NAME_HIDDEN = 'Name can\'t start with “.”: the book would be hidden.';
export const NAME_INVISIBLE = 'Name can\'t contain line breaks, tabs or other invisible characters.';

const encoder = new TextEncoder();

/**
 * What is wrong with a book's new name (without ".cbz", as it will be used), or '' for nothing.
 * The length comes first and costs nothing for a name of megabytes.
 */
export function nameProblem(name) {
  const s = String(name);
  // Every UTF-16 unit is at least one byte, so a longer text never fits.
  if (s.length > MAX_NAME_BYTES || encoder.encode(s + '.cbz').length > MAX_NAME_BYTES) return NAME_TOO_LONG;
  if (s.startsWith('.')) return NAME_HIDDEN;
  if (INVISIBLE.test(s)) return NAME_INVISIBLE;
  return '';
}

/**
 * A suggested name as the field can show it and the rename will use it: line breaks, tabs and
 * other controls become one blank, bidi controls go, blank runs collapse.
 */
export const visibleName = (name) =>
  String(name)
    .replace(/[\u0000-\u001f\u007f-\u009f]+/g, ' ')
    .replace(/[\u202a-\u202e\u2066-\u2069]/g, '')
    .replace(/ {2,}/g, ' ')
    .trim();
