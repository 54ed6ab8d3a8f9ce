import { test } from 'node:test';
import assert from 'node:assert/strict';
import { collatorLocale, makeCollator, compareText, cutMiddle, splitTail, graphemes } from '../../ui/src/rules/text.js';

const NAMES = ['Zhang Li', 'umi kato', 'Émile', 'emile b', 'Book 10', 'book 2', 'Ångström'];

test('the collator locale: the user language, a POSIX variant falls back', () => {
  const cases = [
    // preferred, expected locale (a prefix is enough: engines may add their own extensions)
    ['en-US-u-va-posix', 'en-US'],
    ['en-u-va-posix', 'en'],
    ['de-DE', 'de'],
    [['fr-FR', 'en'], 'fr'],
    ['ja', 'ja'],
    ['xx-invalid-tag-that-is-long', 'en'],
  ];
  for (const [preferred, want] of cases) {
    const got = collatorLocale(preferred);
    assert.ok(!/va-posix/.test(got), `${preferred} → ${got}`);
    assert.ok(got.startsWith(want) || (want === 'en' && /^(en|und)/.test(got)), `${JSON.stringify(preferred)} → ${got}, want ${want}`);
  }
});

test('names sort case- and accent-blind, digit runs as numbers, under the POSIX locale too', () => {
  // Proof that the fault is real here: the POSIX collation compares code points.
  const posix = new Intl.Collator('en-US-u-va-posix', { numeric: true, sensitivity: 'base' });
  assert.ok(posix.compare('umi kato', 'Zhang Li') > 0);
  for (const loc of ['en-US-u-va-posix', 'en-US', 'de-DE', undefined]) {
    const c = makeCollator(loc);
    const sorted = NAMES.slice().sort(c.compare);
    assert.deepEqual(sorted, ['Ångström', 'book 2', 'Book 10', 'Émile', 'emile b', 'umi kato', 'Zhang Li'], String(loc));
    assert.equal(c.compare('TITLE', 'títle'), 0, String(loc));
  }
});

test('the default collator of this process is case- and accent-blind under C.UTF-8 and a real locale', async () => {
  const { execFileSync } = await import('node:child_process');
  const url = new URL('../../ui/src/rules/text.js', import.meta.url).href;
  const script = `import(${JSON.stringify(url)}).then(m => console.log(JSON.stringify(${JSON.stringify(NAMES)}.sort(m.compareText))))`;
  for (const lang of ['C.UTF-8', 'de_DE.UTF-8']) {
    const out = execFileSync(process.execPath, ['-e', script], { env: { ...process.env, LANG: lang, LC_ALL: lang } }).toString();
    const got = JSON.parse(out);
    assert.ok(got.indexOf('umi kato') < got.indexOf('Zhang Li') && got.indexOf('Émile') < got.indexOf('umi kato'), `${lang}: ${out}`);
  }
  assert.ok(compareText('a', 'B') < 0 && compareText('x2', 'x10') < 0 && compareText('é', 'E') === 0);
});

test('cutting in the middle keeps the start and the longer end', () => {
  const cases = [
    // text, max, expected
    ['short.cbz', 20, 'short.cbz'],
    ['exactly ten', 11, 'exactly ten'],
    ['Artist - A Very Long Title Indeed [JP].cbz', 21, 'Artist - A…d [JP].cbz'],
    ['Artist - A Very Long Title Indeed [EN (AI)].cbz', 21, 'Artist - A…(AI)].cbz'],
    ['abcdef', 1, '…'],
    ['abcdef', 0, ''],
    ['abcdef', 2, '…f'],
    // Characters made of several code points are never split.
    ['🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵', 4, '🇯🇵…🇯🇵🇯🇵'],
    ['éééééééééé', 5, 'éé…éé'],
    ['', 5, ''],
    [null, 5, ''],
  ];
  for (const [text, max, want] of cases) assert.equal(cutMiddle(text, max), want, `${text} / ${max}`);
  // Two names that differ only at their end stay told apart.
  const a = cutMiddle('Some Artist - An Extremely Long Title of a Book [JP].cbz', 30);
  const b = cutMiddle('Some Artist - An Extremely Long Title of a Book [EN (AI)].cbz', 30);
  assert.notEqual(a, b);
  assert.ok(a.endsWith('[JP].cbz') && b.endsWith('[EN (AI)].cbz'), `${a} | ${b}`);
  assert.ok(graphemes(a).length <= 30 && graphemes(b).length <= 30);
});

test('a name splits into a head that may be cut and a tail that always shows', () => {
  const cases = [
    ['Artist - A Long Title [EN (AI)].cbz', ['Artist - A Long Title', ' [EN (AI)].cbz']],
    ['Artist - A Long Title [JP].cbz', ['Artist - A Long ', 'Title [JP].cbz']],
    ['A Long Title Without Tag.cbz', ['A Long Title ', 'Without Tag.cbz']],
    ['short [JP].cbz', ['short [JP].cbz', '']],
    ['[123][Artist][Title [Extra]] [JP].cbz', ['[123][Artist][Title ', '[Extra]] [JP].cbz']],
  ];
  for (const [text, want] of cases) {
    const got = splitTail(text);
    assert.deepEqual(got, want, text);
    assert.equal(got.join(''), text);
  }
});
