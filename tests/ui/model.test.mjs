// The book model's rules, as tables of cases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { statusOf, viewRows, sidebarCounts, versionsOf, parseSort, viewMeta, inView, inViewWith, comparator, grouped, indexOf, prepareSearch, anyInbox, statusesFor, workKey } from '../../ui/src/rules/model.js';
import { nameParts, workKeyOfName, workKeyUnits, unitHashes, isRaw, langTagOf, langBadge, stem } from '../../ui/src/rules/book-name.js';
import { selectionActions } from '../../ui/src/rules/selection.js';

const book = (file, extra = {}) => ({
  file, pages: 10, added: 1000, size: 1, lang: null, translated: null, out: file.startsWith('translated/'),
  source: null, tags: [], ...extra,
});

test('nameParts', () => {
  const cases = [
    ['[123][Artist][Title [Extra]] [JP].cbz', 'Artist', 'Title [Extra]'],
    ['Artist - Title - Part 2 [EN].cbz', 'Artist', 'Title - Part 2'],
    ['[55][ Sp aced ][  T  ].CBZ', 'Sp aced', 'T'],
    ['Just A Title [CN].cbz', '', 'Just A Title'],
    [' - Leading dash.cbz', '', '- Leading dash'],
    ['[12]Artist][Title].cbz', '', '[12]Artist][Title]'],
    ['Circle  [KR]   -   Name.cbz', 'Circle', 'Name'],
  ];
  for (const [name, artist, title] of cases) assert.deepEqual(nameParts(name), { artist, title }, name);
});

test('workKey joins the language versions of one work', () => {
  const same = [
    ['Title [jp].cbz', 'title [EN (AI)].cbz'],
    ['A  B [CN].cbz', 'a b.cbz'],
    ['[KR] Name [EN].CBZ', 'name'],
  ];
  for (const [a, b] of same) assert.equal(workKeyOfName(a), workKeyOfName(b), `${a} ~ ${b}`);
  assert.notEqual(workKeyOfName('Title 2.cbz'), workKeyOfName('Title 3.cbz'));
  assert.notEqual(workKeyOfName('Title [EN (AI) ].cbz'), workKeyOfName('Title.cbz'));
});

// The names as the patterns read them, each book's name once per answer before the names came
// to be read by a walk over their characters: the walk must read every name the same way.
const patternKey = (name) => name.replace(/\.cbz$/i, '').replace(/\[(?:JP|CN|KR|TH|EN \(AI\)|EN)\]/gi, ' ').replace(/\s+/g, ' ').trim().toLowerCase();
const patternRaw = (name) => /^\[\d+\]/.test(name);

test('names are read as the patterns read them', () => {
  const names = [
    'Title [JP].cbz', 'Title[jp].CBZ', '[EN (AI)]Title[EN].cbz', 'Title [En (aI)].cbz', 'Title [EN(AI)].cbz',
    'Title [EN (AI) ].cbz', 'Title [ENG].cbz', 'Title [JP', 'Title [JP]', '[JP]', '[JP][CN] [KR]\t[TH].cbz', '.cbz', '',
    'x.cbz.cbz', 'Title.cbz ', 'Title .Cbz', 'A\u00a0\u3000B\u2028C\ufeff.cbz', '  lead  and  trail  ', '[[JP]]', '[J P].cbz',
    '[jp ].cbz', 'Ärger [TH] Über.cbz', 'tab\there [EN (AI)]x.cbz', '\u1680\u200a\u205f\u202f\u2029\u200b.cbz', 'K\u212a [\u212aR].cbz',
    '[12][A][T].cbz', '[1]x', '[]x', '[12a][A]', '[\u0661\u0662]x', '[ 1]x', '1]x', '[123', '[0][JP].cbz',
    // Lone spaces beside what ends a word: another blank, a tag, the end, ".cbz".
    'A B', 'A B ', 'A  B', 'A \tB', 'A \u3000B', 'A [JP] B', 'A [JPX] B', 'A [', 'A [J', 'A [EN (AI)]', 'A [EN (AI) ] B',
    'A [EN (AI)B', 'A B [CN].cbz', 'A B .cbz', 'A B.cbz', 'A [jp]x [EN].cbz', 'x [ [JP]', 'a b c d e f', ' a b', 'a [[JP] b',
  ];
  // Words apart by one space are taken as a slice of the name, any other gap joins them anew:
  // every mix of four of these pieces, so each kind of gap comes before, between and after them.
  const pieces = ['a', 'B c', ' ', '  ', '\t', '\u3000', '[JP]', '[en (ai)]', '.cbz', 'é'];
  const mixes = [''];
  for (let k = 0; k < 4; k++) for (const m of mixes.splice(0)) for (const p of pieces) mixes.push(m + p, m);
  names.push(...new Set(mixes), 'One two  three four five.cbz', 'a b [JP] c d.cbz', 'a\tb c.cbz', 'word[JP]word two.cbz');
  // And names strung from the pieces these rules turn on, in many orders.
  const bits = ['A', 'b', ' ', '  ', '\t', '\u3000', '[JP]', '[en (ai)]', '[EN (AI) ]', '[', ']', '[JPX]', '.cbz', '-', 'É'];
  let seed = 7;
  const rnd = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
  for (let k = 0; k < 2000; k++) names.push(Array.from({ length: 1 + rnd(9) }, () => bits[rnd(bits.length)]).join(''));
  for (const name of names) {
    assert.equal(workKeyOfName(name), patternKey(name), JSON.stringify(name));
    assert.equal(isRaw(name), patternRaw(name), JSON.stringify(name));
  }
});

