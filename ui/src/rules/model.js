// The book model: what every book view derives from the library scan's records. No DOM here.
// `st` below is the page state, or any object with books, jobs, view, query and cfg.

import { collator, plainCollator } from './text.js';
import { SEARCH_SEP, gather, keyAt, prepareSearchText, searchHits } from './search.js';
import { isRaw, nameFrom, nameOf, nameParts, unitHashes, versionOrder, workKeyOfName, workKeyUnits } from './book-name.js';

/** Finder's colour tags in its sidebar order: [colour number, name]. */
export const TAGS = [
  [6, 'Red'],
  [7, 'Orange'],
  [5, 'Yellow'],
  [2, 'Green'],
  [4, 'Blue'],
  [3, 'Purple'],
  [1, 'Gray'],
];
export const TAG_COLOUR_NAME = new Map(TAGS);

export const VIEW_META = {
  inbox: ['Inbox', 'Just downloaded. Tidy the names, then translate.'],
  ready: ['To Translate', 'Renamed books, the queue, and anything that failed.'],
  translated: ['Translated', 'AI translations in translated/.'],
  all: ['All Books', 'Everything in library/ and translated/.'],
  activity: ['Jobs', 'Downloads and translations in this session.'],
};

export const NON_LIST_VIEWS = new Set(['activity', 'organizer', 'covers', 'tidy', 'graph']);
export const listView = (view) => !NON_LIST_VIEWS.has(view);

// ---- derived facts, computed once per library answer ------------------------------------

// The statuses a book can have, by the number an index keeps for one by place (0: none of
// these). A book's own facts give its status (the index reads it with the rest) but when a
// translation job of it is queued, running or has failed.
const STATUSES = [null, 'output', 'translating', 'queued', 'failed', 'done', 'new', 'english', 'ready'];
const STATUS_CODE = new Map(STATUSES.map((s, c) => [s, c]));

// The number of a book's status as its own facts give it, without a job (`raw`: its name has
// the raw form).
const ownStatusCode = (b, raw) => (b.out ? 1 : b.translated ? 5 : raw ? 6 : b.lang === 'EN' || b.lang === 'TH' ? 7 : 8);

// Per status number, 1 when a view of some statuses shows books of it.
const statusesShown = (view) => STATUSES.map((s) => (s !== null && inViewWith(view, s, null, '', '') ? 1 : 0));
// The bits of an index's flags that say a book's name has the raw form, and that its work
// has several versions.
const RAW = 16;
const SEVERAL = 32;

// A book's facts, made when asked for (a drawn row, a screen that reads them) as a view of its
// place in the index: the index holds them by place, in arrays, with no object per book (one
// per book was a fifth of a large library's index). Artist and title are worked out when asked
// for, once per view, or read from the index when a sort by them has made them for every book.
// The lower-cased key is read from the search text once that is made, and made afresh before:
// no key is held per book (the search text holds them all once).
class BookFacts {
  constructor(ix, at) {
    this.ix = ix;
    // Where the book is in its books array (and in the search text made from it).
    this.at = at;
    this.parts = null;
  }
  get name() {
    return nameOf(this.ix.books[this.at]);
  }
  get file() {
    return this.ix.books[this.at].file;
  }
  get wk() {
    return this.ix.workKeyAt(this.at);
  }
  get raw() {
    return (this.ix.flags[this.at] & RAW) !== 0;
  }
  get artist() {
    return (this.parts || (this.parts = this.ix.partsAt(this.at))).artist;
  }
  get title() {
    return (this.parts || (this.parts = this.ix.partsAt(this.at))).title;
  }
  get lower() {
    return keyAt(this.ix, this.at);
  }
}

// Book -> its facts, as a map by record answers (a new view each time).
class FactsOfBook {
  constructor(ix) {
    this.ix = ix;
  }
  has(b) {
    return this.ix.placeOf(b) >= 0;
  }
  get(b) {
    const k = this.ix.placeOf(b);
    return k < 0 ? undefined : new BookFacts(this.ix, k);
  }
}

const INDEX = new WeakMap();

// A key's hash (FNV-1a over its UTF-16 code units).
function keyHash(s) {
  let h = 0x811c9dc5;
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 0x01000193);
  return h >>> 0;
}

