// The book model: what every book view derives from the library scan's records. No DOM here.
// `st` below is the page state, or any object with books, jobs, view, query and cfg.

import { presetOf } from './settings.js';
import { collator, plainCollator } from './text.js';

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

const LANG_TAG = /\[(?:JP|CN|KR|TH|EN \(AI\)|EN)\]/gi;
const LANG_TAG_ONE = /\[(?:JP|CN|KR|TH|EN \(AI\)|EN)\]/i;
const RAW_NAME = /^\[\d+\]/;
const RAW_FORM = /^\[\d+\]\s*\[([^\]]*)\]\s*\[(.*)\]$/;

export const nameOf = (b) => (b.out ? b.file.slice(11) : b.file);
export const stem = (name) => name.replace(/\.cbz$/i, '');
export const isRaw = (name) => RAW_NAME.test(name);

const bare = (name) => stem(name).replace(LANG_TAG, ' ').replace(/\s+/g, ' ').trim();

/** The work key of a file name: books with equal keys are versions of one work. */
export const workKeyOfName = (name) => bare(name).toLowerCase();

/** Artist and title of a file name. */
export function nameParts(name) {
  const s = bare(name);
  const raw = RAW_FORM.exec(s);
  if (raw) return { artist: raw[1].trim(), title: raw[2].trim() };
  const dash = s.indexOf(' - ', 1);
  if (dash > 0) return { artist: s.slice(0, dash).trim(), title: s.slice(dash + 3).trim() };
  return { artist: '', title: s };
}

export function langTagOf(b) {
  const m = LANG_TAG_ONE.exec(stem(nameOf(b)));
  if (m) return m[0];
  return b.lang ? `[${b.lang}]` : '';
}

/** The language badge's text: "EN" with a raised "AI" for a translation. Answers {text, ai}. */
export function langBadge(b) {
  if (b.out) return { text: 'EN', ai: true };
  return { text: langTagOf(b).slice(1, -1), ai: false };
}

export const versionOrder = (b) => (b.out ? 2 : b.lang === 'EN' || b.lang === 'TH' ? 1 : 0);

// ---- derived facts, computed once per library answer ------------------------------------

// Artist and title are worked out only when a sort or a drawn row asks for them.
class BookFacts {
  constructor(name, wk, lower, at) {
    this.name = name;
    this.wk = wk;
    this.lower = lower;
    // Where the book is in its books array (and in the search text made from it).
    this.at = at;
    this.raw = isRaw(name);
    this.parts = null;
  }
  get artist() {
    return (this.parts || (this.parts = nameParts(this.name))).artist;
  }
  get title() {
    return (this.parts || (this.parts = nameParts(this.name))).title;
  }
}

const INDEX = new WeakMap();

/** Per-book facts and the work groups of one books array (cached by its identity). */
export function indexOf(books) {
  let ix = INDEX.get(books);
  if (ix) return ix;
  const info = new Map();
  const groups = new Map();
  const byKey = new Map();
  const lower = new Array(books.length);
  for (let k = 0; k < books.length; k++) {
    const b = books[k];
    const name = nameOf(b);
    const wk = workKeyOfName(name);
    lower[k] = b.file.toLowerCase();
    info.set(b, new BookFacts(name, wk, lower[k], k));
    byKey.set(b.file, b);
    let g = groups.get(wk);
    if (!g) groups.set(wk, (g = []));
    g.push(b);
  }
  for (const g of groups.values()) if (g.length > 1) g.sort((a, b) => versionOrder(a) - versionOrder(b));
  ix = { info, groups, byKey, sorted: new Map(), lower, search: new Array(Math.ceil(books.length / SEARCH_CHUNK)) };
  INDEX.set(books, ix);
  return ix;
}

// ---- the search text ----------------------------------------------------------------------

// The books' lower-cased keys, a few thousand to a text, each followed by a line break: one
// indexOf over a text looks through thousands of books at once, where a call per book spent
// most of its time getting to the next one. A line break can't be typed in the search field,
// so no match runs from one book into the next; words holding one are looked for book by book.
const SEARCH_CHUNK = 4096;
const SEARCH_SEP = '\n';

function searchChunk(ix, c) {
  let ch = ix.search[c];
  if (!ch) {
    const from = c * SEARCH_CHUNK;
    const keys = ix.lower.slice(from, from + SEARCH_CHUNK);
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
    ch = ix.search[c] = { from, starts, letters, text: keys.join(SEARCH_SEP) };
  }
  return ch;
}