test("a work key read as code units is workKeyOfName's, with its hash and the name's, or is refused for a character beyond Latin-1", () => {
  const fnv = (s) => {
    let h = 0x811c9dc5;
    for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 0x01000193);
    return h | 0;
  };
  const units = (s, from) => {
    const out = new Uint16Array(Math.max(0, s.length - from) + 1);
    const n = workKeyUnits(s, from, out);
    if (n < 0) return null;
    const key = String.fromCharCode(...out.subarray(0, n));
    assert.deepEqual(Array.from(unitHashes), [fnv(s), fnv(key)], JSON.stringify(s));
    return key;
  };
  const check = (name) => {
    // A name read in place, and read past a translation's folder as the index reads it.
    for (const [s, from] of [[name, 0], ['translated/' + name, 11]]) {
      const got = units(s, from);
      if (got === null) assert.ok(/[^\u0000-\u00ff]/.test(name), JSON.stringify(name) + ' was refused');
      else assert.equal(got, workKeyOfName(name), JSON.stringify(name));
    }
  };
  // Every Latin-1 character, alone, between letters, beside blanks and tags.
  for (let c = 0; c < 256; c++) {
    const ch = String.fromCharCode(c);
    for (const name of [ch, `A${ch}b`, `${ch} [JP].cbz`, `[EN]${ch}\t${ch}.CBZ`]) check(name);
  }
  // Characters whose lower case is not one unit of their own, or is Latin-1 from beyond it.
  const odd = ['İ', 'ΑΣ', 'Σ', 'ẞ', '\u212a', '\u212b', 'Ÿ', '𐐀', '😀', '\ud800', 'Ǆ', '\u3000', '\u2028', '\ufeff', 'ﬀ'];
  for (const ch of odd) {
    assert.equal(units(`A${ch}.cbz`, 0), null, ch);
    check(`A ${ch} b [CN].cbz`);
  }
  for (const name of ['', '.cbz', 'x.cbz.cbz', '[JP]', '  lead  and  trail  ', 'ÉCOLE - Été [EN (AI)].cbz', 'a [jp]x [EN].cbz', 'translated/', 'trans']) check(name);
  // Names strung from the pieces these rules turn on, Latin-1 or not.
  const bits = ['A', 'b', ' ', '  ', '\t', '\u00a0', '\u00c9', '\u00df', '\u00ff', '\u00d7', '[JP]', '[en (ai)]', '[', ']', '.cbz', 'İ', '\u212a', 'Σ'];
  let seed = 11;
  const rnd = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
  for (let k = 0; k < 3000; k++) check(Array.from({ length: 1 + rnd(9) }, () => bits[rnd(bits.length)]).join(''));
});

test('the index groups names of one work key however their key is read, and apart when only the hash is the same', () => {
  // Pairs of one work whose keys are read from the units and from the text, in both orders
  // (the Kelvin sign and capital sharp s lower-case to Latin-1), pairs of one work both read
  // from the text, and keys of one hash ("w4pvu" and "wb3ea") that are two works.
  const pairs = [
    ['K\u212a - X.cbz', 'kk - x [JP].cbz', true],
    ['STRAẞE - Tor.cbz', 'straße - tor [CN].cbz', true],
    ['İz - A.cbz', 'i̇z - a [EN].cbz', true],
    ['ΑΣ - Β.cbz', 'ας - β [KR].cbz', true],
    ['ÉCOLE  - Été.cbz', 'école - été [EN (AI)].cbz', true],
    ['w4pvu.cbz', 'WB3EA [JP].cbz', false],
    ['w4pvu.cbz', 'W4PVU [JP].cbz', true],
    ['ΑΣ - x.cbz', 'ασ - x.cbz', false],
  ];
  for (const [a, b, same] of pairs) {
    for (const [x, y] of [[a, b], [b, a]]) {
      const books = [book(x, { added: 1 }), book('Other - One.cbz', { added: 2 }), book(y, { added: 3 })];
      const ix = indexOf(books);
      assert.equal(workKeyOfName(x) === workKeyOfName(y), same, `${x} ~ ${y}`);
      assert.equal(ix.groups.size, same ? 2 : 3, `${x} ~ ${y}`);
      assert.equal(ix.groups.at(0).includes(books[2]), same, `${x} ~ ${y}`);
      assert.deepEqual(Array.from(ix.groups.keys()), Array.from(new Set(books.map((v) => workKeyOfName(v.file)))), `${x} ~ ${y}`);
    }
  }
  // A translation's name is read past its folder.
  const books = [book('translated/K\u212a - X [EN (AI)].cbz'), book('kk - x [JP].cbz'), book('translated/w4pvu.cbz'), book('wb3ea.cbz')];
  assert.deepEqual(indexOf(books).groups.at(1).map((v) => v.file), ['kk - x [JP].cbz', 'translated/K\u212a - X [EN (AI)].cbz']);
  assert.equal(indexOf(books).groups.size, 3);
});

test('isRaw', () => {
  const cases = [['[123][A][T].cbz', true], ['[1]x', true], ['[]x', false], ['x [123]', false], ['[12a][A]', false]];
  for (const [n, want] of cases) assert.equal(isRaw(n), want, n);
});

test('langTagOf: the tag as written, else the record language', () => {
  assert.equal(langTagOf(book('A [en (ai)] [JP].cbz')), '[en (ai)]');
  assert.equal(langTagOf(book('A.cbz', { lang: 'CN' })), '[CN]');
  assert.equal(langTagOf(book('A.cbz')), '');
});

// The walks that read the language tag and cut the extension answer what the patterns they
// replaced answered, for names made of the pieces those patterns could stumble on: tags in any
// case, ones that are not tags, characters that match a tag's only when case is ignored loosely
// (a control character, the long s, the Kelvin sign), and extensions in any case.
test('langTagOf, langBadge and stem answer as the patterns did', () => {
  const TAG = /\[(?:JP|CN|KR|TH|EN \(AI\)|EN)\]/i;
  const patternTag = (b, name) => TAG.exec(name.replace(/\.cbz$/i, ''))?.[0] ?? (b.lang ? `[${b.lang}]` : '');
  const bits = ['A', ' ', '[JP]', '[jp]', '[Jp]', '[EN]', '[en (ai)]', '[EN (AI)]', '[EN (AI) ]', '[EN(AI)]', '[TH]', '[kr]', '[cn]',
    '[', ']', '[JPX]', '[J', 'P]', '[\u017fP]', '[\u212aR]', '[EN \bAI\t]', '[EN\u0000(AI)]', '.cbz', '.CBZ', '.cBz', '.cb', 'cbz', '.', 'É'];
  let seed = 11;
  const rnd = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
  const names = ['', '.cbz', 'cbz', 'A.cbz.cbz', '[JP].cbz', '[EN (AI)]'];
  for (let k = 0; k < 3000; k++) names.push(Array.from({ length: 1 + rnd(8) }, () => bits[rnd(bits.length)]).join(''));
  for (const name of names) {
    for (const b of [book(name), book(name, { lang: 'KR' }), book('translated/' + name)]) {
      const shown = b.out ? name : b.file;
      if (!b.out) assert.equal(langTagOf(b), patternTag(b, shown), JSON.stringify(b));
      const badge = b.out ? { text: 'EN', ai: true } : { text: patternTag(b, shown).slice(1, -1), ai: false };
      assert.deepEqual({ ...langBadge(b) }, badge, JSON.stringify(b));
    }
    assert.equal(stem(name), name.replace(/\.cbz$/i, ''), JSON.stringify(name));
  }
});

