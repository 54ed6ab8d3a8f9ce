// Related books: ranked from the books' names ("Circle (Artist) - Title [LANG]") and their
// ComicInfo data, each reason weighted by how rare it is in the library. The card's related strip
// and Book Graph's links both come from here. No DOM here.

import { indexOf, workKey } from './model.js';
import { nameOf, nameParts, versionOrder } from './book-name.js';

export const TITLE_ONLY = 0.6;
export const TAG_WEIGHT = 0.5;

const ASCII = /^[\x00-\x7f]*$/;
// NFKC leaves plain ASCII as it is, and a library names the same few thousand people over and over.
const nfkcLower = (s) => (ASCII.test(s) ? s : s.normalize('NFKC')).toLowerCase();
const KEYS = new Map();

/** One key for names written with other capitals, blanks or punctuation. */
export function nameKey(s) {
  const text = String(s || '');
  let k = KEYS.get(text);
  if (k !== undefined) return k;
  k = ASCII.test(text) ? text.toLowerCase().replace(/[^a-z0-9]/g, '') : text.normalize('NFKC').toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');
  if (KEYS.size > 50000) KEYS.clear();
  KEYS.set(text, k);
  return k;
}

const SPLIT = /,|、|&| x /i;
const keysOf = (text) => text.split(SPLIT).map(nameKey).filter((k) => k && k !== 'unknown');

/** Circles and artists of a name's artist part: "Circle (Artist)", or one name for both. */
export function creatorsOf(artist) {
  const a = String(artist || '');
  const open = a.indexOf('(');
  if (a.endsWith(')') && open >= 0) return { circles: keysOf(a.slice(0, open).trimEnd()), artists: keysOf(a.slice(open + 1, -1)) };
  const k = keysOf(a);
  return { circles: k, artists: k.slice() };
}

