// Whether a library answer says nothing the one already held does not. No DOM here.
//
// A library is read again after every job and on every change of its folders, and mostly
// comes back as it was. Everything the page works out from a list (the book model's index,
// sorted orders, search text) hangs on that list's identity; keeping the list already held
// when the new one equals it spares building all of that again, and the new list's records
// are left to go at the next collection instead of staying beside the old ones.

// Equal as JSON values: the same keys (in any order) with equal values, the same numbers,
// strings, nulls and booleans, arrays of equal values in the same order. `depth` bounds the
// walk over nested values.
function sameValue(a, b, depth) {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null || depth <= 0) return false;
  const list = Array.isArray(a);
  if (list !== Array.isArray(b)) return false;
  if (list) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i], depth - 1)) return false;
    return true;
  }
  // Each side's keys walked and counted: no array of keys is made per record. A key only one
  // side has reads as undefined on the other, which no value of a library answer is; a record
  // the page made may hold one, and then the key itself is looked for.
  let n = 0;
  for (const k in a) {
    const x = a[k];
    const y = b[k];
    if (x !== y ? !sameValue(x, y, depth - 1) : x === undefined && !(k in b)) return false;
    n++;
  }
  for (const k in b) n--;
  return n === 0;
}

/** Whether two lists of book records hold equal records in the same order. */
export function sameBooks(a, b) {
  if (a === b) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i], 8)) return false;
  return true;
}

/**
 * The list to hold after a library answer: the one held when the answer equals it (so what was
 * worked out from it, keyed by its identity, stays good), else the answer.
 */
export const heldOrNew = (held, list) => (sameBooks(held, list) ? held : list);

// Most books carry no colour tag, and a library answer gives each of them an empty list of its
// own: one shared, frozen empty list stands in for them all (50,000 of them were a megabyte
// or two of the page's live heap). Nothing writes to a record's tags (a tag change replaces the
// record and gives it a new list); frozen, a write that did would fail at once instead of
// tagging every book.
export const NO_TAGS = Object.freeze([]);

/** Gives the records of a library answer with no tags the one shared empty list; answers the list. */
export function shareEmptyTags(list) {
  for (const b of list) {
    const t = b && b.tags;
    if (t !== NO_TAGS && Array.isArray(t) && t.length === 0) b.tags = NO_TAGS;
  }
  return list;
}