test('statusOf: the first rule that applies', () => {
  const job = (file, state) => ({ type: 'translate', file, state });
  const cases = [
    [book('translated/A [EN (AI)].cbz'), [job('translated/A [EN (AI)].cbz', 'failed')], 'output'],
    [book('A.cbz', { translated: 'A [EN (AI)].cbz' }), [job('A.cbz', 'failed')], 'failed'],
    [book('A.cbz'), [job('A.cbz', 'failed'), job('A.cbz', 'running')], 'translating'],
    [book('A.cbz'), [job('A.cbz', 'queued')], 'queued'],
    [book('A.cbz', { translated: 'x' }), [job('A.cbz', 'done')], 'done'],
    [book('[1][A][B].cbz', { lang: 'EN' }), [], 'new'],
    [book('A.cbz', { lang: 'TH' }), [], 'english'],
    [book('A.cbz', { lang: 'EN' }), [{ type: 'download', file: 'A.cbz', state: 'failed' }], 'english'],
    [book('A.cbz', { lang: 'JP' }), [], 'ready'],
  ];
  for (const [b, jobs, want] of cases) assert.equal(statusOf(b, jobs), want, b.file + ' ' + JSON.stringify(jobs));
});

test('the statuses remembered per library answer follow the jobs, and answer for books outside it', () => {
  const job = (file, state) => ({ type: 'translate', file, state });
  const books = [
    book('translated/A [EN (AI)].cbz'), book('F.cbz'), book('R.cbz'), book('Q.cbz'), book('D.cbz', { translated: 'x' }),
    book('[1][A][B].cbz', { lang: 'EN' }), book('T.cbz', { lang: 'TH' }), book('J.cbz', { lang: 'JP' }),
    book('[3][A][C].cbz', { translated: 'y' }), book('translated/[4][A][D] [EN (AI)].cbz'), book('[5][A][E].cbz', { lang: 'TH' }),
  ];
  const before = [job('F.cbz', 'failed'), job('R.cbz', 'failed'), job('R.cbz', 'running'), job('Q.cbz', 'queued'), job('D.cbz', 'done')];
  const after = [job('F.cbz', 'running'), job('R.cbz', 'done'), job('J.cbz', 'queued')];
  for (const jobs of [before, after, [], before, []]) {
    const status = statusesFor(books, jobs);
    const want = books.map((b) => statusOf(b, jobs));
    // Asked twice: worked out, then remembered.
    for (let k = 0; k < 2; k++) assert.deepEqual(books.map(status), want, JSON.stringify(jobs));
  }
  assert.deepEqual(new Set(books.map(statusesFor(books, before))).size, 8);
  const stranger = book('[2][x][y].cbz');
  assert.equal(statusesFor(books, before)(stranger), 'new');
  assert.equal(statusesFor(books, [job(stranger.file, 'queued')])(stranger), 'queued');
});

const library = () => [
  book('[1][Art][Raw One].cbz', { added: 5 }),
  book('Zed - Title 10 [JP].cbz', { added: 4, lang: 'JP', translated: 'Zed - Title 10 [EN (AI)].cbz', tags: [] }),
  book('translated/Zed - Title 10 [EN (AI)].cbz', { added: 6, lang: 'EN', source: 'Zed - Title 10 [JP].cbz', tags: [6] }),
  book('Zed - Title 10 [EN].cbz', { added: 3, lang: 'EN' }),
  book('Ämy - title 2 [CN].cbz', { added: 2, lang: 'CN', pages: 30 }),
  book('No Artist Book.cbz', { added: 1, pages: 5 }),
  book('Bob - Élan [TH].cbz', { added: 7, lang: 'TH' }),
];
const files = (rows) => rows.map((b) => b.file);

test('viewRows per view', () => {
  const books = library();
  const st = (view, extra = {}) => ({ books, jobs: [], view, query: '', cfg: { librarySort: 'title-asc' }, ...extra });
  assert.deepEqual(files(viewRows(st('inbox')).rows), ['[1][Art][Raw One].cbz']);
  assert.deepEqual(files(viewRows(st('ready')).rows), ['No Artist Book.cbz', 'Ämy - title 2 [CN].cbz']);
  assert.deepEqual(files(viewRows(st('translated')).rows), ['translated/Zed - Title 10 [EN (AI)].cbz']);
  // One row per work, shown by the source; a tag only the translation carries lists the work once.
  const all = viewRows(st('all'));
  assert.deepEqual(files(all.rows),
    ['Bob - Élan [TH].cbz', 'No Artist Book.cbz', '[1][Art][Raw One].cbz', 'Ämy - title 2 [CN].cbz', 'Zed - Title 10 [JP].cbz']);
  assert.deepEqual(files(all.groups.get('Zed - Title 10 [JP].cbz')),
    ['Zed - Title 10 [JP].cbz', 'Zed - Title 10 [EN].cbz', 'translated/Zed - Title 10 [EN (AI)].cbz']);
  const red = viewRows(st('tag-6'));
  assert.deepEqual(files(red.rows), ['Zed - Title 10 [JP].cbz']);
  assert.equal(red.groups.get('Zed - Title 10 [JP].cbz').length, 3);
  // A search runs over the book key.
  assert.deepEqual(files(viewRows(st('all', { query: 'translated' })).rows), ['Zed - Title 10 [JP].cbz']);
  assert.deepEqual(files(viewRows(st('translated', { query: 'nothing' })).rows), []);
  // Ungrouped views keep a group only for works with several versions.
  const tr = viewRows(st('translated'));
  assert.equal(tr.groups.get('translated/Zed - Title 10 [EN (AI)].cbz').length, 3);
  assert.equal(viewRows(st('ready')).groups.size, 0);
});

test('a search typed on narrows the last rows and answers what a fresh pass would', () => {
  const books = library();
  const fresh = (st) => files(viewRows({ ...st, books: books.map((b) => ({ ...b })) }).rows).map((f) => f);
  const st = { books, jobs: [], view: 'all', query: '', cfg: { librarySort: 'title-asc' } };
  // Each step follows the one before on the same state: typing on, deleting, other views and
  // orders between two keystrokes, a job that changes statuses.
  const steps = [
    { query: 'z' }, { query: 'ze' }, { query: 'zed - t' }, { query: 'ze' }, { query: 'e' },
    { view: 'ready', query: 'e' }, { view: 'ready', query: 'el' }, { view: 'all', query: 'el' },
    { query: 'e', cfg: { librarySort: 'added-desc' } }, { query: 'e ' }, { view: 'tag-6', query: 'e ' },
    { view: 'ready', query: '' }, { view: 'ready', query: 'a', jobs: [{ type: 'translate', file: 'No Artist Book.cbz', state: 'queued' }] },
    { view: 'ready', query: 'am', jobs: [] }, { view: 'inbox', query: 'xyz' }, { view: 'inbox', query: 'xyzw' },
  ];
  for (const step of steps) {
    Object.assign(st, step);
    assert.deepEqual(files(viewRows(st).rows), fresh(st), JSON.stringify(step));
  }
});

