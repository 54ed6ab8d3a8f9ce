// Related books: ranked from the books' names ("Circle (Artist) - Title [LANG]") and their
// ComicInfo data, each reason weighted by how rare it is in the library. The card's related strip
// and Book Graph's links both come from here. No DOM here.

import { nameOf, nameParts, workKey, versionOrder } from './model.js';

export const TITLE_ONLY = 0.6;
export const TAG_WEIGHT = 0.5;

/** One key for names written with other capitals, blanks or punctuation. */
export const nameKey = (s) => String(s || '').normalize('NFKC').toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');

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
  const s = String(title || '').normalize('NFKC').toLowerCase().trim();
  const t = s.replace(TRAILING_NUMBER, '').replace(TRAILING_PART, '').trim();
  return Array.from(t).length > 2 ? t : '';
}

function titlePieces(title) {
  const plain = String(title || '').normalize('NFKC').toLowerCase().replace(/[^\p{L}\p{N}]+/gu, ' ').trim();
  const chars = Array.from(' ' + plain + ' ');
  const grams = new Set();
  for (let i = 0; i + 3 <= chars.length; i++) grams.add(chars[i] + chars[i + 1] + chars[i + 2]);
  const words = new Set(plain.split(' ').filter((w) => Array.from(w).length > 1));
  return { grams, words };
}

const distinctKeys = (list) => Array.from(new Set((list || []).map(nameKey).filter((k) => k && k !== 'original')));

const INFO = new WeakMap();

/** What relates a book to others, worked out once per book record. */
export function infoOf(b, books) {
  let info = INFO.get(b);
  if (info) return info;
  const parts = nameParts(nameOf(b));
  const c = creatorsOf(parts.artist);
  const { grams, words } = titlePieces(parts.title);
  info = {
    key: workKey(b, books),
    series: seriesOf(parts.title),
    grams,
    words,
    circles: distinctKeys(c.circles.concat(b.groups || [])),
    artists: distinctKeys(c.artists.concat(b.writers || [])),
    parodies: distinctKeys(b.parodies),
    characters: distinctKeys(b.characters),
    tags: (b.tags || []).map(String),
  };
  INFO.set(b, info);
  return info;
}

const RARITY = new WeakMap();

/** The rarity data of a library list, worked out once per list. */
export function rarityWeights(books) {
  let r = RARITY.get(books);
  if (r) return r;
  const N = books.length;
  const counts = { g: new Map(), w: new Map(), p: new Map(), h: new Map() };
  const bump = (m, k) => m.set(k, (m.get(k) || 0) + 1);
  const infos = books.map((b) => infoOf(b, books));
  for (const i of infos) {
    for (const g of i.grams) bump(counts.g, g);
    for (const w of i.words) bump(counts.w, w);
    for (const p of i.parodies) bump(counts.p, p);
    for (const h of i.characters) bump(counts.h, h);
  }
  const plain = (m) => {
    const out = new Map();
    for (const [k, n] of m) out.set(k, Math.log(N / n));
    return out;
  };
  const scaled = (m) => {
    const out = new Map();
    const d = Math.log(Math.max(2, N / 2));
    for (const [k, n] of m) out.set(k, Math.log(N / n) / d);
    return out;
  };
  const grams = plain(counts.g);
  const words = plain(counts.w);
  const rare = Math.log(N / Math.max(20, N / 50));
  const index = new Map();
  const put = (k, b) => {
    let l = index.get(k);
    if (!l) index.set(k, (l = []));
    l.push(b);
  };
  for (let n = 0; n < N; n++) {
    const b = books[n];
    const i = infos[n];
    for (const k of keysOfInfo(i, grams, words, rare)) put(k, b);
    for (const t of i.tags) put('t' + t, b);
  }
  r = { grams, words, parodies: scaled(counts.p), characters: scaled(counts.h), rare, index };
  RARITY.set(books, r);
  return r;
}

/** Forgets the rarity data of a list (colours may have changed on disk). */
export const dropRarity = (books) => RARITY.delete(books);

// A book's index keys except its colours, in ranking order.
function keysOfInfo(i, grams, words, rare) {
  const keys = [];
  for (const c of i.circles) keys.push('c' + c);
  for (const a of i.artists) keys.push('a' + a);
  for (const p of i.parodies) keys.push('p' + p);
  for (const h of i.characters) keys.push('h' + h);
  if (i.series) keys.push('s' + i.series);
  for (const g of i.grams) if (grams.get(g) >= rare) keys.push('g' + g);
  for (const w of i.words) if (words.get(w) >= rare) keys.push('w' + w);
  return keys;
}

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

const shared = (mine, theirs) => {
  let n = 0;
  for (const x of mine) if (theirs.includes(x)) n++;
  return n;
};

/** The related books of a book, best first, with their scores: [{book, score}]. */
export function relatedScores(b, books, n = 10) {
  const R = rarityWeights(books);
  const me = infoOf(b, books);
  // One entry per work, the source-most version representing it, in the order works came in.
  const enter = (map, o) => {
    const oi = infoOf(o, books);
    if (oi.key === me.key) return;
    const had = map.get(oi.key);
    if (had && versionOrder(had) <= versionOrder(o)) return;
    map.set(oi.key, o);
  };
  const cand = new Map();
  for (const k of keysOfInfo(me, R.grams, R.words, R.rare)) for (const o of R.index.get(k) || []) enter(cand, o);
  const colourOnly = new Map();
  for (const t of me.tags) for (const o of R.index.get('t' + t) || []) if (!cand.has(infoOf(o, books).key)) enter(colourOnly, o);

  const out = [];
  for (const o of colourOnly.values()) {
    const colours = shared(me.tags, infoOf(o, books).tags);
    const days = Math.abs((b.added || 0) - (o.added || 0)) / 86400;
    out.push({ book: o, score: TAG_WEIGHT * colours + 0.1 / (1 + days) });
  }
  for (const o of cand.values()) {
    const oi = infoOf(o, books);
    const artists = shared(me.artists, oi.artists);
    const circles = shared(me.circles, oi.circles);
    const series = me.series && me.series === oi.series ? 1 : 0;
    let parody = 0;
    for (const p of me.parodies) if (oi.parodies.includes(p)) parody += Math.min(1, R.parodies.get(p) || 0);
    let chars = 0;
    for (const h of me.characters) if (oi.characters.includes(h)) chars += Math.min(1, R.characters.get(h) || 0);
    const tagged = 3 * parody + 1.5 * Math.min(2, chars);
    const sim = Math.max(weightedDice(me.grams, oi.grams, R.grams), weightedDice(me.words, oi.words, R.words));
    const colours = shared(me.tags, oi.tags);
    if (!artists && !circles && !series && tagged < 0.5 && sim < TITLE_ONLY && !colours) continue;
    out.push({ book: o, score: 4 * series + 3 * artists + 2 * circles + tagged + 2 * sim + TAG_WEIGHT * colours });
  }
  out.sort((x, y) => y.score - x.score);
  return out.slice(0, n);
}

/** The related books of a book, best first (10 unless told). */
export const relatedTo = (b, books, n = 10) => relatedScores(b, books, n).map((e) => e.book);
