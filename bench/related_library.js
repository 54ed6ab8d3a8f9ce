// A generated library for the related-books benchmarks: names "Circle (Artist) - Title [LANG]"
// from random syllables, half with a parody (some "original"), some with characters, a few with a
// colour. Shared by bench/related_graph.mjs (Node) and bench/window_graph.py (read as text and run
// in the page), so that both measure the same books.
export function relatedLibrary(n, seed = 12345) {
  const rnd = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296;
  const pick = (a) => a[Math.floor(rnd() * a.length)];
  const syll = ['ka', 'mi', 'to', 'ra', 'shi', 'no', 'yu', 'ki', 'ha', 'ru', 'so', 'ra', 'ne', 'ko', 'umi', 'hana'];
  const word = () => Array.from({ length: 2 + Math.floor(rnd() * 3) }, () => pick(syll)).join('');
  const artists = Array.from({ length: Math.max(50, n / 8) }, word);
  const circles = Array.from({ length: Math.max(30, n / 15) }, word);
  const parodies = Array.from({ length: 60 }, word);
  const chars = Array.from({ length: 300 }, word);
  const books = [];
  for (let i = 0; i < n; i++) {
    const a = pick(artists);
    const c = rnd() < 0.6 ? pick(circles) : '';
    const title = `${word()} ${word()}${rnd() < 0.2 ? ' ' + (1 + Math.floor(rnd() * 4)) : ''}`;
    const lang = pick(['JP', 'JP', 'JP', 'CN', 'EN']);
    const file = `${c ? `${c} (${a})` : a} - ${title} [${lang}] ${i}.cbz`;
    const b = { file, pages: 20, added: 1.6e9 + i * 3600, size: 1, lang, translated: null, out: false, source: null, tags: rnd() < 0.05 ? [pick([1, 2, 4, 6])] : [] };
    if (rnd() < 0.5) b.parodies = [rnd() < 0.3 ? 'original' : pick(parodies)];
    if (rnd() < 0.3) b.characters = [pick(chars), pick(chars)];
    books.push(b);
  }
  return { books, rnd };
}