// A library of a few thousand books, over more than one piece of the search text: raw names,
// translations, English versions, tags on one version only, capitals and accents.
function bigLibrary(n) {
  const artists = ['Aoki', 'Béla', 'CHEN', 'Dara', 'Émile', 'fumi'];
  const words = ['Summer', 'Night', 'Rain', 'Garden', 'Über', 'Sea'];
  const books = [];
  for (let i = 1; books.length < n; i++) {
    const artist = `${artists[i % 6]} ${i % 97}`;
    const title = `${words[i % 5]} ${words[(i * 7) % 6]} ${i}`;
    const raw = i % 9 === 0;
    const lang = ['JP', 'CN', 'EN', 'JP', 'TH'][i % 5];
    const file = raw ? `[${100000 + i}][${artist}][${title}] [${lang}].cbz` : `${artist} - ${title} [${lang}].cbz`;
    books.push(book(file, { lang, added: (i * 7919) % 10007, pages: i % 50, tags: i % 13 === 0 ? [6] : [] }));
    if (i % 4 === 0 && !raw) {
      books.push(book(`translated/${artist} - ${title} [EN (AI)].cbz`, { lang: 'EN', added: i, source: file, tags: i % 8 === 0 ? [6] : [] }));
      books[books.length - 2].translated = 'x';
    }
    if (i % 10 === 3 && !raw) books.push(book(`${artist} - ${title} [EN].cbz`, { lang: 'EN', added: i + 1 }));
  }
  return books;
}

// What a view shows, worked out the long way: every book (every version of a work) checked.
function expected(st) {
  const { books, view, query } = st;
  const statusOfBook = (b) => statusOf(b, st.jobs, books);
  const fits = (b) => inViewWith(view, statusOfBook(b), b, b.file.toLowerCase(), query);
  const groups = indexOf(books).groups;
  let rows = grouped(view)
    ? Array.from(groups.values()).filter((g) => g.some(fits)).map((g) => g[0])
    : books.filter(fits);
  rows.sort(comparator(books, st.cfg.librarySort));
  if (view === 'ready') rows = rows.filter((b) => statusOfBook(b) === 'failed').concat(rows.filter((b) => statusOfBook(b) !== 'failed'));
  const multi = grouped(view) ? rows.length : rows.filter((b) => groups.get(indexOf(books).info.get(b).wk).length > 1).length;
  return { rows: files(rows), multi };
}

test('searches over a large library answer what checking every book answers', () => {
  const lib = bigLibrary(9000);
  const jobs = [
    { type: 'translate', file: lib[3].file, state: 'failed' },
    { type: 'translate', file: lib[40].file, state: 'queued' },
    { type: 'translate', file: lib[41].file, state: 'running' },
  ];
  // Typed on, deleted, typed anew; words every book holds, words none holds, accents, capitals
  // as the field gives them (lower-cased), a tag carried by one version only.
  const typed = ['a', 'ao', 'aok', 'aoki 1', 'aoki', 'e', 'é', 'émile 4', 's', 'su', 'summer night', '.cbz', 'zzzz',
    '[en (ai)]', 'translated/', 'über', 'b', 'be', '1', '12', '', 'n', 'ni', 'nig', 'z', 'q', 'x', 'ü', '['];
  for (const prepared of [false, true]) {
    const books = lib.map((b) => ({ ...b }));
    // The window makes the search text ahead; without that a search makes it as it goes.
    if (prepared) assert.equal(prepareSearch(books, Infinity), true);
    for (const sort of ['added-desc', 'title-asc']) {
      for (const view of ['all', 'inbox', 'ready', 'translated', 'tag-6']) {
        const st = { books, jobs, view, query: '', cfg: { librarySort: sort } };
        for (const query of typed) {
          st.query = query;
          const got = viewRows(st);
          const want = expected(st);
          const where = `${view} ${sort} ${JSON.stringify(query)} prepared ${prepared}`;
          assert.deepEqual(files(got.rows), want.rows, where);
          assert.equal(got.groups.size, want.multi, where);
        }
      }
    }
  }
});

test('sorting', () => {
  const books = [
    book('Bob - b.cbz', { added: 1, pages: 3 }),
    book('title 10.cbz', { added: 2, pages: 9 }),
    book('Ann - Title 2.cbz', { added: 3, pages: undefined }),
    book('ann - a.cbz', { added: 4, pages: 1 }),
    book('Éclair.cbz', { added: 5, pages: 9 }),
  ];
  const order = (sort, view = 'ready') => files(viewRows({ books, jobs: [], view, query: '', cfg: { librarySort: sort } }).rows);
  const cases = [
    ['title-asc', ['ann - a.cbz', 'Bob - b.cbz', 'Éclair.cbz', 'Ann - Title 2.cbz', 'title 10.cbz']],
    ['title-desc', ['title 10.cbz', 'Ann - Title 2.cbz', 'Éclair.cbz', 'Bob - b.cbz', 'ann - a.cbz']],
    // Books without an artist last in both directions; one artist's books by ascending title.
    ['artist-asc', ['ann - a.cbz', 'Ann - Title 2.cbz', 'Bob - b.cbz', 'Éclair.cbz', 'title 10.cbz']],
    ['artist-desc', ['Bob - b.cbz', 'ann - a.cbz', 'Ann - Title 2.cbz', 'Éclair.cbz', 'title 10.cbz']],
    ['pages-desc', ['Éclair.cbz', 'title 10.cbz', 'Bob - b.cbz', 'ann - a.cbz', 'Ann - Title 2.cbz']],
    ['added-asc', ['Bob - b.cbz', 'title 10.cbz', 'Ann - Title 2.cbz', 'ann - a.cbz', 'Éclair.cbz']],
    ['bogus', ['Éclair.cbz', 'ann - a.cbz', 'Ann - Title 2.cbz', 'title 10.cbz', 'Bob - b.cbz']],
    ['name-asc', ['ann - a.cbz', 'Bob - b.cbz', 'Éclair.cbz', 'Ann - Title 2.cbz', 'title 10.cbz']],
  ];
  for (const [sort, want] of cases) assert.deepEqual(order(sort), want, sort);
  assert.deepEqual(parseSort(undefined), ['added', 'desc']);
});

