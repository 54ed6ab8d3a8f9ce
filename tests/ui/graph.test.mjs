// Book Graph's rules: the layout worker's code, the camera, hit tests, the pan threshold, the
// glide, and the cover queue's limits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { graphLayoutWorker, graphLayoutSource } from '../../ui/src/rules/graph-layout.js';
import {
  zoomAt, fitCamera, flightAt, hitTest, isPan, keepSamples, glideSpeed, glideStep, coverCrop, shortName, toScreen, toGraph,
  Lru, CoverQueue, K_MIN, K_MAX, layerPlace, layerMargins,
} from '../../ui/src/rules/graph-camera.js';
import { indexOf } from '../../ui/src/rules/model.js';

const { layout, hash } = graphLayoutWorker();

// A deterministic library of links: one island of `big`, small islands, and works alone.
function library(n, big) {
  const keys = Array.from({ length: n }, (_, i) => `artist ${i % 37} - work ${i}`);
  const links = [];
  let seed = 7;
  const rnd = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296;
  for (let i = 1; i < big; i++) links.push([Math.floor(rnd() * i), i]);
  let i = big;
  while (i < n * 0.8) {
    const s = 2 + Math.floor(rnd() * 4);
    for (let j = 1; j < s && i + j < n; j++) links.push([i, i + j]);
    i += s;
  }
  return { keys, links };
}

test('the hash is 32-bit FNV-1a over UTF-16 code units, in [0, 1)', () => {
  assert.equal(hash(''), 2166136261 / 4294967296);
  assert.equal(hash('a'), 0xe40c292c / 4294967296);
  assert.equal(hash('foobar'), 0xbf9cf968 / 4294967296);
  for (const t of ['x', '日本', '😀', 'a long work key']) assert.ok(hash(t) >= 0 && hash(t) < 1);
});

test('the same library laid out twice gives identical positions, both below and above the all-pairs size', () => {
  for (const [n, big] of [[120, 40], [900, 420]]) {
    const { keys, links } = library(n, big);
    const a = layout(keys, links);
    const b = layout(keys.slice(), links.map((l) => l.slice()));
    assert.deepEqual(a, b, `${n} works`);
    assert.ok(a.pos.every((p) => Number.isFinite(p.x) && Number.isFinite(p.y)));
  }
});

test('islands spiral out biggest first; works without links lie in the ring', () => {
  const { keys, links } = library(300, 60);
  const out = layout(keys, links);
  const dist = (p) => Math.hypot(p.x, p.y);
  const bigMean = out.pos.slice(0, 60).reduce((s, p) => s + dist(p), 0) / 60;
  const alone = new Set(keys.map((_, i) => i));
  for (const [a, b] of links) alone.delete(a), alone.delete(b);
  assert.equal(out.alone, alone.size);
  const linkedFar = Math.max(...out.pos.filter((_, i) => !alone.has(i)).map(dist));
  for (const i of alone) assert.ok(dist(out.pos[i]) > linkedFar, 'every lone work lies outside the islands');
  assert.ok(bigMean < linkedFar / 2, 'the biggest island sits in the middle');
  // Covers of one island do not overlap once laid out.
  const isl = out.pos.slice(0, 60);
  let overlaps = 0;
  for (let i = 0; i < isl.length; i++) for (let j = i + 1; j < isl.length; j++) if (Math.abs(isl[i].x - isl[j].x) < 38 && Math.abs(isl[i].y - isl[j].y) < 50) overlaps++;
  assert.equal(overlaps, 0);
});

test('a graph without links puts every work in the ring with 0 groups', () => {
  const keys = Array.from({ length: 50 }, (_, i) => `w${i}`);
  const out = layout(keys, []);
  assert.equal(out.groups, 0);
  assert.equal(out.alone, 50);
  for (let i = 0; i < 50; i++) {
    const r = Math.hypot(out.pos[i].x, out.pos[i].y);
    assert.ok(r >= 120 - 1e-9, 'the ring starts 120 units out');
    assert.ok(Math.abs(Math.hypot(out.home[i].x, out.home[i].y) - (r - 60)) < 1e-6, 'home is 60 units further in');
  }
  assert.deepEqual(layout([], []), { pos: [], home: [], groups: 0, alone: 0 });
});

test('two versions of a work give one node', () => {
  const book = (file, extra = {}) => ({ file, out: file.startsWith('translated/'), lang: null, tags: [], ...extra });
  const books = [book('A - Work [JP].cbz', { lang: 'JP' }), book('A - Work [EN].cbz', { lang: 'EN' }), book('translated/A - Work [EN (AI)].cbz'), book('B - Other.cbz')];
  const works = Array.from(indexOf(books).groups.values(), (g) => g[0].file);
  assert.deepEqual(works, ['A - Work [JP].cbz', 'B - Other.cbz'], 'the source stands for its work');
});

