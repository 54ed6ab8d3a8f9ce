// Related books on a small hand-made library: the name helpers and every reason of the ranking.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  nameKey, creatorsOf, seriesOf, infoOf, rarityWeights, weightedDice, relatedTo, relatedScores, prepareRarity, dropRarity,
} from '../../ui/src/rules/related.js';

const DAY = 86400;
const book = (file, extra = {}) => ({
  file, pages: 10, added: 1000 * DAY, size: 1, lang: null, translated: null, out: file.startsWith('translated/'),
  source: null, tags: [], ...extra,
});

test('name keys, creators and series', () => {
  for (const [a, b] of [['Some-Name', 'some name'], ['ＡＢＣ', 'abc'], ['Café!', 'CAFÉ'], ['こんにちは・世界', 'こんにちは世界']]) assert.equal(nameKey(a), nameKey(b), a);
  const creators = [
    ['Circle (Artist)', ['circle'], ['artist']],
    ['Big Circle  (A, B & C)', ['bigcircle'], ['a', 'b', 'c']],
    ['Solo Artist', ['soloartist'], ['soloartist']],
    ['One x Two', ['one', 'two'], ['one', 'two']],
    ['Unknown', [], []],
    ['甲、乙', ['甲', '乙'], ['甲', '乙']],
    ['(Artist)', [], ['artist']],
  ];
  for (const [text, circles, artists] of creators) assert.deepEqual(creatorsOf(text), { circles, artists }, text);
  const series = [
    ['Summer Days 2', 'summer days'],
    ['Summer Days Vol. 3', 'summer days'],
    ['Summer Days vol 12', 'summer days'],
    ['Summer Days - Part 4', 'summer days'],
    ['Summer Days #5', 'summer days'],
    ['Summer Days Kouhen', 'summer days'],
    ['Summer Days ch. 7', 'summer days'],
    ['夏の日 第2話', '夏の日'],
    ['夏の日 前編', '夏の日'],
    ['夏の日 下', '夏の日'],
    ['Summer Days III', 'summer days'],
    ['AB 2', ''],
    ['ABC', 'abc'],
    ['Ch 3', ''],
  ];
  for (const [title, s] of series) assert.equal(seriesOf(title), s, title);
});

test('rarity weights and weighted Dice', () => {
  const books = [
    book('A - Alpha.cbz', { parodies: ['Shared'] }),
    book('B - Beta.cbz', { parodies: ['Shared'] }),
    ...Array.from({ length: 8 }, (_, i) => book(`X${i} - Filler ${i}.cbz`)),
  ];
  const r = rarityWeights(books);
  assert.equal(r, rarityWeights(books), 'worked out once per list');
  assert.ok(Math.abs(r.parodies.get('shared') - 1) < 1e-12, 'a parody two books share weighs 1');
  assert.ok(Math.abs(r.words.get('filler') - Math.log(10 / 8)) < 1e-12);
  assert.equal(r.rare, Math.log(10 / 20));
  assert.deepEqual(r.index.get('pshared').map((b) => b.file), ['A - Alpha.cbz', 'B - Beta.cbz']);
  const w = new Map([['a', 1], ['b', 2], ['c', 3]]);
  assert.equal(weightedDice(new Set(['a', 'b']), new Set(['a', 'b']), w), 1);
  assert.equal(weightedDice(new Set(['a', 'b']), new Set(['b', 'c']), w), (2 * 2) / 8);
  assert.equal(weightedDice(new Set(['x']), new Set(['x']), w), 0, 'items without weight count nothing');
  assert.equal(weightedDice(new Set(), new Set(), w), 0);
});

// Filler books make common pieces common, as in a real library.
const fillers = Array.from({ length: 40 }, (_, i) => book(`Filler${i} - Story Number ${i} [JP].cbz`, { added: (500 + i) * DAY }));

test('relatedTo: each reason and its weight', () => {
  const a = book('Alice - Sunny Garden [JP].cbz', { parodies: ['Big Show', 'Original'] });
  const b = book('Bob - Quiet Rock [JP].cbz', { parodies: ['Big Show', 'original'] });
  const c = book('Carol - Moth Box [JP].cbz', { parodies: ['original'] });
  const s1 = book('Dan - Moonlight Tales Vol. 1 [JP].cbz');
  const s2 = book('Eve - Moonlight Tales 2 [JP].cbz');
  const t1 = book('Fay - Ab 1 [JP].cbz');
  const t2 = book('Gus - Ab 2 [JP].cbz');
  const books = [a, b, c, s1, s2, t1, t2, ...fillers];
  const score = (x, y) => (relatedScores(x, books, 100).find((e) => e.book === y) || {}).score;
  assert.equal(score(a, b), 3, 'a parody two books share adds 3');
  assert.equal(score(a, c), undefined, '"original" says nothing');
  assert.equal(infoOf(c, books).parodies.length, 0);
  assert.ok(score(s1, s2) >= 4, 'a volume number with or without "vol." keeps the series');
  assert.equal(infoOf(t1, books).series, '', 'a two-character series does not count');
  assert.equal(score(t1, t2) === undefined || score(t1, t2) < 4, true);
});