// Pieces of text looked through once more after they are made, for words nearly every book
// holds, and their books gathered as rows, so the first real search finds its loops already
// compiled: run cold, a search that marks 50,000 books took five times as long as after.
let warmPieces = 8;

/**
 * Makes the search text of a books array ahead of the first search, for about `ms`
 * milliseconds; answers true once all of it is made. A search made before that makes the rest.
 */
export function prepareSearch(books, ms = 4) {
  const ix = indexOf(books);
  const t0 = Date.now();
  for (let c = 0; c < ix.search.length; c++) {
    if (ix.search[c] && !(warmPieces > 0)) continue;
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
      gather(ix.lower.slice(ch.from, ch.from + n), new Uint8Array(n), hit, markHits(ch, '.c', rowOf, hit));
    }
  }
  return true;
}

// Marks the rows of one piece's books that hold the words; answers how many it newly marked.
// `rowOf` gives each book's row (a version's is its work's row).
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
    if (!hit[r]) {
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
    if (!hit[r]) {
      hit[r] = 1;
      count++;
    }
  }
  return count;
}

// The rows of an order whose key, or any version's key, holds the words: a mark per row and
// how many are marked.
function searchHits(ix, rowOf, n, query) {
  const hit = new Uint8Array(n);
  let count = 0;
  for (let c = 0; c < ix.search.length; c++) count += markHits(searchChunk(ix, c), query, rowOf, hit);
  return { hit, count };
}

export const workKey = (b, books) => (books ? indexOf(books).info.get(b).wk : workKeyOfName(nameOf(b)));