test('the worker runs from its own source text', () => {
  let sent = null;
  const scope = { postMessage: (m) => (sent = m) };
  new Function('self', graphLayoutSource())(scope);
  scope.onmessage({ data: { run: 3, keys: ['a', 'b', 'c'], links: [[0, 1]] } });
  assert.equal(sent.run, 3);
  assert.equal(sent.groups, 1);
  assert.equal(sent.alone, 1);
  assert.deepEqual(sent.pos, layout(['a', 'b', 'c'], [[0, 1]]).pos);
});

test('the camera: zoom limits, zoom about a point, fit, flights', () => {
  const cam = { x: 10, y: -5, k: 1 };
  let c = cam;
  for (let i = 0; i < 50; i++) c = zoomAt(c, 1.4, 100, 100, 800, 600);
  assert.equal(c.k, K_MAX);
  for (let i = 0; i < 80; i++) c = zoomAt(c, 1 / 1.4, 100, 100, 800, 600);
  assert.equal(c.k, K_MIN);
  const before = toGraph(cam, 123, 456, 800, 600);
  const z = zoomAt(cam, 2.5, 123, 456, 800, 600);
  const after = toGraph(z, 123, 456, 800, 600);
  assert.ok(Math.abs(before.x - after.x) < 1e-9 && Math.abs(before.y - after.y) < 1e-9, 'the point under the pointer stays');
  const s = toScreen(z, after.x, after.y, 800, 600);
  assert.ok(Math.abs(s.x - 123) < 1e-9 && Math.abs(s.y - 456) < 1e-9);
  const f = fitCamera([{ x: -100, y: -50 }, { x: 300, y: 150 }], 640, 480);
  assert.deepEqual(f, { x: 100, y: 50, k: Math.min(640 / 520, 480 / 320) });
  assert.deepEqual(fitCamera([], 640, 480), { x: 0, y: 0, k: 1 });
  const one = fitCamera([{ x: 5, y: 5 }], 0, 0);
  assert.ok(one.k >= K_MIN && Number.isFinite(one.k));
  const fl = flightAt({ x: 0, y: 0, k: 1 }, { x: 100, y: 0, k: 4 }, 0.5);
  assert.equal(fl.x, 87.5);
  assert.equal(fl.k, Math.pow(4, 0.875));
  assert.deepEqual(flightAt({ x: 0, y: 0, k: 1 }, { x: 100, y: 0, k: 4 }, 1), { x: 100, y: 0, k: 4 });
});

test('hit tests, the pan threshold and the glide', () => {
  const pos = [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 500, y: 500 }];
  const cam = { x: 0, y: 0, k: 1 };
  assert.equal(hitTest(pos, cam, 400 + 12, 300, 800, 600), 1, 'the topmost (last drawn) node wins');
  assert.equal(hitTest(pos, cam, 400 - 14, 300 + 20, 800, 600), 0);
  assert.equal(hitTest(pos, cam, 400 - 16, 300, 800, 600), -1);
  const far = { x: 0, y: 0, k: 0.05 };
  assert.equal(hitTest([{ x: 0, y: 0 }], far, 400 + 5.9, 300 + 7.9, 800, 600), 0, 'at least 12 × 16 pixels when zoomed out');
  assert.equal(hitTest([{ x: 0, y: 0 }], far, 400 + 6.5, 300, 800, 600), -1);
  for (const [dx, dy, pan] of [[0, 0, false], [3, 0, false], [2, 2, false], [0, -3, false], [3.1, 0, true], [3, 1, true], [-2.2, -2.2, true]]) assert.equal(isPan(dx, dy), pan, `${dx},${dy}`);
  const samples = [{ t: 0, x: 0, y: 0 }, { t: 40, x: 5, y: 0 }, { t: 80, x: 10, y: 0 }, { t: 160, x: 20, y: 4 }];
  const kept = keepSamples(samples, 160);
  assert.deepEqual(kept.map((s) => s.t), [80, 160], 'the last 100 ms, at least 2');
  assert.equal(keepSamples(samples.slice(0, 2), 5000).length, 2);
  assert.deepEqual(glideSpeed(kept, 170), { vx: 10 / 80, vy: 4 / 80 });
  assert.equal(glideSpeed(kept, 211), null, 'no glide after a 50 ms rest');
  assert.equal(glideSpeed([{ t: 5, x: 0, y: 0 }, { t: 5, x: 3, y: 0 }], 5), null);
  let v = { vx: 1, vy: 0 };
  let c = { x: 0, y: 0, k: 1 };
  const r = glideStep(c, v, 100);
  assert.equal(r.cam.x, 32, 'a frame counts at most 32 ms');
  assert.ok(Math.abs(r.v.vx - Math.pow(0.995, 32)) < 1e-12);
  let frames = 0;
  while (v && frames < 10000) {
    const s = glideStep(c, v, 16);
    c = s.cam;
    v = s.v;
    frames++;
  }
  assert.ok(frames > 10 && frames < 1000, 'a glide ends by itself');
});