test('the number sorts order as the comparator does, ties by key, odd numbers included', () => {
  const names = ['b', 'B', 'a', 'é', 'e', 'x10', 'x9', 'Z', 'ä'];
  const tied = (extra) => Array.from({ length: 300 }, (_, i) => book(`${names[i % 9]} ${i % 7}.cbz`, { added: 5 + (i % 4), pages: i % 3, ...extra(i) }));
  const libraries = [
    ['ties', tied(() => ({}))],
    ['no numbers', tied(() => ({ added: undefined, pages: null }))],
    ['a fraction', tied((i) => (i === 17 ? { pages: 2.5, added: 7.5 } : {}))],
    ['past 2^32', tied((i) => (i === 3 ? { pages: 2 ** 33, added: 2 ** 40 } : {}))],
    ['below 0', tied((i) => (i === 9 ? { pages: -1, added: -4 } : {}))],
    // Ties whose keys' code units are in the order of their collation, in pairs and in runs.
    ['distinct ties', Array.from({ length: 300 }, (_, i) => book(`Art ${i % 5} - T ${100000 + ((i * 7919) % 1000)} [JP].cbz`, { added: 5 + (i % 3), pages: i % 2 }))],
    ['pairs', Array.from({ length: 40 }, (_, i) => book(`${names[i % 9]} ${i}.cbz`, { added: i >> 1, pages: i >> 1 }))],
    // Keys the collation finds equal though their code units differ (é and e with its accent
    // apart), in the order opposite to their units', among keys in the order of their units.
    ['equal to the collation', ['a.cbz', '\u00e9.cbz', 'e\u0301.cbz', 'f.cbz', '\u00e9.cbz', 'e\u0301.cbz'].map((f, i) => book(f, { added: 1, pages: i < 3 ? 1 : 2 }))],
    ['one book', [book('A.cbz', { added: 3 })]],
    ['none', []],
  ];
  for (const [what, books] of libraries)
    for (const sort of ['added-desc', 'added-asc', 'pages-desc', 'pages-asc'])
      for (const view of ['ready', 'all']) {
        const st = { books, jobs: [], view, query: '', cfg: { librarySort: sort } };
        const groups = indexOf(books).groups;
        const want = view === 'all' ? Array.from(groups.values(), (g) => g[0]) : books.slice();
        want.sort(comparator(books, sort));
        assert.deepEqual(files(viewRows(st).rows), files(want), `${what} ${sort} ${view}`);
      }
});

test('a row\'s versions are found by its key alone', () => {
  const books = library();
  const rows = viewRows({ books, jobs: [], view: 'ready', query: '', cfg: {} });
  const cases = [
    ['Zed - Title 10 [JP].cbz', 3],
    ['translated/Zed - Title 10 [EN (AI)].cbz', 3],
    ['Zed - Title 10 [EN].cbz', 3],
    ['No Artist Book.cbz', undefined],
    // Keys no book has, though their work is in the library.
    ['Zed - Title 10 [CN].cbz', undefined],
    ['translated/Zed - Title 10 [EN].cbz', undefined],
    ['Zed - Title 10 [EN (AI)].cbz', undefined],
  ];
  for (const [key, n] of cases) {
    assert.equal(rows.groups.get(key)?.length, n, key);
    assert.equal(rows.groups.has(key), n !== undefined, key);
  }
  // A book's own group, read from its place, is the one its key finds, in every kind of view;
  // a book from another answer is found by its key.
  for (const view of ['all', 'ready', 'inbox', 'translated', 'tag-6']) {
    const w = viewRows({ books, jobs: [], view, query: '', cfg: {} });
    for (const b of books) assert.equal(w.groups.of(b), w.groups.get(b.file), view + ' ' + b.file);
    const copy = { ...books[1] };
    assert.equal(w.groups.of(copy), w.groups.get(copy.file), view);
  }
});

test('the status views, counts and the Inbox check follow each book\'s status as jobs come and go, in every order', () => {
  const job = (file, state) => ({ type: 'translate', file, state });
  const books = library().concat([book('[2][Art][Raw Two].cbz', { added: 9, pages: 40 }), book('Cat - Dog [KR].cbz', { added: 8, lang: 'KR' })]);
  // One books array throughout, as while a queue runs: what it remembers of each status must
  // follow the jobs.
  const turns = [
    [],
    [job('No Artist Book.cbz', 'queued')],
    [job('No Artist Book.cbz', 'running'), job('[1][Art][Raw One].cbz', 'queued'), job('Cat - Dog [KR].cbz', 'queued')],
    [job('No Artist Book.cbz', 'failed'), job('Cat - Dog [KR].cbz', 'done')],
    [job('[1][Art][Raw One].cbz', 'failed'), job('[2][Art][Raw Two].cbz', 'done'), { type: 'download', file: 'Cat - Dog [KR].cbz', state: 'failed' }],
    [],
  ];
  for (const jobs of turns) {
    const statuses = books.map((b) => statusOf(b, jobs));
    for (const sort of ['added-desc', 'added-asc', 'pages-desc', 'pages-asc', 'title-asc']) {
      for (const view of ['inbox', 'ready', 'translated']) {
        const st = { books, jobs, view, query: '', cfg: { librarySort: sort } };
        let want = books.filter((b, k) => inViewWith(view, statuses[k], b, '', '')).sort(comparator(books, sort));
        if (view === 'ready') want = want.filter((b) => statusOf(b, jobs) === 'failed').concat(want.filter((b) => statusOf(b, jobs) !== 'failed'));
        assert.deepEqual(files(viewRows(st).rows), files(want), `${view} ${sort} ${JSON.stringify(jobs)}`);
      }
    }
    const st = { books, jobs, view: 'all', query: '', cfg: {} };
    const c = sidebarCounts(st);
    const count = (set) => statuses.filter((s) => set.includes(s)).length;
    assert.deepEqual([c.inbox, c.ready, c.translated], [count(['new']), count(['ready', 'queued', 'translating', 'failed']), count(['output'])], JSON.stringify(jobs));
    assert.equal(anyInbox(st), statuses.includes('new'), JSON.stringify(jobs));
  }
  // Once no book is new any more, the Inbox check says so.
  const done = [job('[1][Art][Raw One].cbz', 'queued'), job('[2][Art][Raw Two].cbz', 'running')];
  assert.equal(anyInbox({ books, jobs: done, view: 'inbox', query: '', cfg: {} }), false);
});

