// Comparing and shortening names for people. No DOM here: node --test imports this file.

// Under LANG=C.UTF-8 (a common default on Linux) the engine's default collation resolves to
// "en-US-u-va-posix", which compares code points: "umi kato" after "Zhang Li", "É" after "Z".
const POSIX = /-u(?:-[a-z0-9]{2,8})*-va-posix\b/i;

const OPTIONS = { numeric: true, sensitivity: 'base' };

// A collation is usable when it really ignores case and accents and reads digit runs as numbers.
function blind(c) {
  return c.compare('a', 'A') === 0 && c.compare('e', 'é') === 0 && c.compare('a', 'B') < 0 && c.compare('x2', 'x10') < 0;
}

/**
 * The locale whose collation sorts names for people: the user's own (`preferred`, a tag or a list
 * of tags, the engine's default when absent) unless it resolves to a POSIX variant or can't
 * ignore case and accents; then the same language without the variant, then English, then root.
 */
export function collatorLocale(preferred) {
  const tried = [];
  let resolved = '';
  try {
    resolved = new Intl.Collator(preferred, OPTIONS).resolvedOptions().locale;
  } catch {
    resolved = '';
  }
  if (resolved && !POSIX.test(resolved)) tried.push(resolved);
  else if (resolved) tried.push(resolved.replace(POSIX, ''));
  tried.push('en', 'und');
  for (const loc of tried) {
    if (!loc || POSIX.test(loc)) continue;
    try {
      const c = new Intl.Collator(loc, OPTIONS);
      if (!POSIX.test(c.resolvedOptions().locale) && blind(c)) return c.resolvedOptions().locale;
    } catch {
      // an unknown tag: try the next
    }
  }
  return 'und';
}

/** A collator for names: case- and accent-blind, digit runs as numbers. */
export function makeCollator(preferred) {
  return new Intl.Collator(collatorLocale(preferred), OPTIONS);
}

/** A collator with the same locale and the default strength: ties broken by case and accents. */
export function makePlainCollator(preferred) {
  return new Intl.Collator(collatorLocale(preferred));
}

const userLanguages = () => (typeof navigator !== 'undefined' && navigator.languages && navigator.languages.length ? Array.from(navigator.languages) : undefined);

export const collator = makeCollator(userLanguages());
export const plainCollator = makePlainCollator(userLanguages());

/** Compares two texts for people: case- and accent-blind, "x2" before "x10". */
export const compareText = (a, b) => collator.compare(a, b);

// ---- shortening -----------------------------------------------------------------------------

const segmenter = typeof Intl.Segmenter === 'function' ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;

/** The user-perceived characters of a text (a flag, an accented letter or an emoji is one). */
export function graphemes(text) {
  const s = String(text ?? '');
  if (segmenter) return Array.from(segmenter.segment(s), (g) => g.segment);
  return Array.from(s);
}

/**
 * A text of at most `max` characters, cut in the middle with "…" when longer. The end is kept
 * a little longer than the start: names differ most at their end ("… [JP].cbz", "… [EN (AI)].cbz").
 */
export function cutMiddle(text, max) {
  const g = graphemes(text);
  const n = Math.max(0, Math.floor(Number(max) || 0));
  if (g.length <= n) return g.join('');
  if (n <= 1) return n === 1 ? '…' : '';
  const keep = n - 1;
  const head = Math.floor(keep / 2);
  const tail = keep - head;
  return g.slice(0, head).join('').trimEnd() + '…' + g.slice(g.length - tail).join('').trimStart();
}

// The end that must stay readable when a name is cut to its box: its last bracketed group
// with the extension (a language tag, "[EN (AI)].cbz"), else its last few characters.
const TAIL_GROUP = /\s*(?:\[[^\[\]]{0,24}\]\s*)?(?:\.[A-Za-z0-9]{1,5})?$/;
const TAIL_MIN = 10;
const TAIL_WORD = 8;

/**
 * A name split into the start that may be cut with an ellipsis and the end that always shows:
 * [head, tail]. For drawing a name cut in the middle at whatever width its box has.
 */
export function splitTail(text) {
  const s = String(text ?? '');
  const m = TAIL_GROUP.exec(s);
  let at = m ? m.index : s.length;
  const g = graphemes(s);
  if (g.length <= TAIL_MIN + 4) return [s, ''];
  // Keep at least TAIL_MIN characters in the end, and never split a character.
  let tailChars = graphemes(s.slice(at)).length;
  if (tailChars < TAIL_MIN) tailChars = TAIL_MIN;
  if (tailChars >= g.length) return [s, ''];
  // A tail that begins inside a word starts at that word instead, when it is short.
  let cut = g.length - tailChars;
  for (let k = cut; k > Math.max(0, cut - TAIL_WORD); k--) {
    if (g[k - 1] === ' ' && g[k] !== ' ') {
      cut = k;
      break;
    }
    if (g[k] === ' ' || g[k] === '[') break;
  }
  at = g.slice(0, cut).join('').length;
  return [s.slice(0, at), s.slice(at)];
}