test('a frame that draws more large covers than are kept asks for no more than fit, and a still view asks for none', () => {
  // The drawing's protocol: a cover not kept is asked for only while the frame has room.
  const lru = new Lru(3);
  let fetches = 0;
  const evicted = [];
  const frame = (keys) => {
    lru.beginFrame();
    const drawn = [];
    for (const k of keys) {
      if (!lru.has(k) && !lru.room()) continue;
      if (lru.use(k) === undefined) {
        fetches++;
        evicted.push(...lru.set(k, k));
      }
      drawn.push(k);
    }
    return drawn;
  };
  const onScreen = ['a', 'b', 'c', 'd', 'e'];
  assert.deepEqual(frame(onScreen), ['a', 'b', 'c']);
  assert.equal(fetches, 3);
  for (let i = 0; i < 5; i++) assert.deepEqual(frame(onScreen), ['a', 'b', 'c']);
  assert.equal(fetches, 3, 'the same view again fetches nothing');
  assert.deepEqual(evicted, []);
  // Panned: what the new frame draws pushes out only what it no longer draws.
  assert.deepEqual(frame(['c', 'd', 'e', 'f']), ['c', 'd', 'e']);
  assert.deepEqual(evicted.map(([k]) => k), ['a', 'b']);
  assert.deepEqual(frame(['c', 'd', 'e', 'f']), ['c', 'd', 'e']);
  assert.equal(fetches, 5);
});

test('drawing helpers: the cover crop, shortened names, the caches', () => {
  assert.deepEqual(coverCrop(840, 600), { sx: 840 - 600 * (30 / 42), sy: 0, sw: 600 * (30 / 42), sh: 600 }, 'a wide page keeps its right part');
  assert.deepEqual(coverCrop(300, 600), { sx: 0, sy: 0, sw: 300, sh: 420 }, 'a tall page keeps its top');
  const measure = (t) => Array.from(t).length * 10;
  assert.equal(shortName('Short', 100, measure), 'Short');
  assert.equal(shortName('A much longer title', 100, measure), 'A much lo…');
  assert.equal(shortName('abcdefgh', 5, measure), 'ab…');
  const lru = new Lru(3);
  for (const k of ['a', 'b', 'c']) lru.set(k, k);
  lru.get('a');
  assert.deepEqual(lru.set('d', 'd'), [['b', 'b']], 'the least recently used goes');
  assert.equal(lru.size, 3);
  const q = new CoverQueue(8, 3);
  q.reset(Array.from({ length: 30 }, (_, i) => 'bg' + i));
  q.ask('seen1');
  q.ask('seen2');
  const first = q.take(() => false);
  assert.equal(first.length, 8, 'at most 8 loads at once');
  assert.deepEqual(first.slice(0, 2), ['seen2', 'seen1'], 'the newest request of the drawing first');
  assert.deepEqual(q.take(() => false), []);
  q.done('seen2');
  assert.deepEqual(q.take(() => false), ['bg6']);
  assert.equal(q.loading.size, 8, 'one load ended, one more began');
  assert.equal(q.fail('seen1'), 1500);
  assert.equal(q.ask('seen1'), false, 'marked until the retry time');
  q.retry('seen1');
  assert.equal(q.ask('seen1'), true);
  assert.equal(q.fail('seen1'), 3000);
  assert.equal(q.fail('seen1'), -1, 'after 3 loads it stays grey');
});

test('a layer drawn once is reused while only the camera pans within its margin', () => {
  const { mx, my } = layerMargins(800, 500);
  assert.deepEqual([mx, my], [400, 250]);
  const layer = { k: 0.5, w: 800, h: 500, dpr: 1, x: 100, y: 50, mx, my };
  const cases = [
    // camera, pixel ratio, where the layer's corner goes (null: draw a new one)
    [{ x: 100, y: 50, k: 0.5 }, 1, { x: -400, y: -250 }],
    [{ x: 110, y: 50, k: 0.5 }, 1, { x: -405, y: -250 }],
    [{ x: 100.3, y: 50, k: 0.5 }, 1, { x: -400, y: -250 }],
    [{ x: 100, y: 50 + 500, k: 0.5 }, 1, { x: -400, y: -500 }],
    [{ x: 100 + 801, y: 50, k: 0.5 }, 1, null],
    [{ x: 100, y: 50 - 501, k: 0.5 }, 1, null],
    [{ x: 100, y: 50, k: 0.6 }, 1, null],
    [{ x: 100, y: 50, k: 0.5 }, 2, null],
  ];
  for (const [cam, dpr, want] of cases) assert.deepEqual(layerPlace(layer, cam, 800, 500, dpr), want, JSON.stringify(cam));
  assert.equal(layerPlace(layer, { x: 100, y: 50, k: 0.5 }, 801, 500, 1), null, 'another size');
  assert.equal(layerPlace(null, { x: 0, y: 0, k: 1 }, 800, 500, 1), null);
  // On a 2× screen the corner lands on whole device pixels.
  const sharp = layerPlace({ ...layer, dpr: 2 }, { x: 100.3, y: 50, k: 0.5 }, 800, 500, 2);
  assert.equal(sharp.x * 2, Math.round(sharp.x * 2));
});