// Where each book of one books array is, found by its key: one table of places answers both
// "the book of this key" and "the place of this book" (a map from key to book and a weak map
// from book to place were a sixth of the page's live memory at 50,000 books). Open addressing
// over the keys' hashes, each slot the place + 1 of a key's book, in a typed array at least
// twice the list's length. A book is its place's book only if it is that very record: a copy,
// or a record of another list with the same key, is not in this one. Two records of one key
// in a list (a list the page made) answer the key's last, as a map from key to book made in
// order does, and the earlier ones are found through `also`, by record.
class BookPlaces {
  constructor(books) {
    this.books = books;
    let size = 16;
    while (size < books.length * 2) size *= 2;
    this.mask = size - 1;
    // Each slot holds a place + 1 in its low bits and the rest of its key's hash above them,
    // so a look-up reads a book's key (a record and a text elsewhere in memory) only when that
    // part of the hashes is the same.
    let low = 1;
    while (low <= books.length && low < 2 ** 30) low *= 2;
    this.placeBits = low - 1;
    this.slots = new Int32Array(size);
    this.count = 0;
    this.also = null;
  }
  /** Puts the book at place `k` (the places in order) in the table, its key's hash `h`. */
  put(k, h) {
    const at = this.slotOf(this.books[k].file, h);
    const was = (this.slots[at] & this.placeBits) - 1;
    if (was >= 0) (this.also || (this.also = new Map())).set(this.books[was], was);
    else this.count++;
    this.slots[at] = (k + 1) | (h & ~this.placeBits);
  }
  // The slot that holds the key's place, or the empty slot where it would go (`h` the key's
  // hash when known).
  slotOf(key, h = keyHash(key)) {
    const { slots, books, mask, placeBits } = this;
    const high = h & ~placeBits;
    let i = h & mask;
    for (;;) {
      const v = slots[i];
      if (v === 0 || ((v & ~placeBits) === high && books[(v & placeBits) - 1].file === key)) return i;
      i = (i + 1) & mask;
    }
  }
  /** The place of the last book of this key, or -1. */
  ofKey(key) {
    return typeof key === 'string' ? (this.slots[this.slotOf(key)] & this.placeBits) - 1 : -1;
  }
  /** The place of this very record, or -1. */
  of(b) {
    if (b === null || typeof b !== 'object') return -1;
    const k = this.ofKey(b.file);
    if (k >= 0 && this.books[k] === b) return k;
    const e = this.also ? this.also.get(b) : undefined;
    return e === undefined ? -1 : e;
  }
}

// Book key -> book, read through the places.
class BooksByKey {
  constructor(places) {
    this.places = places;
  }
  get size() {
    return this.places.count;
  }
  has(key) {
    return this.places.ofKey(key) >= 0;
  }
  get(key) {
    const k = this.places.ofKey(key);
    return k < 0 ? undefined : this.places.books[k];
  }
}

// The work groups of a books array as a map from work key to its books in version order, in the
// order the works are first seen. The index holds each book's group by place (`groupAt`): the
// array of a work of several, the book itself for a work of one (most works; an array per book
// was a fifth of the index of a large library), and the first place of each work (`leads`).
// A work of one asked for gets its array then, kept in `groupAt`, so each work is answered by
// one array as long as its index lives. The map from work key to work (and the work keys it
// holds, a fifth of the index again) is made only when a work is asked for by its key.
class WorkGroups {
  constructor(ix) {
    this.ix = ix;
    this.byKey = null;
  }
  /** The group of the book at place `k`. */
  at(k) {
    const ix = this.ix;
    const g = ix.groupAt[k];
    if (Array.isArray(g)) return g;
    return (ix.groupAt[k] = [ix.books[k]]);
  }
  // Work key -> the first place of its work.
  works() {
    if (!this.byKey) {
      const m = new Map();
      for (const k of this.ix.leads) m.set(this.ix.workKeyAt(k), k);
      this.byKey = m;
    }
    return this.byKey;
  }
  get size() {
    return this.ix.leads.length;
  }
  has(wk) {
    return this.works().has(wk);
  }
  get(wk) {
    const k = this.works().get(wk);
    return k === undefined ? undefined : this.at(k);
  }
  *keys() {
    for (const k of this.ix.leads) yield this.ix.workKeyAt(k);
  }
  *values() {
    for (const k of this.ix.leads) yield this.at(k);
  }
  *entries() {
    for (const k of this.ix.leads) yield [this.ix.workKeyAt(k), this.at(k)];
  }
  [Symbol.iterator]() {
    return this.entries();
  }
  forEach(fn, self) {
    for (const [wk, g] of this.entries()) fn.call(self, g, wk, this);
  }
}

// What only a look-up by key or a search needs, made when first asked for.
class BookIndex {
  constructor(books, places) {
    this.books = books;
    this.size = books.length;
    // Where each book is, by key and by record (see BookPlaces).
    this.places = places;
    this.info = new FactsOfBook(this);
    // By place, the number of each book's status but for a job's (see STATUSES), RAW when its
    // name has the raw form and SEVERAL when its work has several versions.
    this.flags = null;
    // By place, each book's artist and title, once a sort by them has asked for every book's.
    this.parts = null;
    this.groupAt = null;
    this.leads = null;
    this.groups = new WorkGroups(this);
    this.sorted = new Map();
    this.search = null;
    this.keys = null;
  }
  /** Book key -> book. */
  get byKey() {
    return this.keys || (this.keys = new BooksByKey(this.places));
  }
  /** The place of this very record in the books array, or -1. */
  placeOf(b) {
    return this.places.of(b);
  }
  /** The work key of the book at place `k` (worked out on each ask). */
  workKeyAt(k) {
    return workKeyOfName(nameOf(this.books[k]));
  }
  /** Artist and title of the book at place `k`. */
  partsAt(k) {
    const p = this.parts && this.parts[k];
    return p || nameParts(nameOf(this.books[k]));
  }
  /** Every book's artist and title by place, kept from now on (a sort by them reads them often). */
  allParts() {
    if (!this.parts) this.parts = new Array(this.size);
    return this.parts;
  }
  /** Every book's lower-cased key, by its place in the books array (made afresh on each ask). */
  get lower() {
    return Array.from({ length: this.size }, (_, k) => keyAt(this, k));
  }
}

