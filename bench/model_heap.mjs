// What the book model holds of a library answer, step by step, measured in JavaScriptCore after
// full collections (bench/model-heap.sh builds and runs it): the parsed records, the index, the
// first drawing's sorted order and counts with a look-up by key, the search text and a few
// searches. The same figures at every run; the window's own figures move with its collections.
// MODEL names another copy of ui/src/rules (set by model-heap.sh); LIST the answer's JSON file.
import { indexOf, viewRows, sidebarCounts, anyInbox, prepareSearch } from 'MODEL/model.js';

const MB = (x) => (x / 1048576).toFixed(2);
const live = () => {
  gc();
  gc();
  return stats().heapSize;
};
const rows = [];
const at0 = live();
let text = readFile(globalThis.LIST);
let books = JSON.parse(text).ok;
text = null;
const steps = [
  ['records', () => {}],
  ['index', () => indexOf(books)],
  ['first drawing', () => {
    const st = { books, jobs: [], view: 'all', query: '', cfg: { librarySort: 'added-desc', libraryLayout: 'list' } };
    anyInbox(st);
    viewRows(st);
    sidebarCounts(st);
    indexOf(books).byKey.get(books[books.length >> 1].file);
  }],
  ['search text', () => {
    while (!prepareSearch(books, 1000));
  }],
  ['searches', () => {
    const st = { books, jobs: [], view: 'all', query: '', cfg: { librarySort: 'added-desc', libraryLayout: 'list' } };
    for (const q of ['a', 'ao', 'aok', 'aoki 1', 'summer', 'zzzz', '']) viewRows({ ...st, query: q });
  }],
];
let before = at0;
for (const [name, step] of steps) {
  step();
  const now = live();
  rows.push([name, now - before]);
  before = now;
}
for (const [name, bytes] of rows) print(`${name.padEnd(16)} ${MB(bytes).padStart(8)} MB  ${(bytes / books.length).toFixed(1).padStart(7)} B a book`);
print(`${'all'.padEnd(16)} ${MB(before - at0).padStart(8)} MB  ${((before - at0) / books.length).toFixed(1).padStart(7)} B a book`);
print('measured ' + JSON.stringify({ books: books.length, mib: Object.fromEntries(rows.map(([n, b]) => [n, +MB(b)])), all_mib: +MB(before - at0) }));
