// The search text of a library: its books' lower-cased keys in a few long texts, looked
// through with one indexOf each. No DOM here. `ix` is the book model's index of one books
// array (model.js indexOf), whose `books` are the books by place.

// The books' lower-cased keys, a few thousand to a text, each followed by a line break: one
// indexOf over a text looks through thousands of books at once, where a call per book spent
// most of its time getting to the next one. A line break can't be typed in the search field,
// so no match runs from one book into the next; words holding one are looked for book by book.
const SEARCH_CHUNK = 4096;
export const SEARCH_SEP = '\n';

const piecesOf = (ix) => ix.search || (ix.search = new Array(Math.ceil(ix.size / SEARCH_CHUNK)));

function searchChunk(ix, c) {
  const pieces = piecesOf(ix);
  let ch = pieces[c];
  if (!ch) {
    const from = c * SEARCH_CHUNK;
    const books = ix.books;
    const keys = new Array(Math.min(SEARCH_CHUNK, ix.size - from));
    for (let k = 0; k < keys.length; k++) keys[k] = books[from + k].file.toLowerCase();
    const starts = new Int32Array(keys.length + 1);
    // Which of the letters a to z each key holds: a search for one letter (the first
    // keystroke, which nearly every book matches) is a test per book, not a look through it.
    const letters = new Uint32Array(keys.length);
    let at = 0;
    for (let k = 0; k < keys.length; k++) {
      starts[k] = at;
      const key = keys[k];
      at += key.length + 1;
      let m = 0;
      for (let i = 0; i < key.length; i++) {
        const c = key.charCodeAt(i) - 97;
        if (c >= 0 && c < 26) m |= 1 << c;
      }
      letters[k] = m;
    }
    starts[keys.length] = at;
    // Joined with an empty key at the end for the last line break: one flat text, where adding
    // the break to the joined text would make a pair that the first search has to copy.
    keys.push('');
    const text = keys.join(SEARCH_SEP);
    ch = pieces[c] = { from, starts, letters, text };
  }
  return ch;
}

/**
 * The lower-cased key of the book at place `k`: its piece of the search text once that is
 * made (where each key's characters are held once), else made from the key.
 */
export function keyAt(ix, k) {
  const ch = ix.search && ix.search[Math.floor(k / SEARCH_CHUNK)];
  if (!ch) return ix.books[k].file.toLowerCase();
  const j = k - ch.from;
  return ch.text.slice(ch.starts[j], ch.starts[j + 1] - 1);
}

/** The marked rows of an order, in order, with their positions and how many have several versions. */
export function gather(order, multiOf, hit, count) {
  const rows = new Array(count);
  const kept = new Int32Array(count);
  let multi = 0;
  for (let i = 0, k = 0; k < count; i++) {
    if (!hit[i]) continue;
    rows[k] = order[i];
    kept[k++] = i;
    multi += multiOf[i];
  }
  return { rows, kept, multi };
}

// Pieces of text looked through once more after they are made, for words nearly every book
// holds, and their books gathered as rows, so the first real search finds its loops already
// compiled: run cold, a search that marks 50,000 books took five times as long as after.
let warmPieces = 8;

/**
 * Makes the search text ahead of the first search, for about `ms` milliseconds; answers true
 * once all of it is made. A search made before that makes the rest.
 */
export function prepareSearchText(ix, ms) {
  const pieces = piecesOf(ix);
  const t0 = Date.now();
  for (let c = 0; c < pieces.length; c++) {
    if (pieces[c] && !(warmPieces > 0)) continue;
    if (Date.now() - t0 >= ms) return false;
    const ch = searchChunk(ix, c);
    if (warmPieces > 0) {
      warmPieces--;
      const n = ch.starts.length - 1;
      const hit = new Uint8Array(n);
      const rowOf = new Int32Array(ch.from + n);
      for (let j = 0; j < n; j++) rowOf[ch.from + j] = j;
      // Both ways of looking: one letter, and longer words (every key holds ".c").
      markHits(ch, 'e', rowOf, new Uint8Array(n));
      gather(ix.books.slice(ch.from, ch.from + n), new Uint8Array(n), hit, markHits(ch, '.c', rowOf, hit));
    }
  }
  return true;
}

// Marks the rows of one piece's books that hold the words; answers how many it newly marked.
// `rowOf` gives each book's row (a version's is its work's row), -1 for a book of no row.
function markHits(ch, query, rowOf, hit) {
  const letter = query.length === 1 ? query.charCodeAt(0) - 97 : -1;
  if (letter >= 0 && letter < 26) return markLetter(ch, 1 << letter, rowOf, hit);
  const { from, starts, text } = ch;
  const last = starts.length - 1;
  let count = 0;
  let j = 0;
  let pos = text.indexOf(query);
  while (pos !== -1) {
    while (starts[j + 1] <= pos) j++;
    const r = rowOf[from + j];
    if (r >= 0 && !hit[r]) {
      hit[r] = 1;
      count++;
    }
    if (++j >= last) break;
    pos = text.indexOf(query, starts[j]);
  }
  return count;
}

// markHits for one letter a to z (`bit` its place in the keys' letter sets).
function markLetter(ch, bit, rowOf, hit) {
  const { from, letters } = ch;
  let count = 0;
  for (let j = 0; j < letters.length; j++) {
    if (!(letters[j] & bit)) continue;
    const r = rowOf[from + j];
    if (r >= 0 && !hit[r]) {
      hit[r] = 1;
      count++;
    }
  }
  return count;
}

/**
 * The rows of an order whose key, or any version's key, holds the words: a mark per row and
 * how many are marked. `rowOf` gives each book's row by its place in the books array (-1 for
 * a book the order does not hold).
 */
export function searchHits(ix, rowOf, n, query) {
  const hit = new Uint8Array(n);
  let count = 0;
  const pieces = piecesOf(ix);
  for (let c = 0; c < pieces.length; c++) count += markHits(searchChunk(ix, c), query, rowOf, hit);
  return { hit, count };
}