// A work key's code units as the index reads them (see workKeyUnits), for the book being read
// and for the first book of a work its hash meets; grown to the longest name. The units of the
// first are compared with those of the second, re-read, only when their hashes are the same.
let unitsOf = new Uint16Array(256);
let unitsOfLead = new Uint16Array(256);

/** Per-book facts and the work groups of one books array (cached by its identity). */
export function indexOf(books) {
  let ix = INDEX.get(books);
  if (ix) return ix;
  const n = books.length;
  // Each book's status but for a job's, whether its name has the raw form and whether its work
  // has several versions, by its place.
  const flags = new Uint8Array(n);
  // Each book is put in the table of places as its key is read.
  const places = new BookPlaces(books);
  // The works met so far, by their keys' hashes: open addressing, each slot the place + 1 of a
  // work's first book with the rest of its key's hash above it, as in the table of places. A
  // work key is read from the name's characters with no text made (most names), and two keys
  // whose hashes meet are compared unit by unit: a map from work key to work made a new
  // lower-cased text per book only to find the equal ones.
  const { mask, placeBits } = places;
  const slots = new Int32Array(mask + 1);
  const leads = [];
  // Each book's work group by its place in the books array: the array of a work of several,
  // the book itself for a work of one not asked for (see WorkGroups).
  const groupAt = new Array(n);
  let several = false;
  for (let k = 0; k < n; k++) {
    const b = books[k];
    const file = b.file;
    const from = nameFrom(b);
    const raw = isRaw(file, from);
    flags[k] = (raw ? RAW : 0) | ownStatusCode(b, raw);
    if (unitsOf.length < file.length) unitsOf = new Uint16Array(file.length * 2);
    const len = workKeyUnits(file, from, unitsOf);
    // A name beyond Latin-1 is hashed from its texts, to the same hashes.
    const wk = len < 0 ? workKeyOfName(nameOf(b)) : null;
    places.put(k, len < 0 ? keyHash(file) : unitHashes[0]);
    const h = len < 0 ? keyHash(wk) : unitHashes[1];
    const high = h & ~placeBits;
    let i = h & mask;
    let lead = -1;
    for (let v; (v = slots[i]) !== 0; i = (i + 1) & mask) {
      if ((v & ~placeBits) === high && sameWork(books[(v & placeBits) - 1], b, len, wk)) {
        lead = (v & placeBits) - 1;
        break;
      }
    }
    if (lead < 0) {
      slots[i] = (k + 1) | high;
      leads.push(k);
      groupAt[k] = b;
    } else {
      let g = groupAt[lead];
      if (!Array.isArray(g)) groupAt[lead] = g = [g];
      g.push(b);
      groupAt[k] = g;
      flags[k] |= SEVERAL;
      flags[lead] |= SEVERAL;
      several = true;
    }
  }
  if (several) for (const k of leads) {
    const g = groupAt[k];
    if (Array.isArray(g)) inVersionOrder(g);
  }
  ix = new BookIndex(books, places);
  ix.groupAt = groupAt;
  ix.flags = flags;
  ix.leads = Int32Array.from(leads);
  INDEX.set(books, ix);
  return ix;
}

// Puts a work's books in version order, books of one version in the order they had, as a
// stable sort does: most works of several are two books, and a sort per work was a tenth of
// the index's making.
function inVersionOrder(g) {
  if (g.length === 2) {
    if (versionOrder(g[0]) > versionOrder(g[1])) g.push(g.shift());
    return;
  }
  const by = [[], [], []];
  for (const b of g) by[versionOrder(b)].push(b);
  let i = 0;
  for (const v of by) for (const b of v) g[i++] = b;
}

// Whether `lead` (the first book of a work) and `b` have one work key: `b`'s is in unitsOf
// (`len` units), or `wk` when it was read as text.
function sameWork(lead, b, len, wk) {
  const file = lead.file;
  if (len >= 0) {
    if (unitsOfLead.length < file.length) unitsOfLead = new Uint16Array(file.length * 2);
    const m = workKeyUnits(file, nameFrom(lead), unitsOfLead);
    if (m >= 0) {
      if (m !== len) return false;
      for (let i = 0; i < m; i++) if (unitsOf[i] !== unitsOfLead[i]) return false;
      return true;
    }
  }
  return workKeyOfName(nameOf(lead)) === (wk === null ? workKeyOfName(nameOf(b)) : wk);
}

