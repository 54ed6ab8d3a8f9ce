// The script a search keystroke and a view switch cost in the book model, without the window:
// viewRows over a generated library of N books, once the library has been sorted and its search
// text made (as the window makes it in idle slices after drawing a list; timed on its own). The
// words are typed five times: the first time shows a filter pass, the others the passes kept.
// First of all, a launch's first drawing of the Inbox, from the library's answer on.
//
//   node bench/view_rows.mjs [BOOKS...] [--model PATH]     (default 10000 50000)
//
// --model compares another copy of rules/model.js (for example an older one from git show).
// Prints the median and the worst of each figure in ms, and one JSON line.

import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const args = process.argv.slice(2);
const at = args.indexOf('--model');
const modelPath = at >= 0 ? path.resolve(args.splice(at, 2)[1]) : new URL('../ui/src/rules/model.js', import.meta.url).pathname;
const sizes = args.length ? args.map(Number) : [10000, 50000];
const model = await import(pathToFileURL(modelPath).href);
const { viewRows } = model;

const ARTISTS = ['Aoki', 'Béla', 'Chen', 'Dara', 'Eiko', 'Fumi', 'Goro', 'Hana', 'Iori', 'Jun', 'Kaito', 'Luz'];
const WORDS = ['Summer', 'Night', 'Rain', 'Garden', 'Letter', 'Moon', 'Star', 'River', 'Dream', 'Train', 'Sea', 'Road'];
const LANGS = ['JP', 'JP', 'JP', 'CN', 'KR', 'EN'];

function library(n) {
  let seed = 7;
  const rnd = (k) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % k);
  const books = [];
  for (let i = 1; books.length < n; i++) {
    const artist = `${ARTISTS[rnd(12)]} ${rnd(400) + 1}`;
    const title = `${WORDS[rnd(12)]} ${WORDS[rnd(12)]} ${i}`;
    const lang = LANGS[rnd(6)];
    const file = i % 5 === 0 ? `[${100000 + i}][${artist}][${title}] [${lang}].cbz` : `${artist} - ${title} [${lang}].cbz`;
    books.push({ file, lang, pages: 20 + rnd(200), added: 1700000000 - i * 60, tags: i % 17 === 0 ? [6] : [] });
    if (i % 10 === 0 && lang !== 'EN') books.push({ file: `translated/${artist} - ${title} [EN (AI)].cbz`, out: true, lang: 'EN', pages: 20, added: 1700000000 - i * 60 + 5, source: file });
  }
  return books.slice(0, n);
}

const med = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
const time = (fn) => {
  const t0 = performance.now();
  fn();
  return performance.now() - t0;
};

const out = {};
for (const n of sizes) {
  // A launch into the Inbox: the library's first answer, asked whether the Inbox has a book, and
  // its rows (a fresh copy of the library, as each answer is).
  const launch = { books: library(n), jobs: [], view: 'inbox', query: '', cfg: { librarySort: 'added-desc' } };
  const inbox = time(() => {
    if (model.anyInbox) model.anyInbox(launch);
    viewRows(launch);
  });
  const books = library(n);
  const st = { books, jobs: [], view: 'all', query: '', cfg: { librarySort: 'added-desc' } };
  const first = time(() => viewRows(st));
  // An older model has no search text to make.
  const text = model.prepareSearch ? time(() => model.prepareSearch(books, Infinity)) : 0;
  const keys = [];
  const firstKeys = [];
  for (let round = 0; round < 5; round++) {
    for (const q of ['a', 'ao', 'aok', 'aoki 1', 'summer', 'zzzz', '']) {
      st.query = q;
      (round ? keys : firstKeys).push(time(() => viewRows(st)));
    }
  }
  st.query = '';
  const views = [];
  for (let round = 0; round < 5; round++) {
    for (const v of ['inbox', 'ready', 'translated', 'all', 'tag-6']) {
      st.view = v;
      views.push(time(() => viewRows(st)));
    }
  }
  st.view = 'all';
  st.cfg.librarySort = 'title-asc';
  const resort = time(() => viewRows(st));
  out[n] = { first_inbox_ms: +inbox.toFixed(1), first_sort_ms: +first.toFixed(1), search_text_ms: +text.toFixed(1), keystroke_ms_median: +med(keys).toFixed(2), keystroke_ms_max: +Math.max(...keys).toFixed(2),
    keystroke_first_time_ms: firstKeys.map((k) => +k.toFixed(2)),
    view_switch_ms_median: +med(views).toFixed(2), view_switch_ms_max: +Math.max(...views).toFixed(2), title_sort_ms: +resort.toFixed(1) };
  console.log(`${n} books: first Inbox ${out[n].first_inbox_ms} ms, first sort ${out[n].first_sort_ms} ms, search text ${out[n].search_text_ms} ms; keystroke median ${out[n].keystroke_ms_median} ms, worst ${out[n].keystroke_ms_max} ms,` +
    ` words typed the first time ${out[n].keystroke_first_time_ms.join(' / ')} ms;` +
    ` view median ${out[n].view_switch_ms_median} ms, worst ${out[n].view_switch_ms_max} ms; title sort ${out[n].title_sort_ms} ms`);
}
console.log('measured ' + JSON.stringify({ model: modelPath, ...out }));