/** Every version of a book's work, in version order (the book itself first among equals). */
export function versionsOf(b, books) {
  const ix = indexOf(books);
  const g = ix.groups.get(ix.info.get(b)?.wk ?? workKeyOfName(nameOf(b))) || [b];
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

export function defaultPresetFor(b, cfg) {
  if (b && b.lang === 'CN') return (cfg && cfg.cnPreset) || 'CN-DEEPSEEK';
  return (cfg && cfg.translatorPreset) || 'JP-DEEPSEEK';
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
  const info = indexOf(books).info;
  let keyCmp;
  if (key === 'title') keyCmp = (a, b) => d * collator.compare(info.get(a).title, info.get(b).title);
  else if (key === 'pages') keyCmp = (a, b) => d * ((a.pages || 0) - (b.pages || 0));
  else if (key === 'added') keyCmp = (a, b) => d * ((a.added || 0) - (b.added || 0));
  else
    keyCmp = (a, b) => {
      const x = info.get(a);
      const y = info.get(b);
      if (!x.artist !== !y.artist) return x.artist ? -1 : 1;
      return d * collator.compare(x.artist, y.artist) || collator.compare(x.title, y.title);
    };
  return (a, b) => keyCmp(a, b) || plainCollator.compare(a.file, b.file);
}

// Sorted once per library answer and sort setting; a search or a view only filters it.
function sortedBooks(books, sort, groupedView) {
  const ix = indexOf(books);
  const k = sort + (groupedView ? '|g' : '|u');
  let list = ix.sorted.get(k);
  if (!list) {
    list = groupedView ? Array.from(ix.groups.values(), (g) => g[0]) : books.slice();
    list.sort(comparator(books, sort));
    ix.sorted.set(k, list);
  }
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
 * states stay the same (a search or a view switch needs no status worked out again).
 */
export function statusesFor(books, jobs, jobOf = latestJobs(jobs)) {
  const ix = indexOf(books);
  const sig = jobsSignature(jobs);
  if (!ix.status || ix.status.sig !== sig) ix.status = { sig, map: new Map() };
  const known = ix.status.map;
  return (b) => {
    let s = known.get(b);
    if (s === undefined) {
      if (b.out) s = 'output';
      else {
        const j = jobOf(b);
        s = (j && JOB_STATUS[j.state]) || (b.translated ? 'done' : ix.info.get(b).raw ? 'new' : b.lang === 'EN' || b.lang === 'TH' ? 'english' : 'ready');
      }
      known.set(b, s);
    }
    return s;
  };
}

// What a filter pass reads of each book of a sorted order, in arrays beside it: the lower-cased
// key, the work group, whether it has several versions, and each book's row in the order (no
// map look-ups while a keystroke filters 50,000 books).
const ORDER_FACTS = new WeakMap();
function orderFacts(ix, order, grouped) {
  let f = ORDER_FACTS.get(order);
  if (!f) {
    const n = order.length;
    f = { lower: new Array(n), group: new Array(n), any: new Array(n), multi: new Uint8Array(n), rowOf: new Int32Array(ix.lower.length) };
    for (let i = 0; i < n; i++) {
      const info = ix.info.get(order[i]);
      const g = ix.groups.get(info.wk);
      f.lower[i] = info.lower;
      f.group[i] = g;
      f.rowOf[info.at] = i;
      if (g.length > 1) {
        f.multi[i] = 1;
        // Every version's key in one text, for "does any version match": the search field's
        // value never holds a line break, so no match can run across two of them.
        const facts = g.map((b) => ix.info.get(b));
        f.any[i] = facts.map((x) => x.lower).join('\n');
        // In an order of works every version finds its work's row.
        if (grouped) for (const x of facts) f.rowOf[x.at] = i;
      } else f.any[i] = info.lower;
    }
    ORDER_FACTS.set(order, f);
  }
  return f;
}

const STATUS_VIEWS = new Set(['inbox', 'ready', 'translated']);

// The marked rows of an order, in order.
function gather(order, multiOf, hit, count) {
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
  const text = isGrouped ? facts.any : facts.lower;
  const fitsBook = (b, lower) => (!query || lower.includes(query)) && (byStatus ? inViewWith(view, status(b), b, lower, '') : !tag || (b.tags || []).includes(tag));
  const rows = [];
  const kept = [];
  let multi = 0;
  const m = from ? from.length : n;
  for (let k = 0; k < m; k++) {
    const i = from ? from[k] : k;
    let ok;
    if (hit) ok = hit[i] === 1 && ((from && !(isGrouped && facts.multi[i])) || fits(i));
    else ok = plain ? !query || text[i].includes(query) : fits(i);
    if (!ok) continue;
    rows.push(order[i]);
    kept.push(i);
    multi += facts.multi[i];
  }
  return { rows, kept, multi };

  function fits(i) {
    const g = facts.group[i];
    if (isGrouped && g.length > 1) return g.some((b) => fitsBook(b, ix.info.get(b).lower));
    return fitsBook(order[i], facts.lower[i]);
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
  const order = sortedBooks(books, sort, isGrouped);
  const facts = orderFacts(ix, order, isGrouped);
  const tag = tagOfView(view);
  const byStatus = STATUS_VIEWS.has(view);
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
  const groups = {
    size: isGrouped ? out.length : multi,
    get(file) {
      const b = ix.byKey.get(file);
      if (!b) return undefined;
      const g = ix.groups.get(ix.info.get(b).wk);
      return isGrouped || g.length > 1 ? g : undefined;
    },
    has(file) {
      return this.get(file) !== undefined;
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

/** The sidebar's counts: per view, and per colour. */
export function sidebarCounts(st) {
  const books = st.books || [];
  const ix = indexOf(books);
  const jobOf = latestJobs(st.jobs);
  const c = { inbox: 0, ready: 0, translated: 0, all: ix.groups.size, tags: {} };
  const tagWorks = new Map();
  const status = statusesFor(books, st.jobs, jobOf);
  for (const b of books) {
    const s = status(b);
    if (s === 'new') c.inbox++;
    else if (READY.has(s)) c.ready++;
    else if (s === 'output') c.translated++;
    for (const t of b.tags || []) {
      if (!tagWorks.has(t)) tagWorks.set(t, new Set());
      tagWorks.get(t).add(ix.info.get(b).wk);
    }
  }
  for (const [t] of TAGS) c.tags[t] = tagWorks.has(t) ? tagWorks.get(t).size : 0;
  return c;
}

// ---- what a selection allows ------------------------------------------------------------

const langOfBook = (b) => b.lang || 'JP';

/** The preset to suggest instead after a failure with `id`. */
export function retryPreset(cfg, id) {
  const lang = presetOf(cfg, id).lang;
  if (lang === 'CN') return id === 'CN-DEEPSEEK' ? 'CN-QWEN' : 'CN-DEEPSEEK';
  return id === 'JP-DEEPSEEK' ? 'JP' : 'JP-DEEPSEEK';
}

/** Whether every one of the rows is selected (and there is one). */
/** The selected books of state `st`, in selection order; keys no longer in the library drop out. */
export function selectedBooks(st) {
  const ix = indexOf(st.books);
  return Array.from(st.selected, (k) => ix.byKey.get(k)).filter(Boolean);
}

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