/**
 * Makes the search text of a books array ahead of the first search (see prepareSearchText), and
 * then what a search's filter pass reads of each order drawn so far.
 */
export function prepareSearch(books, ms = 4) {
  const ix = indexOf(books);
  if (!prepareSearchText(ix, ms)) return false;
  for (const order of ix.sorted.values()) ORDER_FACTS.get(order)?.forSearch();
  if (ix.viewOrders) for (const { list } of ix.viewOrders.values()) ORDER_FACTS.get(list)?.forSearch();
  return true;
}

export const workKey = (b, books) => (books ? indexOf(books).info.get(b).wk : workKeyOfName(nameOf(b)));

/** Every version of a book's work, in version order (the book itself first among equals). */
export function versionsOf(b, books) {
  const ix = indexOf(books);
  const k = ix.placeOf(b);
  const g = (k >= 0 ? ix.groups.at(k) : ix.groups.get(workKeyOfName(nameOf(b)))) || [b];
  return g.slice().sort((x, y) => versionOrder(x) - versionOrder(y) || (x === b ? -1 : y === b ? 1 : 0));
}

// ---- jobs and status --------------------------------------------------------------------

/** The latest translation job for a book key, or null. */
export function jobFor(jobs, key) {
  for (let i = (jobs || []).length - 1; i >= 0; i--) {
    const j = jobs[i];
    if (j.type === 'translate' && j.file === key) return j;
  }
  return null;
}

export const needsAttention = (j) => !!j && j.state === 'failed' && !j.stopped && !j.dismissed;

/** A function from a book to its latest translation job; one pass over the jobs. */
export function latestJobs(jobs) {
  const last = new Map();
  for (const j of jobs || []) if (j.type === 'translate') last.set(j.file, j);
  return (b) => last.get(b.file) || null;
}

const JOB_STATUS = { running: 'translating', queued: 'queued', failed: 'failed' };

/** The book's status; `jobOf` is latestJobs(jobs) or jobs itself. */
export function statusOf(b, jobOf, books) {
  if (b.out) return 'output';
  const j = typeof jobOf === 'function' ? jobOf(b) : jobFor(jobOf, b.file);
  if (j && JOB_STATUS[j.state]) return JOB_STATUS[j.state];
  if (b.translated) return 'done';
  if (books ? indexOf(books).info.get(b).raw : isRaw(nameOf(b))) return 'new';
  if (b.lang === 'EN' || b.lang === 'TH') return 'english';
  return 'ready';
}

const READY = new Set(['ready', 'queued', 'translating', 'failed']);

export const tagOfView = (view) => (/^tag-[1-7]$/.test(view) ? Number(view.slice(4)) : 0);
export const grouped = (view) => view === 'all' || tagOfView(view) > 0;

export function tagName(cfg, colour) {
  const own = cfg && cfg.tagNames && cfg.tagNames[String(colour)];
  return own || TAG_COLOUR_NAME.get(colour) || String(colour);
}

/** A view's title and subtitle; `fileManager` names the desktop's file manager in the tag views. */
export function viewMeta(view, cfg, fileManager = 'Finder') {
  const t = tagOfView(view);
  if (t) return [tagName(cfg, t), `Tagged in ${fileManager}. Right-click books to change their tags.`];
  return VIEW_META[view] || ['', ''];
}

/** Whether a book belongs to a view, given its status. */
export function inViewWith(view, status, b, lower, query) {
  if (query && !lower.includes(query)) return false;
  switch (view) {
    case 'inbox':
      return status === 'new';
    case 'ready':
      return READY.has(status);
    case 'translated':
      return status === 'output';
    default: {
      const t = tagOfView(view);
      return t ? (b.tags || []).includes(t) : true;
    }
  }
}

export function inView(st, b) {
  return inViewWith(st.view, statusOf(b, st.jobs, st.books), b, b.file.toLowerCase(), st.query);
}

// ---- sorting and rows -------------------------------------------------------------------

export const SORT_LABEL = { added: 'Date added', title: 'Title', artist: 'Artist', pages: 'Pages' };
export const SORT_DEFAULT_DIR = { title: 'asc', artist: 'asc', pages: 'desc', added: 'desc' };

/** The sort setting as [key, dir]; "name" is read as "title", anything unknown as added-desc. */
export function parseSort(s) {
  const m = /^(added|title|artist|pages|name)-(asc|desc)$/.exec(s || '');
  if (!m) return ['added', 'desc'];
  return [m[1] === 'name' ? 'title' : m[1], m[2]];
}

