// Related books and Book Graph's layout on generated libraries, in Node (the same modules the
// page runs): the rarity data once, relatedTo per call (its distribution), linking as the graph
// does it (the longest slice between yields), and the layout's cost at several sizes.
// Usage: node bench/related_graph.mjs [books=10000]
import { relatedTo, rarityWeights, prepareRarity, dropRarity } from '../ui/src/rules/related.js';
import { graphLayoutWorker } from '../ui/src/rules/graph-layout.js';
import { indexOf } from '../ui/src/rules/model.js';
import { relatedLibrary } from './related_library.js';

const N = Number(process.argv[2]) || 10000;
const { books, rnd } = relatedLibrary(N);
const pct = (xs, p) => xs.slice().sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];
let t = performance.now();
rarityWeights(books);
console.log(`rarity data for ${N} books: ${(performance.now() - t).toFixed(0)} ms in one go`);
// Again in slices, as the page builds it: the longest time between two pauses.
dropRarity(books);
let last = performance.now();
let longestStep = 0;
let pauses = 0;
t = performance.now();
await prepareRarity(books, async () => {
  longestStep = Math.max(longestStep, performance.now() - last);
  pauses++;
  await new Promise((r) => setImmediate(r));
  last = performance.now();
});
longestStep = Math.max(longestStep, performance.now() - last);
console.log(`in slices: ${(performance.now() - t).toFixed(0)} ms, ${pauses} pauses, longest slice ${longestStep.toFixed(1)} ms`);
const times = [];
for (let i = 0; i < 1000; i++) {
  const b = books[Math.floor(rnd() * N)];
  t = performance.now();
  relatedTo(b, books, 10);
  times.push(performance.now() - t);
}
console.log(`relatedTo (1000 calls): median ${pct(times, 0.5).toFixed(2)} ms, p90 ${pct(times, 0.9).toFixed(2)}, p99 ${pct(times, 0.99).toFixed(2)}, max ${Math.max(...times).toFixed(2)}`);

// Linking as buildGraph does: chunks of 60 works, 5 related each.
const works = Array.from(indexOf(books).groups.values(), (g) => g[0]);
t = performance.now();
let longest = 0;
let slice = performance.now();
const links = [];
const nodeOf = new Map(works.map((b, i) => [indexOf(books).info.get(b).wk, i]));
const seen = new Set();
for (let i = 0; i < works.length; i++) {
  if (i % 60 === 0) {
    longest = Math.max(longest, performance.now() - slice);
    slice = performance.now();
  }
  for (const r of relatedTo(works[i], books, 5)) {
    const j = nodeOf.get(indexOf(books).info.get(r).wk);
    if (j === undefined || j === i) continue;
    const k = Math.min(i, j) * works.length + Math.max(i, j);
    if (!seen.has(k)) seen.add(k), links.push([Math.min(i, j), Math.max(i, j)]);
  }
}
console.log(`linking ${works.length} works: ${(performance.now() - t).toFixed(0)} ms, longest 60-work slice ${longest.toFixed(1)} ms, ${links.length} links`);

const { layout, islandsOf } = graphLayoutWorker();
const keys = works.map((b) => indexOf(books).info.get(b).wk);
const sizes = islandsOf(keys.length, links).islands.map((g) => g.length).sort((a, b) => b - a);
console.log(`islands: biggest ${sizes.slice(0, 3).join(', ')}, ${sizes.filter((s) => s > 1).length} linked, ${sizes.filter((s) => s === 1).length} alone`);
t = performance.now();
layout(keys, links);
console.log(`layout of this library's ${keys.length} works: ${(performance.now() - t).toFixed(0)} ms`);

// Generated graphs: one large island of 40 % of the works and many small ones.
function graph(n) {
  const k = Array.from({ length: n }, (_, i) => 'work ' + i);
  const l = [];
  const big = Math.floor(n * 0.4);
  for (let i = 1; i < big; i++) for (let e = 0; e < 2; e++) l.push([Math.floor(rnd() * i), i]);
  let i = big;
  while (i < n * 0.9) {
    const s = 2 + Math.floor(rnd() * 5);
    for (let j = 1; j < s && i + j < n; j++) l.push([i, i + j]);
    i += s;
  }
  return [k, l];
}
for (const n of [1000, 2000, 5000, 20000]) {
  const [k, l] = graph(n);
  const c0 = process.cpuUsage();
  t = performance.now();
  const out = layout(k, l);
  const c = process.cpuUsage(c0);
  console.log(`layout ${n} works (island of ${Math.floor(n * 0.4)}): ${(performance.now() - t).toFixed(0)} ms wall, ${((c.user + c.system) / 1000).toFixed(0)} ms CPU, ${out.groups} groups, ${out.alone} alone`);
}