test("a status view's rows are its books in the library's order, sorted alone at first and taken from the whole order once jobs change", () => {
  // Raw, translated and English books with many ties of number, and jobs that move books in
  // and out of the Inbox and To Translate, back and forth.
  const names = ['b', 'B', 'a', 'é', 'e', 'x10', 'x9', 'Z'];
  const lib = Array.from({ length: 400 }, (_, i) => {
    const name = `${names[i % 8]} ${i % 13}`;
    return book(i % 3 === 0 ? `[${i}][Art][${name}].cbz` : `${name} - T ${i % 7} [JP].cbz`, {
      added: 5 + (i % 6), pages: i % 4, lang: i % 5 === 0 ? 'EN' : 'JP', translated: i % 11 === 0 ? 'x' : null,
    });
  });
  const job = (k, state) => ({ type: 'translate', file: lib[k].file, state });
  const turns = [[], [job(0, 'queued'), job(3, 'running'), job(4, 'failed')], [job(0, 'failed'), job(7, 'queued')], []];
  for (const sort of ['added-desc', 'added-asc', 'pages-desc', 'title-asc', 'artist-desc']) {
    const books = lib.map((b) => ({ ...b }));
    for (const jobs of turns) {
      for (const view of ['inbox', 'ready', 'translated']) {
        for (const query of ['', 'x1', 'b 1']) {
          const st = { books, jobs, view, query, cfg: { librarySort: sort } };
          const where = `${view} ${sort} ${JSON.stringify(query)} ${JSON.stringify(jobs)}`;
          assert.deepEqual(files(viewRows(st).rows), expected(st).rows, where);
        }
      }
    }
  }
});

test('To Translate keeps failed books on top whatever the sort', () => {
  const books = [book('A.cbz', { added: 1 }), book('B.cbz', { added: 2 }), book('C.cbz', { added: 3 })];
  const jobs = [{ type: 'translate', file: 'A.cbz', state: 'failed' }];
  for (const sort of ['added-desc', 'added-asc', 'title-desc']) {
    const rows = files(viewRows({ books, jobs, view: 'ready', query: '', cfg: { librarySort: sort } }).rows);
    assert.equal(rows[0], 'A.cbz', sort);
  }
});

test('inView and the sidebar counts', () => {
  const books = library();
  const st = { books, jobs: [], view: 'ready', query: '', cfg: {} };
  assert.equal(inView(st, books[6]), false, 'a Thai book with no job stays out of To Translate');
  const c = sidebarCounts(st);
  assert.deepEqual({ inbox: c.inbox, ready: c.ready, translated: c.translated, all: c.all },
    { inbox: 1, ready: 2, translated: 1, all: 5 });
  assert.equal(c.tags[6], 1);
  assert.equal(c.tags[1], 0);
});

test('versionsOf: the book, English copies, then the AI translation', () => {
  const books = library();
  assert.deepEqual(files(versionsOf(books[3], books)),
    ['Zed - Title 10 [JP].cbz', 'Zed - Title 10 [EN].cbz', 'translated/Zed - Title 10 [EN (AI)].cbz']);
  assert.deepEqual(files(versionsOf(books[0], books)), ['[1][Art][Raw One].cbz']);
});

test('selectionActions: verb, presets and retry suggestions', () => {
  const failedWith = (file, preset) => ({ type: 'translate', file, state: 'failed', preset });
  const cfgCustomCn = { cnPreset: 'custom-1', customPresets: [{ id: 'custom-1', lang: 'CN', label: 'Mine', model: 'm', fallback: '' }] };
  const cases = [
    // [books, jobs, cfg, preset, verb]
    [[book('A.cbz', { lang: 'JP' })], [], {}, 'JP-DEEPSEEK', 'Translate'],
    [[book('A.cbz', { lang: 'CN' })], [], {}, 'CN-DEEPSEEK', 'Translate'],
    [[book('A.cbz', { lang: 'CN' }), book('B.cbz')], [], {}, 'JP-DEEPSEEK', 'Translate'],
    [[book('A.cbz')], [failedWith('A.cbz', 'JP-DEEPSEEK')], {}, 'JP', 'Retry'],
    [[book('A.cbz')], [failedWith('A.cbz', 'JP')], { translatorPreset: 'JP' }, 'JP-DEEPSEEK', 'Retry'],
    [[book('A.cbz', { lang: 'CN' })], [failedWith('A.cbz', 'CN-DEEPSEEK')], {}, 'CN-QWEN', 'Retry'],
    [[book('A.cbz', { lang: 'CN' })], [failedWith('A.cbz', 'custom-1')], cfgCustomCn, 'CN-DEEPSEEK', 'Retry'],
    [[book('A.cbz', { translated: 'x' })], [], {}, 'JP-DEEPSEEK', 'Translate again'],
  ];
  for (const [sel, jobs, cfg, preset, verb] of cases) {
    const a = selectionActions(sel, { books: sel, jobs, cfg });
    assert.deepEqual([a.preset, a.verb], [preset, verb], JSON.stringify([sel.map((b) => b.file), jobs, cfg]));
  }
  const mixed = [book('A.cbz'), book('translated/A [EN (AI)].cbz'), book('Q.cbz'), book('E.cbz', { lang: 'EN' })];
  const a = selectionActions(mixed, { books: mixed, jobs: [{ type: 'translate', file: 'Q.cbz', state: 'queued' }], cfg: {} });
  assert.deepEqual(files(a.queueable), ['A.cbz']);
  assert.deepEqual(files(a.renamable), ['A.cbz', 'E.cbz']);
  assert.equal(a.unqueue, 1);
  const d = selectionActions([book('A.cbz')], { books: [], jobs: [{ type: 'translate', file: 'A.cbz', state: 'failed', stopped: true }], cfg: {} });
  assert.equal(d.dismissable, 0, 'a job the user stopped needs no attention');
});

test('viewMeta of a tag view uses the user label', () => {
  assert.deepEqual(viewMeta('tag-4', { tagNames: { 4: 'Later' } })[0], 'Later');
  assert.deepEqual(viewMeta('tag-3', {})[0], 'Purple');
  assert.deepEqual(viewMeta('inbox', {})[0], 'Inbox');
});