export function comparator(books, sort) {
  const [key, dir] = parseSort(sort);
  const d = dir === 'asc' ? 1 : -1;
  const ix = indexOf(books);
  let keyCmp;
  // Artist and title of every book, worked out once for all the sort's comparisons.
  const parts = key === 'title' || key === 'artist' ? ix.allParts() : null;
  // Each book's, by record for the sort's life: a sort compares each book many times, and a
  // look-up by key hashes the key each time.
  const seen = parts ? new WeakMap() : null;
  const partsOf = (b) => {
    let p = seen.get(b);
    if (p) return p;
    const k = ix.placeOf(b);
    p = k < 0 ? nameParts(nameOf(b)) : parts[k] || (parts[k] = nameParts(nameOf(b)));
    seen.set(b, p);
    return p;
  };
  if (key === 'title') keyCmp = (a, b) => d * collator.compare(partsOf(a).title, partsOf(b).title);
  else if (key === 'pages') keyCmp = (a, b) => d * ((a.pages || 0) - (b.pages || 0));
  else if (key === 'added') keyCmp = (a, b) => d * ((a.added || 0) - (b.added || 0));
  else
    keyCmp = (a, b) => {
      const x = partsOf(a);
      const y = partsOf(b);
      if (!x.artist !== !y.artist) return x.artist ? -1 : 1;
      return d * collator.compare(x.artist, y.artist) || collator.compare(x.title, y.title);
    };
  return (a, b) => keyCmp(a, b) || plainCollator.compare(a.file, b.file);
}

// Sorts `list` by a whole number of each book (0 when it has none) in direction `d` (1 or -1),
// books with equal numbers by their keys, as comparator() does; answers where each book was in
// the list before, or null, leaving the list as it was, when a number is not a whole one below
// 2^32. The numbers and places are packed into one typed array sorted by the engine's own
// number sort: a sort with a comparator over 50,000 books took most of the library's first
// drawing. `source`, when given, is an array of the books of the list as it is (no copy of
// it is made then).
function sortByNumber(list, numberOf, d, source = null) {
  const n = list.length;
  let shift = 1;
  while (shift < n) shift *= 2;
  const top = 2 ** 32;
  if (shift * top > Number.MAX_SAFE_INTEGER) return null;
  const packed = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const v = numberOf(list[i]) || 0;
    if (!Number.isInteger(v) || v < 0 || v >= top) return null;
    packed[i] = (d > 0 ? v : top - 1 - v) * shift + i;
  }
  packed.sort();
  const from = source || list.slice();
  const at = new Int32Array(n);
  // Each packed number's parts by a division by a power of two (exact), not a remainder.
  let run = 0;
  let was = -1;
  for (let k = 0; k < n; k++) {
    const x = packed[k];
    const v = Math.floor(x / shift);
    const i = x - v * shift;
    list[k] = from[(at[k] = i)];
    if (v !== was) {
      if (k - run > 1) sortRun(list, from, at, run, k);
      run = k;
      was = v;
    }
  }
  if (n - run > 1) sortRun(list, from, at, run, n);
  return at;
}

// Puts the books at [s, e) of a list sorted by number, books of one number, in the order of
// their keys (where in `from` each was by `at`, in the order of those places). Their keys
// are first put in the order of their code units, which the collation follows for most keys,
// and that order is taken when the collation finds each key before the next: then it is the
// one order a sort by the collation gives. Else the collation sorts them (stably, as before).
function sortRun(list, from, at, s, e) {
  const m = e - s;
  const keys = new Array(m);
  for (let j = 0; j < m; j++) keys[j] = from[at[s + j]].file;
  // Positions in the run, in the order of their keys.
  let order = Array.from({ length: m }, (_, j) => j);
  if (m > 2) order.sort((x, y) => (keys[x] < keys[y] ? -1 : keys[x] > keys[y] ? 1 : x - y));
  let ordered = true;
  for (let j = 1; j < m && ordered; j++) ordered = plainCollator.compare(keys[order[j - 1]], keys[order[j]]) < 0;
  if (!ordered) {
    order = Array.from({ length: m }, (_, j) => j);
    order.sort((x, y) => plainCollator.compare(keys[x], keys[y]));
  }
  const places = Array.from(at.subarray(s, e));
  for (let j = 0; j < m; j++) list[s + j] = from[(at[s + j] = places[order[j]])];
}

const NUMBER_OF = { added: (b) => b.added, pages: (b) => b.pages };
const ORDER_AT = new WeakMap();

// Sorts `list`, the books at the places `first` of the books array (null: the whole array, in
// order), by the sort setting, keeping where each is in the books array when a sort by number
// tells it.
function sortPlaces(books, list, first, sort) {
  const [key, dir] = parseSort(sort);
  const at = NUMBER_OF[key] ? sortByNumber(list, NUMBER_OF[key], dir === 'asc' ? 1 : -1, first ? null : books) : null;
  if (!at) list.sort(comparator(books, sort));
  // The books' places in the books array, for reading their facts without a look-up.
  else ORDER_AT.set(list, first ? at.map((i) => first[i]) : at);
  return list;
}