test('relatedTo: versions, translations, colours and the order of ties', () => {
  const me = book('Circle (Artist) - First Work [JP].cbz', { tags: [4], added: 1000 * DAY });
  const ownEn = book('Circle (Artist) - First Work [EN].cbz', { lang: 'EN' });
  const ownAi = book('translated/Circle (Artist) - First Work [EN (AI)].cbz', { source: me.file });
  const otherJp = book('Circle (Artist) - Second Work [JP].cbz', { lang: 'JP' });
  const otherEn = book('Circle (Artist) - Second Work [EN].cbz', { lang: 'EN' });
  const otherAi = book('translated/Circle (Artist) - Second Work [EN (AI)].cbz', { source: otherJp.file });
  const near = book('Zed - Unlike Anything [JP].cbz', { tags: [4], added: 1001 * DAY });
  const far = book('Yan - Nothing Alike [JP].cbz', { tags: [4], added: 1100 * DAY });
  const books = [otherAi, otherEn, me, ownEn, ownAi, far, near, otherJp, ...fillers];
  const got = relatedScores(me, books, 10);
  const files = got.map((e) => e.book.file);
  assert.ok(!files.includes(ownEn.file) && !files.includes(ownAi.file), "a work's own versions are never related");
  assert.equal(files.filter((f) => f.includes('Second Work')).length, 1, 'another work is listed once');
  assert.ok(files.includes(otherJp.file), 'by its source-most version');
  const nearScore = got.find((e) => e.book === near).score;
  const farScore = got.find((e) => e.book === far).score;
  assert.ok(nearScore > 0.5 && nearScore <= 0.6, `one shared colour is just above 0.5: ${nearScore}`);
  assert.ok(nearScore > farScore && farScore > 0.5, 'higher for books added closer in time');
  assert.equal(files[0], otherJp.file, 'shared circle and artist rank first');
  // A work whose only versions are itself and its translation lists neither.
  const alone = book('Hermit - Alone [JP].cbz');
  const aloneAi = book('translated/Hermit - Alone [EN (AI)].cbz', { source: alone.file });
  assert.deepEqual(relatedTo(alone, [alone, aloneAi, ...fillers]), []);
  assert.deepEqual(relatedTo(aloneAi, [alone, aloneAi, ...fillers]), []);
  // Equal scores: colour-only first, then candidates in the order of the index keys, each key's
  // books in library order.
  const x = book('Pat - Xyz [JP].cbz', { tags: [2], groups: ['Grp'] });
  const y1 = book('Quin - Moon [JP].cbz', { groups: ['grp'] });
  const y2 = book('Ray - Bird [JP].cbz', { groups: ['GRP'] });
  const col = book('Sal - Fog [JP].cbz', { tags: [2], added: x.added - 1e9 });
  const tie = relatedScores(x, [y2, col, y1, x, ...fillers], 10);
  assert.deepEqual(tie.map((e) => e.book.file), [y2.file, y1.file, col.file]);
  const eq = relatedScores(x, [y2, y1, x, ...fillers], 10);
  assert.deepEqual(eq.map((e) => e.book.file), [y2.file, y1.file], 'ties keep library order');
  assert.equal(relatedTo(x, [y2, y1, x, ...fillers], 1).length, 1, 'how many is kept');
});

test('relatedTo: titles alike enough relate books with nothing else in common', () => {
  const a = book('Ann - Crimson Lighthouse Keeper [JP].cbz');
  const b = book('Ben - The Crimson Lighthouse Keeper [JP].cbz');
  const c = book('Cid - Keeper [JP].cbz');
  const books = [a, b, c, ...fillers];
  const got = relatedScores(a, books, 10);
  assert.equal(got[0].book, b);
  assert.ok(got[0].score >= 2 * 0.6);
  assert.ok(!got.some((e) => e.book === c), 'a title barely alike is not enough');
});

test('relatedTo: colour-only candidates come first among equal scores', () => {
  // Four shared colours and nothing else score 2 plus a closeness bonus; added an age apart the
  // bonus is lost in rounding, so the score equals a shared circle's 2 exactly.
  const me = book('Uma - Lone Star [JP].cbz', { tags: [1, 2, 3, 4], groups: ['Ring'] });
  const circle = book('Vic - Grey Sea [JP].cbz', { groups: ['ring'] });
  const colours = book('Wes - Red Hill [JP].cbz', { tags: [4, 3, 2, 1], added: me.added + 1e300 });
  for (const books of [[circle, colours, me, ...fillers], [me, circle, colours, ...fillers]]) {
    const got = relatedScores(me, books, 10);
    assert.deepEqual(got.map((e) => e.score), [2, 2]);
    assert.deepEqual(got.map((e) => e.book), [colours, circle], 'the colour-only book first, whatever the library order');
  }
});

test('the rarity data built in slices is the same as in one go', async () => {
  const many = Array.from({ length: 600 }, (_, i) =>
    book(`Circle${i % 40} (Artist${i % 70}) - Tale of ${['Moon', 'Sun', 'Star'][i % 3]} ${i} [JP].cbz`, { tags: i % 9 ? [] : [i % 7], parodies: [`Show ${i % 25}`] }),
  );
  const copy = many.map((b) => ({ ...b }));
  let pauses = 0;
  // Slices of no time at all: one step of the build each.
  const sliced = prepareRarity(many, async () => pauses++, 0);
  const r = await sliced;
  assert.ok(pauses > 5, `given back between slices: ${pauses}`);
  assert.equal(r, rarityWeights(many), 'kept for the list once done');
  assert.equal(await prepareRarity(many), r, 'asked again, answered at once');
  for (let i = 0; i < many.length; i += 37) {
    assert.deepEqual(
      relatedScores(many[i], many, 10).map((e) => [many.indexOf(e.book), e.score]),
      relatedScores(copy[i], copy, 10).map((e) => [copy.indexOf(e.book), e.score]),
      many[i].file,
    );
  }
  dropRarity(many);
  assert.notEqual(rarityWeights(many), r, 'dropped data is worked out again');
});