test('the work groups answer as a map of every work to its books in version order, one array per work', () => {
  // Works of one and of several, names that differ only by case, blanks or a language tag,
  // a translation of a book and a raw name.
  const books = [
    book('Solo - Alone [JP].cbz', { added: 1 }),
    book('translated/Pair - Two [EN (AI)].cbz', { added: 2 }),
    book('Pair - Two [JP].cbz', { added: 3 }),
    book('CASE - Same.cbz', { added: 4 }),
    book('case  -  same [CN].cbz', { added: 5, lang: 'CN' }),
    book('Case - Same [EN].cbz', { added: 6, lang: 'EN' }),
    book('[7][Art][Raw Only].cbz', { added: 7 }),
    book('Another - One [KR].cbz', { added: 8 }),
    book('Solo - Alone 2 [JP].cbz', { added: 9 }),
  ];
  // The groups as a map of arrays, made plainly: each work's books, stably in version order.
  const want = new Map();
  for (const b of books) {
    const wk = workKeyOfName(b.out ? b.file.slice(11) : b.file);
    if (!want.has(wk)) want.set(wk, []);
    want.get(wk).push(b);
  }
  for (const g of want.values()) g.sort((a, b) => (a.out ? 2 : a.lang === 'EN' ? 1 : 0) - (b.out ? 2 : b.lang === 'EN' ? 1 : 0));
  const ix = indexOf(books);
  const files = (g) => g && g.map((b) => b.file);
  assert.equal(ix.groups.size, want.size);
  assert.deepEqual(Array.from(ix.groups.keys()), Array.from(want.keys()), 'works in the order first seen');
  assert.deepEqual(Array.from(ix.groups.values(), files), Array.from(want.values(), files));
  assert.deepEqual(Array.from(ix.groups, ([k, g]) => [k, files(g)]), Array.from(want, ([k, g]) => [k, files(g)]));
  for (const [wk, g] of want) {
    assert.equal(ix.groups.has(wk), true, wk);
    assert.deepEqual(files(ix.groups.get(wk)), files(g), wk);
    assert.equal(ix.groups.get(wk), ix.groups.get(wk), wk + ': the same array each time');
  }
  assert.equal(ix.groups.get('no such work'), undefined);
  assert.equal(ix.groups.has('no such work'), false);
  for (const b of books) {
    assert.deepEqual(files(versionsOf(b, books)).sort(), files(want.get(ix.info.get(b).wk)).sort(), b.file);
    assert.equal(versionsOf(b, books)[0].file === b.file || versionsOf(b, books).length > 1, true, b.file);
  }
  // In every view a row's group read from its place is the one its key finds, the same array
  // each time; a work of one has none but in the grouped views.
  for (const view of ['all', 'inbox', 'ready', 'translated']) {
    const fresh = indexOf(books.slice());
    const w = viewRows({ books: fresh.books, jobs: [], view, query: '', cfg: {} });
    for (const b of fresh.books) {
      const g = want.get(fresh.info.get(b).wk);
      const shown = grouped(view) || g.length > 1 ? files(g) : undefined;
      assert.deepEqual(files(w.groups.of(b)), shown, view + ' ' + b.file);
      assert.equal(w.groups.of(b), w.groups.get(b.file), view + ' ' + b.file);
      assert.equal(w.groups.of(b), w.groups.of(b), view + ' ' + b.file);
    }
    assert.equal(w.groups.size, grouped(view) ? w.rows.length : w.rows.filter((b) => want.get(fresh.info.get(b).wk).length > 1).length, view);
  }
  // A grouped view shows each work once, by its first version; a search finds a work by any version.
  const all = (query) => viewRows({ books, jobs: [], view: 'all', query, cfg: { librarySort: 'added-asc' } }).rows.map((b) => b.file);
  assert.deepEqual(all(''), ['Solo - Alone [JP].cbz', 'Pair - Two [JP].cbz', 'CASE - Same.cbz', '[7][Art][Raw Only].cbz', 'Another - One [KR].cbz', 'Solo - Alone 2 [JP].cbz']);
  assert.deepEqual(all('(ai)'), ['Pair - Two [JP].cbz']);
  assert.deepEqual(all('[en]'), ['CASE - Same.cbz']);
  assert.deepEqual(all('alone'), ['Solo - Alone [JP].cbz', 'Solo - Alone 2 [JP].cbz']);
  assert.equal(sidebarCounts({ books, jobs: [], view: 'all', query: '', cfg: {} }).all, want.size);
});

test('the keys read as pieces of the search text are the keys themselves, and searches find the same rows', () => {
  // Names whose lower-cased keys differ in length from the names, or hold a line break.
  const names = ['İstanbul - Gece [JP].cbz', 'ΣΟΦΙΑ - ΤΕΛΟΣ.cbz', 'Line\nBreak - Two.cbz', 'Ｆｕｌｌ - 😀 Émoji [CN].cbz', 'Plain - Name [KR].cbz', 'translated/Plain - Name [EN (AI)].cbz', 'ẞig - STRASSE.cbz', '.cbz'];
  const books = names.map((f, i) => book(f, { added: i }));
  const ix = indexOf(books);
  const before = books.map((b) => b.file.toLowerCase());
  assert.equal(prepareSearch(books, 1e9), true);
  assert.deepEqual(books.map((b) => ix.info.get(b).lower), before);
  assert.deepEqual(ix.lower, before);
  // Each search against the rows without words, filtered plainly (in All, a work by any version).
  let found = 0;
  for (const view of ['all', 'inbox', 'ready', 'translated']) {
    const shown = viewRows({ books, jobs: [], view, query: '', cfg: {} });
    for (const query of ['i̇stanbul', 'σοφια', 'τελος', 'break', 'line\nbreak', '😀 é', 'name', 'ss', 'ß', '.cbz', 'e', 'ｆ']) {
      const hits = (b) => (view === 'all' ? versionsOf(b, books) : [b]).some((v) => v.file.toLowerCase().includes(query));
      const want = shown.rows.filter(hits).map((b) => b.file);
      found += want.length;
      assert.deepEqual(viewRows({ books, jobs: [], view, query, cfg: {} }).rows.map((b) => b.file), want, `${view} ${JSON.stringify(query)}`);
    }
  }
  assert.ok(found > 40);
});