// Sorted once per library answer and sort setting; a search or a view only filters it.
function sortedBooks(books, sort, groupedView) {
  const ix = indexOf(books);
  const k = sort + (groupedView ? '|g' : '|u');
  let list = ix.sorted.get(k);
  if (!list) {
    // A work is shown by its first version; the places of the works' books, where a work of
    // several is looked up (most works have one book, at their first place).
    let first = null;
    if (groupedView) {
      first = Int32Array.from(ix.leads, (k) => (Array.isArray(ix.groupAt[k]) ? ix.placeOf(ix.groupAt[k][0]) : k));
      list = Array.from(first, (k) => books[k]);
    } else list = books.slice();
    ix.sorted.set(k, sortPlaces(books, list, first, sort));
  }
  return list;
}

// The books of a view of some statuses, sorted, once per sort setting and the jobs' states (a
// search or the same view again only filters it): the Inbox of a large library holds a tenth
// of its books, and the library's first drawing sorted every one of them to show it. The
// books of one view are in the order the whole library's sort gives them, so once the jobs'
// states have changed (and may change again, while a queue runs) the whole library is sorted
// once and each view's books are taken from that order.
function statusOrder(ix, view, sort, status) {
  if (!ix.viewOrders) ix.viewOrders = new Map();
  const k = view + '|' + sort;
  const sig = ix.status.sig;
  const was = ix.viewOrders.get(k);
  if (was && was.sig === sig) return was.list;
  const want = statusesShown(view);
  const whole = was ? sortedBooks(ix.books, sort, false) : ix.sorted.get(sort + '|u');
  let list;
  if (whole) {
    const at = ORDER_AT.get(whole);
    const places = [];
    list = [];
    for (let i = 0; i < whole.length; i++) {
      const p = at ? at[i] : ix.placeOf(whole[i]);
      if (want[status.codeAt(p)] !== 1) continue;
      list.push(whole[i]);
      places.push(p);
    }
    if (at) ORDER_AT.set(list, Int32Array.from(places));
  } else {
    const places = [];
    for (let p = 0; p < ix.size; p++) if (want[status.codeAt(p)] === 1) places.push(p);
    const first = Int32Array.from(places);
    list = sortPlaces(ix.books, Array.from(first, (p) => ix.books[p]), first, sort);
  }
  ix.viewOrders.set(k, { sig, list });
  return list;
}

// The jobs as far as statuses go: a new signature means statuses must be worked out again.
function jobsSignature(jobs) {
  let s = '';
  for (const j of jobs || []) if (j.type === 'translate') s += j.file + '\u0000' + j.state + '\u0001';
  return s;
}

/**
 * A function from a book to its status, remembered for this books array while the jobs'
 * states stay the same (a search or a view switch needs no status worked out again). Its `at`
 * answers the status of the book at a place in the books array, with no look-up of the book,
 * and `codeAt` its number in STATUSES (0 for none of them).
 */
export function statusesFor(books, jobs, jobOf = latestJobs(jobs)) {
  const ix = indexOf(books);
  const sig = jobsSignature(jobs);
  // Without a translation job no book has one: no job is looked for, and each status is the
  // one read with the index. With jobs, they are worked out when asked for and kept as numbers
  // by place, a byte a book.
  if (!ix.status || ix.status.sig !== sig) ix.status = { sig, known: sig ? new Uint8Array(ix.size) : null, jobOf: sig ? jobOf : null };
  const { known, jobOf: jobFor } = ix.status;
  const flags = ix.flags;
  const worked = (b, raw) => {
    if (b.out) return 'output';
    const j = jobFor && jobFor(b);
    return (j && JOB_STATUS[j.state]) || STATUSES[ownStatusCode(b, raw)];
  };
  const codeAt = known === null ? (k) => flags[k] & 15 : (k) => {
    const c = known[k];
    return c !== 0 ? c : (known[k] = STATUS_CODE.get(worked(ix.books[k], (flags[k] & RAW) !== 0)) || 0);
  };
  const at = (k) => {
    const c = codeAt(k);
    return c !== 0 ? STATUSES[c] : worked(ix.books[k], (flags[k] & RAW) !== 0);
  };
  const status = (b) => {
    const k = ix.placeOf(b);
    return k >= 0 ? at(k) : worked(b, isRaw(nameOf(b)));
  };
  status.at = at;
  status.codeAt = codeAt;
  return status;
}