const TRAILING_NUMBER = /(?:[\s\-:~#.]*(?:\b(?:vol\.?|part|ch\.?)[\s\-:~#.]*)?|[\s\-:~#.]*第)\d+\s*(?:話|巻)?$/u;
const TRAILING_PART = /(?:[\s\-:~・]+(?:zenpen|kouhen|chuuhen|jou|chuu|ge|上|中|下|ii|iii|iv)|前編|中編|後編)$/u;

/** The series of a title: without a trailing volume number or part word; '' when 2 characters or fewer. */
export function seriesOf(title) {
  const s = nfkcLower(String(title || '')).trim();
  const t = s.replace(TRAILING_NUMBER, '').replace(TRAILING_PART, '').trim();
  return Array.from(t).length > 2 ? t : '';
}

// The plain title: NFKC, lower case, every run of non-letters and non-digits one blank.
// (In plain ASCII the letters and digits are a-z and 0-9, and a simpler pattern is much faster.)
function plainTitle(title) {
  const t = String(title || '');
  if (ASCII.test(t)) return t.toLowerCase().replace(/[^a-z0-9]+/g, ' ').trim();
  return t.normalize('NFKC').toLowerCase().replace(/[^\p{L}\p{N}]+/gu, ' ').trim();
}
const SURROGATE = /[\uD800-\uDFFF]/;

// Calls `each` with every 3-character piece of the plain title padded with one blank each side
// (characters, not UTF-16 units) and then every word longer than one character, once each.
function eachPiece(plain, gram, word) {
  const padded = ' ' + plain + ' ';
  if (!SURROGATE.test(padded)) {
    for (let i = 0; i + 3 <= padded.length; i++) gram(padded.slice(i, i + 3));
    for (const w of plain.split(' ')) if (w.length > 1) word(w);
    return;
  }
  const chars = Array.from(padded);
  for (let i = 0; i + 3 <= chars.length; i++) gram(chars[i] + chars[i + 1] + chars[i + 2]);
  for (const w of plain.split(' ')) if (Array.from(w).length > 1) word(w);
}

const distinctKeys = (list) => Array.from(new Set((list || []).map(nameKey).filter((k) => k && k !== 'original')));

// Everything infoOf holds except the title's pieces and words, which the rarity data keeps as
// numbers instead of a set of texts per book.
function factsOf(b, books) {
  const f = books ? indexOf(books).info.get(b) : null;
  const parts = f ? { artist: f.artist, title: f.title } : nameParts(nameOf(b));
  const c = creatorsOf(parts.artist);
  return {
    key: f ? f.wk : workKey(b),
    series: seriesOf(parts.title),
    plain: plainTitle(parts.title),
    circles: distinctKeys(c.circles.concat(b.groups || [])),
    artists: distinctKeys(c.artists.concat(b.writers || [])),
    parodies: distinctKeys(b.parodies),
    characters: distinctKeys(b.characters),
    tags: (b.tags || []).map(String),
  };
}

const INFO = new WeakMap();

/** What relates a book to others, worked out once per book record. */
export function infoOf(b, books) {
  let info = INFO.get(b);
  if (info) return info;
  const { plain, ...facts } = factsOf(b, books && indexOf(books).info.has(b) ? books : null);
  const grams = new Set();
  const words = new Set();
  eachPiece(plain, (g) => grams.add(g), (w) => words.add(w));
  info = { ...facts, grams, words };
  INFO.set(b, info);
  return info;
}

const RARITY = new WeakMap();
const BUILDS = new WeakMap();

// How long one slice of a background build may keep the page's thread (a frame's worth, less
// the page's own work).
const SLICE_MS = 8;

// Interns texts as small numbers, so that a call compares numbers, not texts.
class Ids {
  constructor() {
    this.map = new Map();
    this.count = [];
  }
  id(text) {
    let i = this.map.get(text);
    if (i === undefined) {
      this.map.set(text, (i = this.count.length));
      this.count.push(0);
    }
    return i;
  }
  texts() {
    return Array.from(this.map.keys());
  }
}

// Every book's list of numbers end to end in one array, with where each book's starts: a call
// reads thousands of books' lists, and one flat array keeps those reads close together.
class Lists {
  constructor(n) {
    this.at = new Int32Array(n + 1);
    this.all = new Int32Array(Math.max(64, n * 2));
    this.n = 0;
  }
  push(i) {
    if (this.n === this.all.length) {
      const more = new Int32Array(this.all.length * 2);
      more.set(this.all);
      this.all = more;
    }
    this.all[this.n++] = i;
  }
  add(n, ids, list) {
    for (const t of list) this.push(ids.id(t));
    this.close(n);
  }
  close(n) {
    this.at[n + 1] = this.n;
  }
  done() {
    this.all = this.all.slice(0, this.n);
    return this;
  }
}

// The kinds of index keys, in the order a book's keys are ranked; colours come last and are not
// among the keys that make candidates.
const KINDS = ['c', 'a', 'p', 'h', 's', 'g', 'w', 't'];

// The rarity data in steps: a generator that yields every few dozen books, so that the same
// work can run in one go (rarityWeights) or in slices between the page's frames (prepareRarity).
function* rarityJob(books) {
  const N = books.length;
  const ix = {};
  for (const k of KINDS) ix[k] = new Ids();
  const works = new Ids();
  const L = {};
  for (const k of KINDS) L[k] = new Lists(N);
  const at = new Map();
  const wid = new Int32Array(N);
  const sid = new Int32Array(N).fill(-1);
  const order = new Uint8Array(N);
  // Pieces and words once per book: the call number of the last book that had each.
  let gSeen = new Int32Array(1024);
  let wSeen = new Int32Array(1024);
  const seen = (arr, i, n) => {
    if (arr[i] === n + 1) return true;
    arr[i] = n + 1;
    return false;
  };
  indexOf(books);
  for (let n = 0; n < N; n++) {
    const b = books[n];
    const f = factsOf(b, books);
    at.set(b, n);
    wid[n] = works.id(f.key);
    if (f.series) sid[n] = ix.s.id(f.series);
    order[n] = versionOrder(b);
    L.c.add(n, ix.c, f.circles);
    L.a.add(n, ix.a, f.artists);
    L.p.add(n, ix.p, f.parodies);
    L.h.add(n, ix.h, f.characters);
    L.t.add(n, ix.t, f.tags);
    eachPiece(
      f.plain,
      (g) => {
        const i = ix.g.id(g);
        if (i >= gSeen.length) gSeen = grow(gSeen);
        if (!seen(gSeen, i, n)) L.g.push(i);
      },
      (w) => {
        const i = ix.w.id(w);
        if (i >= wSeen.length) wSeen = grow(wSeen);
        if (!seen(wSeen, i, n)) L.w.push(i);
      },
    );
    L.g.close(n);
    L.w.close(n);
    if (n % 64 === 63) yield;
  }
  for (const k of KINDS) L[k].done();
  // How many books have each piece, word, parody and character.
  const counts = (k) => {
    const c = new Int32Array(ix[k].count.length);
    for (const i of L[k].all) c[i]++;
    return c;
  };
  const weights = (k, f) => Float64Array.from(counts(k), f);
  const gW = weights('g', (c) => Math.log(N / c));
  const wW = weights('w', (c) => Math.log(N / c));
  const scale = Math.log(Math.max(2, N / 2));
  const pW = weights('p', (c) => Math.log(N / c) / scale);
  const hW = weights('h', (c) => Math.log(N / c) / scale);
  const rare = Math.log(N / Math.max(20, N / 50));
  yield;

  // Each book's index keys as numbers (a kind's first number + the text's number), in ranking
  // order; then each key's books in library order, all in one array.
  const first = {};
  let total = 0;
  for (const k of KINDS) {
    first[k] = total;
    total += ix[k].count.length;
  }
  const keys = new Lists(N);
  const colours = new Lists(N);
  const gSum = new Float64Array(N);
  const wSum = new Float64Array(N);
  const many = new Int32Array(total + 1);
  const list = (k, n, use) => {
    const l = L[k];
    for (let j = l.at[n]; j < l.at[n + 1]; j++) if (!use || use(l.all[j])) keys.push(first[k] + l.all[j]);
  };
  for (let n = 0; n < N; n++) {
    list('c', n);
    list('a', n);
    list('p', n);
    list('h', n);
    if (sid[n] >= 0) keys.push(first.s + sid[n]);
    let sum = 0;
    list('g', n, (g) => ((sum += gW[g]), gW[g] >= rare));
    gSum[n] = sum;
    sum = 0;
    list('w', n, (w) => ((sum += wW[w]), wW[w] >= rare));
    wSum[n] = sum;
    keys.close(n);
    for (let j = L.t.at[n]; j < L.t.at[n + 1]; j++) colours.push(first.t + L.t.all[j]);
    colours.close(n);
    if (n % 250 === 249) yield;
  }
  keys.done();
  colours.done();
  for (const k of keys.all) many[k + 1]++;
  for (const k of colours.all) many[k + 1]++;
  for (let k = 0; k < total; k++) many[k + 1] += many[k];
  const postAt = many;
  const post = new Int32Array(postAt[total]);
  const fill = postAt.slice(0, total);
  for (let n = 0; n < N; n++) {
    for (let j = keys.at[n]; j < keys.at[n + 1]; j++) post[fill[keys.all[j]]++] = n;
    for (let j = colours.at[n]; j < colours.at[n + 1]; j++) post[fill[colours.all[j]]++] = n;
    if (n % 2000 === 1999) yield;
  }
  yield;
  const asMap = (k, w) => {
    const m = new Map();
    for (const [t, i] of ix[k].map) m.set(t, w[i]);
    return m;
  };
  let index = null;
  let maps = null;
  const named = () =>
    maps || (maps = { grams: asMap('g', gW), words: asMap('w', wW), parodies: asMap('p', pW), characters: asMap('h', hW) });
  return {
    N, at, wid, sid, order, books, post, postAt, keys, colours, L, gSum, wSum, gW, wW, pW, hW, rare,
    // Per call: which works have an entry and where (a call number marks them, so nothing is cleared).
    mark: new Int32Array(works.count.length), slot: new Int32Array(works.count.length), gMark: new Int32Array(gW.length),
    wMark: new Int32Array(wW.length), call: 0,
    // By name, for whoever asks: the texts' weights and the index by key text.
    get grams() {
      return named().grams;
    },
    get words() {
      return named().words;
    },
    get parodies() {
      return named().parodies;
    },
    get characters() {
      return named().characters;
    },
    get index() {
      if (index) return index;
      index = new Map();
      for (const k of KINDS) {
        for (const [t, i] of ix[k].map) {
          const key = first[k] + i;
          if (postAt[key + 1] > postAt[key]) index.set(k + t, Array.from(post.subarray(postAt[key], postAt[key + 1]), (n) => books[n]));
        }
      }
      return index;
    },
  };
}

const grow = (a) => {
  const b = new Int32Array(a.length * 2);
  b.set(a);
  return b;
};

// Runs a list's build for up to `ms` milliseconds (to the end when ms is Infinity); answers
// the rarity data once done, else null.
function advance(books, ms) {
  const r = RARITY.get(books);
  if (r) return r;
  let job = BUILDS.get(books);
  if (!job) BUILDS.set(books, (job = { steps: rarityJob(books), done: null }));
  const end = performance.now() + ms;
  let step;
  do step = job.steps.next();
  while (!step.done && performance.now() < end);
  if (!step.done) return null;
  RARITY.set(books, step.value);
  BUILDS.delete(books);
  return step.value;
}

/** The rarity data of a library list, worked out once per list. */
export const rarityWeights = (books) => advance(books, Infinity);

/**
 * Works out the rarity data of a list in slices of a few milliseconds between the page's other
 * work; answers it once done (null when dropped meanwhile). `pause` gives the thread back (a
 * timer by default); `ms` is the length of a slice.
 */
export function prepareRarity(books, pause = () => new Promise((r) => setTimeout(r, 0)), ms = SLICE_MS) {
  const ready = advance(books, ms);
  if (ready) return Promise.resolve(ready);
  const job = BUILDS.get(books);
  if (!job.done) {
    job.done = (async () => {
      for (;;) {
        await pause();
        // Dropped meanwhile: a newer list or a rebuild asks again.
        if (!RARITY.has(books) && BUILDS.get(books) !== job) return null;
        const r = advance(books, ms);
        if (r) return r;
      }
    })();
  }
  return job.done;
}

/**
 * The rarity data of a list when it is ready or takes no more than one more slice to finish (a
 * small library); else null, and prepareRarity goes on with the rest.
 */
export const rarityIfReady = (books) => advance(books, SLICE_MS);

/** Forgets the rarity data of a list (colours may have changed on disk). */
export const dropRarity = (books) => {
  RARITY.delete(books);
  BUILDS.delete(books);
};

/** Twice the weight two sets share over the weight of both; 1 means the same. */
export function weightedDice(a, b, weights) {
  let common = 0;
  let total = 0;
  for (const x of a) {
    const w = weights.get(x) || 0;
    total += w;
    if (b.has(x)) common += w;
  }
  for (const x of b) total += weights.get(x) || 0;
  return total > 0 ? (2 * common) / total : 0;
}

// How many numbers two books' lists share (each list distinct and short).
const shared = (l, me, o) => {
  const all = l.all;
  const oEnd = l.at[o + 1];
  let n = 0;
  for (let i = l.at[me], end = l.at[me + 1]; i < end; i++) {
    const x = all[i];
    for (let j = l.at[o]; j < oEnd; j++) {
      if (all[j] === x) {
        n++;
        break;
      }
    }
  }
  return n;
};

// The summed weight (each capped at 1) of the numbers two books' lists share.
const sharedWeight = (l, me, o, w) => {
  const all = l.all;
  const oEnd = l.at[o + 1];
  let sum = 0;
  for (let i = l.at[me], end = l.at[me + 1]; i < end; i++) {
    const x = all[i];
    for (let j = l.at[o]; j < oEnd; j++) {
      if (all[j] === x) {
        sum += Math.min(1, w[x]);
        break;
      }
    }
  }
  return sum;
};

// The weight of the other book's numbers that carry the call number in `mark` (the first book's).
const common = (l, o, mark, call, w) => {
  const all = l.all;
  let c = 0;
  for (let i = l.at[o], end = l.at[o + 1]; i < end; i++) {
    const x = all[i];
    if (mark[x] === call) c += w[x];
  }
  return c;
};

/** The related books of a book, best first, with their scores: [{book, score}]. */
export function relatedScores(b, books, n = 10) {
  const R = rarityWeights(books);
  const me = R.at.get(b);
  if (me === undefined || n <= 0) return [];
  const { wid, sid, order, post, postAt, mark, slot, keys, colours, L } = R;
  const own = wid[me];
  // One entry per work, the source-most version representing it, in the order works came in;
  // a call number marks the works entered (candidates +call, colour-only -call).
  const call = ++R.call;
  const entries = [];
  for (let k = keys.at[me]; k < keys.at[me + 1]; k++) {
    const key = keys.all[k];
    for (let j = postAt[key], end = postAt[key + 1]; j < end; j++) {
      const o = post[j];
      const w = wid[o];
      if (w === own) continue;
      if (mark[w] !== call) {
        mark[w] = call;
        slot[w] = entries.length;
        entries.push(o);
      } else if (order[o] < order[entries[slot[w]]]) entries[slot[w]] = o;
    }
  }
  const colourOnly = [];
  for (let k = colours.at[me]; k < colours.at[me + 1]; k++) {
    const key = colours.all[k];
    for (let j = postAt[key], end = postAt[key + 1]; j < end; j++) {
      const o = post[j];
      const w = wid[o];
      if (w === own || mark[w] === call) continue;
      if (mark[w] !== -call) {
        mark[w] = -call;
        slot[w] = colourOnly.length;
        colourOnly.push(o);
      } else if (order[o] < order[colourOnly[slot[w]]]) colourOnly[slot[w]] = o;
    }
  }

  // The best n in one pass: a later entry goes after the earlier ones of an equal score.
  const top = [];
  const offer = (o, score) => {
    if (top.length === n && score <= top[n - 1].score) return;
    let i = top.length;
    while (i > 0 && top[i - 1].score < score) i--;
    top.splice(i, 0, { book: books[o], score });
    if (top.length > n) top.pop();
  };
  for (const o of colourOnly) {
    const days = Math.abs((b.added || 0) - (books[o].added || 0)) / 86400;
    offer(o, TAG_WEIGHT * shared(L.t, me, o) + 0.1 / (1 + days));
  }
  if (!entries.length) return top;
  const { gMark, wMark, gW, wW, pW, hW, gSum, wSum } = R;
  for (let i = L.g.at[me]; i < L.g.at[me + 1]; i++) gMark[L.g.all[i]] = call;
  for (let i = L.w.at[me]; i < L.w.at[me + 1]; i++) wMark[L.w.all[i]] = call;
  const mySeries = sid[me];
  const coloured = L.t.at[me + 1] > L.t.at[me];
  for (let e = 0; e < entries.length; e++) {
    const o = entries[e];
    const artists = shared(L.a, me, o);
    const circles = shared(L.c, me, o);
    const series = mySeries >= 0 && mySeries === sid[o] ? 1 : 0;
    const tagged = 3 * sharedWeight(L.p, me, o, pW) + 1.5 * Math.min(2, sharedWeight(L.h, me, o, hW));
    const gt = gSum[me] + gSum[o];
    const wt = wSum[me] + wSum[o];
    const sim = Math.max(gt > 0 ? (2 * common(L.g, o, gMark, call, gW)) / gt : 0, wt > 0 ? (2 * common(L.w, o, wMark, call, wW)) / wt : 0);
    const tags = coloured ? shared(L.t, me, o) : 0;
    if (!artists && !circles && !series && tagged < 0.5 && sim < TITLE_ONLY && !tags) continue;
    offer(o, 4 * series + 3 * artists + 2 * circles + tagged + 2 * sim + TAG_WEIGHT * tags);
  }
  return top;
}

/** The related books of a book, best first (10 unless told). */
export const relatedTo = (b, books, n = 10) => relatedScores(b, books, n).map((e) => e.book);