test('a book is found by its key and by its record, and a copy or a stranger is not taken for one', () => {
  // Lists with keys held twice (one record twice, and two records of one key), as a list the
  // page made could hold; the first list is what a library answer gives.
  const a = book('A - One [JP].cbz', { added: 1 });
  const b = book('B - Two [CN].cbz', { added: 2, lang: 'CN' });
  const b2 = book('B - Two [CN].cbz', { added: 3, lang: 'CN', tags: [6] });
  const raw = book('[9][Art][Raw].cbz', { added: 4 });
  const lists = [
    [a, b, raw],
    [a, b, b2, raw],
    [b2, a, b, raw, a],
  ];
  for (const books of lists) {
    const where = books.map((x) => x.added).join(',');
    const ix = indexOf(books);
    // By key, the last record of each key, as a map from key to book made in order answers.
    const byKey = new Map(books.map((x) => [x.file, x]));
    for (const [key, want] of byKey) {
      assert.equal(ix.byKey.get(key), want, where + ' ' + key);
      assert.equal(ix.byKey.has(key), true, where + ' ' + key);
    }
    assert.equal(ix.byKey.size, byKey.size, where);
    assert.equal(ix.byKey.get('C.cbz'), undefined, where);
    assert.equal(ix.byKey.has('C.cbz'), false, where);
    // By record, each record's facts, at the last place it holds.
    for (const x of new Set(books)) {
      const f = ix.info.get(x);
      assert.equal(ix.info.has(x), true, where);
      assert.equal(books[f.at], x, where + ' ' + x.file);
      assert.equal(f.at, books.lastIndexOf(x), where + ' ' + x.file);
      assert.equal(f.file, x.file, where);
    }
    // A copy of a record, a record of another list with a key of this one and a stranger are
    // not in the list; the rules still answer for them as for a book of no list.
    const copy = { ...a, pages: 99 };
    const stranger = book('[1][X][Y].cbz');
    for (const x of [copy, stranger, { ...b2 }]) {
      assert.equal(ix.info.has(x), false, where + ' ' + x.file);
      assert.equal(ix.info.get(x), undefined, where + ' ' + x.file);
      assert.equal(statusesFor(books, [])(x), statusOf(x, []), where + ' ' + x.file);
    }
    assert.equal(ix.info.has(null), false);
    assert.equal(statusOf(raw, [], books), 'new');
    for (const view of ['all', 'inbox']) {
      const w = viewRows({ books, jobs: [], view, query: '', cfg: {} });
      assert.equal(w.groups.of(copy), w.groups.get(copy.file), view + ' ' + where);
    }
  }
});

test("a book's facts answer what its name says, before and after a sort by title or artist and the search text", () => {
  // Raw names, a translation, names with tags, blanks and letters whose lower case differs in
  // length, and a name with no artist.
  const names = ['[12][Art][Raw Title] [JP].cbz', 'translated/Bob - Élan [EN (AI)].cbz', 'Bob - Élan [TH].cbz', '  Zed  -  Spaced   Out [CN].cbz',
    'İstanbul - Gece [JP].cbz', 'No Artist Book.cbz', '[x][Not][Raw].cbz', 'ΣΟΦΙΑ - ΤΕΛΟΣ.cbz'];
  const books = names.map((f, i) => book(f, { added: i }));
  const ix = indexOf(books);
  const plain = (b) => {
    const name = b.out ? b.file.slice(11) : b.file;
    const { artist, title } = nameParts(name);
    return { name, file: b.file, wk: workKeyOfName(name), raw: isRaw(name), artist, title, lower: b.file.toLowerCase() };
  };
  const seen = (b) => {
    const f = ix.info.get(b);
    return { name: f.name, file: f.file, wk: f.wk, raw: f.raw, artist: f.artist, title: f.title, lower: f.lower };
  };
  const steps = [
    ['as made', () => {}],
    ['after a title sort', () => viewRows({ books, jobs: [], view: 'all', query: '', cfg: { librarySort: 'title-asc' } })],
    ['after an artist sort', () => viewRows({ books, jobs: [], view: 'inbox', query: '', cfg: { librarySort: 'artist-desc' } })],
    ['after the search text', () => prepareSearch(books, 1e9)],
  ];
  for (const [when, step] of steps) {
    step();
    books.forEach((b, k) => {
      assert.deepEqual(seen(b), plain(b), `${when}: ${b.file}`);
      assert.equal(ix.info.get(b).at, k);
      assert.equal(workKey(b, books), plain(b).wk);
      assert.equal(statusOf(b, [], books), statusOf(b, []));
    });
  }
});

test('a work is answered by one array whichever way it is first asked for: by key, by a row, by a version or in order', () => {
  const names = ['Solo - Alone [JP].cbz', 'translated/Pair - Two [EN (AI)].cbz', 'Pair - Two [JP].cbz', 'One - More [KR].cbz', 'CASE - Same.cbz', 'case  -  same [CN].cbz'];
  const asks = {
    key: (ix, books, b) => ix.groups.get(workKeyOfName(b.out ? b.file.slice(11) : b.file)),
    row: (ix, books, b) => viewRows({ books, jobs: [], view: 'all', query: '', cfg: {} }).groups.of(b),
    file: (ix, books, b) => viewRows({ books, jobs: [], view: 'all', query: '', cfg: {} }).groups.get(b.file),
    order: (ix, books, b) => Array.from(ix.groups.values()).find((g) => g.includes(b)),
  };
  for (const first of Object.keys(asks)) {
    for (const then of Object.keys(asks)) {
      const books = names.map((f, i) => book(f, { added: i }));
      const ix = indexOf(books);
      for (const b of books) {
        const g = asks[first](ix, books, b);
        assert.ok(g.includes(b), `${first} ${b.file}`);
        assert.equal(asks[then](ix, books, b), g, `${first} then ${then}: ${b.file}`);
        assert.deepEqual(versionsOf(b, books).map((v) => v.file).sort(), g.map((v) => v.file).sort(), b.file);
      }
      assert.equal(ix.groups.size, 4);
      assert.deepEqual(Array.from(ix.groups.keys()), ['solo - alone', 'pair - two', 'one - more', 'case - same']);
      assert.equal(ix.groups.has('no such work'), false);
    }
  }
});

test('every key of a long list finds its book, and keys that are not there find none', () => {
  // Thousands of keys (so that many share a first slot of the table) and keys that differ only
  // by case, by one character, by a folder, or are one another's beginning.
  const files = ['A.cbz', 'a.cbz', 'A.cbz ', 'translated/A.cbz', '', 'İ.cbz', 'i̇.cbz', '😀.cbz', '\u0000.cbz'];
  for (let i = 0; i < 3000; i++) files.push(`Artist ${i % 97} - Title ${i} [JP].cbz`, `[${i}][Art][T ${i}].cbz`);
  const books = files.map((f, i) => book(f, { added: i }));
  const ix = indexOf(books);
  const want = new Map(books.map((b) => [b.file, b]));
  for (const [key, b] of want) assert.equal(ix.byKey.get(key), b, key);
  books.forEach((b, k) => assert.equal(ix.info.get(b).at, k, b.file));
  for (const key of ['B.cbz', 'A', 'A.cb', 'Artist 1 - Title 3000 [JP].cbz', 'artist 1 - title 1 [jp].cbz', 'translated/a.cbz', ' ', undefined, null, 7]) {
    assert.equal(ix.byKey.get(key), undefined, String(key));
    assert.equal(ix.byKey.has(key), false, String(key));
  }
  assert.equal(ix.byKey.size, want.size);
});