// What a filter pass reads of each book of a sorted order, in arrays beside it: its place in
// the books array (its work group is read by that) and whether its work has several versions;
// for searches also each book's row in the order, made at the first search (no map look-ups
// while a keystroke filters 50,000 books). A row's lower-cased keys are read from the search
// text when a pass looks at single rows: no array of keys is held per order.
const ORDER_FACTS = new WeakMap();
class OrderFacts {
  constructor(ix, order, grouped) {
    const n = order.length;
    this.ix = ix;
    this.order = order;
    this.grouped = grouped;
    this.multi = new Uint8Array(n);
    const at = ORDER_AT.get(order);
    this.at = at || new Int32Array(n);
    const flags = ix.flags;
    for (let i = 0; i < n; i++) {
      const k = at ? at[i] : (this.at[i] = ix.placeOf(order[i]));
      if (flags[k] & SEVERAL) this.multi[i] = 1;
    }
    this.searched = null;
  }
  /** Row `i`'s work group, read from the index by place (no array of them per order). */
  group(i) {
    return this.ix.groupAt[this.at[i]];
  }
  /** The lower-cased key of row `i`'s book. */
  lower(i) {
    return keyAt(this.ix, this.at[i]);
  }
  /**
   * Every version's key of row `i` in one text, for "does any version match": the search
   * field's value never holds a line break, so no match can run across two of them.
   */
  any(i) {
    if (!this.multi[i]) return this.lower(i);
    const ix = this.ix;
    return this.group(i).map((b) => keyAt(ix, ix.placeOf(b))).join('\n');
  }
  get rowOf() {
    return this.forSearch().rowOf;
  }
  forSearch() {
    if (this.searched) return this.searched;
    const { ix, order, grouped } = this;
    const n = order.length;
    // -1 for a book no row holds (one of another view's statuses).
    const f = { rowOf: new Int32Array(ix.size).fill(-1) };
    for (let i = 0; i < n; i++) {
      f.rowOf[this.at[i]] = i;
      // In an order of works every version finds its work's row.
      if (grouped && this.multi[i]) for (const b of this.group(i)) f.rowOf[ix.placeOf(b)] = i;
    }
    return (this.searched = f);
  }
}
function orderFacts(ix, order, grouped) {
  let f = ORDER_FACTS.get(order);
  if (!f) ORDER_FACTS.set(order, (f = new OrderFacts(ix, order, grouped)));
  return f;
}

const STATUS_VIEWS = new Set(['inbox', 'ready', 'translated']);

// One filter pass over a sorted order, or over the positions `from` of an earlier pass of the
// same view, order and statuses (rows already in the view that hold the words it was made for):
// the rows, their positions in the order, and how many of them have several versions.
function filterPass(ix, order, facts, from, view, query, status, tag, byStatus, isGrouped) {
  const n = order.length;
  const plain = !byStatus && !tag;
  // A few earlier rows are narrowed one by one; over more, the search text marks the rows that
  // hold the words, and a marked row of an earlier pass is in without another look (but for a
  // tag view's work of several versions, where one version must both carry the tag and match).
  const hits = query && !query.includes(SEARCH_SEP) && !(from && from.length * 8 <= n) ? searchHits(ix, facts.rowOf, n, query) : null;
  if (hits && plain) return gather(order, facts.multi, hits.hit, hits.count);
  const hit = hits && hits.hit;
  const fitsBook = (b, lower, s) => (!query || lower.includes(query)) && (byStatus ? inViewWith(view, s === undefined ? status(b) : s, b, lower, '') : !tag || (b.tags || []).includes(tag));
  const rows = [];
  const kept = [];
  let multi = 0;
  const m = from ? from.length : n;
  if (byStatus && !query && !isGrouped) {
    // A view of some statuses, without words, takes each book by its status's number alone.
    const want = statusesShown(view);
    const { at, multi: multiOf } = facts;
    const codeAt = status.codeAt;
    for (let k = 0; k < m; k++) {
      const i = from ? from[k] : k;
      const c = codeAt(at[i]);
      if (c !== 0 ? want[c] === 0 : !fits(i)) continue;
      rows.push(order[i]);
      kept.push(i);
      multi += multiOf[i];
    }
    return { rows, kept, multi };
  }
  for (let k = 0; k < m; k++) {
    const i = from ? from[k] : k;
    let ok;
    if (hit) ok = hit[i] === 1 && ((from && !(isGrouped && facts.multi[i])) || fits(i));
    else ok = plain ? !query || (isGrouped ? facts.any(i) : facts.lower(i)).includes(query) : fits(i);
    if (!ok) continue;
    rows.push(order[i]);
    kept.push(i);
    multi += facts.multi[i];
  }
  return { rows, kept, multi };

  function fits(i) {
    if (isGrouped && facts.multi[i]) return facts.group(i).some((b) => fitsBook(b, query ? keyAt(ix, ix.placeOf(b)) : ''));
    return fitsBook(order[i], query ? facts.lower(i) : '', byStatus ? status.at(facts.at[i]) : undefined);
  }
}

/**
 * The rows of the current view, sorted, and the work group of each row that has one
 * (every row in grouped views; rows whose work has several versions in the others).
 * The library is sorted once per list and order; a view or a search only filters that order.
 */
export function viewRows(st) {
  const books = st.books || [];
  const ix = indexOf(books);
  const view = st.view;
  const query = st.query || '';
  const isGrouped = grouped(view);
  const sort = (st.cfg && st.cfg.librarySort) || 'added-desc';
  const status = statusesFor(books, st.jobs);
  const byStatus = STATUS_VIEWS.has(view);
  const order = byStatus ? statusOrder(ix, view, sort, status) : sortedBooks(books, sort, isGrouped);
  const facts = orderFacts(ix, order, isGrouped);
  const tag = tagOfView(view);
  // The last few filter passes (per view, order, statuses and words): the same words again (a
  // search cleared, a word typed back, a view shown again) cost nothing, and typing on at the
  // end of the words only narrows the rows of the longest earlier words it starts with. A view
  // that picks its books by status or tag keeps its rows without words apart, so any words
  // narrow them and no status is looked up while typing.
  const scope = view + '|' + sort + '|' + (ix.status && ix.status.sig) + '|';
  if (!ix.passes) ix.passes = new Map();
  if (!ix.bases) ix.bases = new Map();
  const passes = ix.passes;
  let pass = passes.get(scope + query) || (!query && ix.bases.get(scope));
  if (!pass) {
    let from = null;
    for (const p of passes.values()) if (p.scope === scope && query.startsWith(p.query) && (!from || p.query.length > from.query.length)) from = p;
    const keepBase = (p) => {
      if (ix.bases.size >= 8) ix.bases.delete(ix.bases.keys().next().value);
      ix.bases.set(scope, Object.assign(p, { scope, query: '' }));
      return p;
    };
    if (!from && query && (byStatus || tag)) from = ix.bases.get(scope) || keepBase(filterPass(ix, order, facts, null, view, '', status, tag, byStatus, isGrouped));
    pass = filterPass(ix, order, facts, from && from.kept, view, query, status, tag, byStatus, isGrouped);
    Object.assign(pass, { scope, query });
    if (!query && (byStatus || tag)) keepBase(pass);
    if (passes.size >= 8) passes.delete(passes.keys().next().value);
  } else passes.delete(scope + query);
  passes.set(scope + query, pass);
  const rows = pass.rows;
  const multi = pass.multi;
  // To Translate shows its failed books first; worked out once per pass, and only when a job
  // has failed at all.
  if (view === 'ready' && !pass.out) {
    pass.out = rows;
    if ((st.jobs || []).some((j) => j.type === 'translate' && j.state === 'failed')) {
      const failed = [];
      const rest = [];
      for (const b of rows) (status(b) === 'failed' ? failed : rest).push(b);
      if (failed.length) pass.out = failed.concat(rest);
    }
  }
  const out = pass.out || rows;
  // Looked up per drawn row only: building a map of every row's group cost as much as the filter.
  // A key's group is its book's, found by the map from key to book (the one a selection reads).
  const groups = {
    size: isGrouped ? out.length : multi,
    get(file) {
      const b = ix.byKey.get(file);
      const k = b === undefined ? -1 : ix.placeOf(b);
      if (k < 0) return undefined;
      const g = ix.groupAt[k];
      if (Array.isArray(g)) return isGrouped || g.length > 1 ? g : undefined;
      return isGrouped ? ix.groups.at(k) : undefined;
    },
    has(file) {
      return this.get(file) !== undefined;
    },
    /** get(b.file) for a book of the library, read from its place: no work key is made again. */
    of(b) {
      const k = ix.placeOf(b);
      if (k < 0) return this.get(b.file);
      const g = ix.groupAt[k];
      if (Array.isArray(g)) return isGrouped || g.length > 1 ? g : undefined;
      return isGrouped ? ix.groups.at(k) : undefined;
    },
  };
  return { rows: out, groups, status };
}

/** The view key: changes when the rows, their order or their statuses change. */
export function viewKey(view, sort, rows, status) {
  let s = view + '|' + sort + '|';
  for (const b of rows) s += b.file + status(b) + '\n';
  return s;
}

/** Whether the Inbox has a book: the first one found answers, with no counts made. */
export function anyInbox(st) {
  const books = st.books || [];
  const status = statusesFor(books, st.jobs);
  for (let k = 0; k < books.length; k++) if (status.at(k) === 'new') return true;
  return false;
}

/** The sidebar's counts: per view, and per colour. */
export function sidebarCounts(st) {
  const books = st.books || [];
  const ix = indexOf(books);
  const jobOf = latestJobs(st.jobs);
  const c = { inbox: 0, ready: 0, translated: 0, all: ix.groups.size, tags: {} };
  const tagWorks = new Map();
  const status = statusesFor(books, st.jobs, jobOf);
  for (let k = 0; k < books.length; k++) {
    const b = books[k];
    const s = status.at(k);
    if (s === 'new') c.inbox++;
    else if (READY.has(s)) c.ready++;
    else if (s === 'output') c.translated++;
    for (const t of b.tags || []) {
      if (!tagWorks.has(t)) tagWorks.set(t, new Set());
      tagWorks.get(t).add(ix.workKeyAt(k));
    }
  }
  for (const [t] of TAGS) c.tags[t] = tagWorks.has(t) ? tagWorks.get(t).size : 0;
  return c;
}
