// What a book's file name says: its work key, artist and title, language tag and raw form. No DOM here.

const RAW_FORM = /^\[\d+\]\s*\[([^\]]*)\]\s*\[(.*)\]$/;

// A translation's key is its name under "translated/".
const OUT_FOLDER = 'translated/'.length;
/** Where a book's name starts in its key. */
export const nameFrom = (b) => (b.out ? OUT_FOLDER : 0);
export const nameOf = (b) => (b.out ? b.file.slice(OUT_FOLDER) : b.file);
// A grid scrolled through a large library asks for every card's name without its extension:
// read by character codes, the name is cut without a copy or a pattern run, and one without the
// extension comes back as it is.
export function stem(name) {
  if (typeof name !== 'string') return name.replace(/\.cbz$/i, '');
  const n = name.length;
  if (n < 4 || name.charCodeAt(n - 4) !== 46) return name;
  const c = name.charCodeAt(n - 3) | 32, b = name.charCodeAt(n - 2) | 32, z = name.charCodeAt(n - 1) | 32;
  return c === 99 && b === 98 && z === 122 ? name.slice(0, n - 4) : name;
}

// The names are read by a walk over their characters: a library's every name is read once per
// answer, and the chain of patterns this replaces took most of the time of a large library's
// first drawing.

const isDigit = (c) => c >= 48 && c <= 57;
// The characters a pattern's \s matches (and trim() takes off).
const isSpace = (c) =>
  c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
  c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;

/** Whether a name (the one from `from` in `name`) has the downloader's raw form, "[digits]…". */
export function isRaw(name, from = 0) {
  if (name.charCodeAt(from) !== 91 || !isDigit(name.charCodeAt(from + 1))) return false;
  let i = from + 2;
  while (isDigit(name.charCodeAt(i))) i++;
  return name.charCodeAt(i) === 93;
}

// The ASCII letter at `i`, upper-cased (a language tag is matched in any ASCII case only).
const upperAt = (s, i) => {
  const c = s.charCodeAt(i);
  return c >= 97 && c <= 122 ? c - 32 : c;
};

// The length of the language tag ([JP], [CN], [KR], [TH], [EN], [EN (AI)]) at `i`, before `end`; 0 when none.
function tagAt(s, i, end) {
  if (i + 4 > end) return 0;
  const a = upperAt(s, i + 1);
  const b = upperAt(s, i + 2);
  const two = (a === 74 && b === 80) || (a === 67 && b === 78) || (a === 75 && b === 82) || (a === 84 && b === 72) || (a === 69 && b === 78);
  if (!two) return 0;
  if (s.charCodeAt(i + 3) === 93) return 4;
  // "[EN (AI)]"
  if (a === 69 && i + 9 <= end && s.charCodeAt(i + 3) === 32 && s.charCodeAt(i + 4) === 40 && upperAt(s, i + 5) === 65 &&
      upperAt(s, i + 6) === 73 && s.charCodeAt(i + 7) === 41 && s.charCodeAt(i + 8) === 93) return 9;
  return 0;
}

// The name without ".cbz", its language tags and its runs of blanks (one space between words).
// Words apart by one space are taken as they stand, a slice of the name: most names need no
// text built at all.
function bare(name) {
  let end = name.length;
  if (end >= 4 && name.charCodeAt(end - 4) === 46 && upperAt(name, end - 3) === 67 && upperAt(name, end - 2) === 66 && upperAt(name, end - 1) === 90) end -= 4;
  // The words before `from` (joined, each followed by one space), once some gap was more than
  // one space; the words from `from` to `last` are still apart by one space each, as in the name.
  let out = '';
  let from = -1;
  let last = -1;
  let run = -1;
  for (let i = 0; i < end;) {
    const c = name.charCodeAt(i);
    const skip = isSpace(c) ? 1 : c === 91 ? tagAt(name, i, end) : 0;
    if (skip) {
      if (run >= 0) {
        last = i;
        run = -1;
      }
      i += skip;
      continue;
    }
    if (run < 0) {
      if (from < 0) from = i;
      else if (i - last !== 1 || name.charCodeAt(last) !== 32) {
        out += name.slice(from, last) + ' ';
        from = i;
      }
      run = i;
    }
    i++;
  }
  if (run >= 0) last = end;
  if (from < 0) return out;
  return out + (from === 0 && last === name.length ? name : name.slice(from, last));
}

/** The work key of a file name: books with equal keys are versions of one work. */
export const workKeyOfName = (name) => bare(name).toLowerCase();

// The lower case of a Latin-1 code unit: one unit, whatever comes before or after it.
const lowerLatin1 = (c) => (c <= 90 ? (c >= 65 ? c + 32 : c) : c >= 0xc0 && c <= 0xde && c !== 0xd7 ? c + 32 : c);

/**
 * The hashes (FNV-1a over UTF-16 code units) the last workKeyUnits call read along, when it
 * answered a count: [the whole of `s`, its work key].
 */
export const unitHashes = new Int32Array(2);

/**
 * The work key of the name that starts at `from` in `s` (a book's file: 0, or 11 past
 * "translated/"), written as its code units into `out` from its start, which must hold at least
 * the name's length: answers how many, or -1 for a name with a character beyond Latin-1, whose
 * lower case only toLowerCase() knows (it can be two units, or depend on the letters beside it).
 * The units are workKeyOfName's, character for character, with no text made, and the hashes of
 * `s` and of the key are left in unitHashes: the index reads every book's key and work key once
 * per library answer, in this one walk over each.
 */
export function workKeyUnits(s, from, out) {
  const len = s.length;
  let end = len;
  if (end - from >= 4 && s.charCodeAt(end - 4) === 46 && upperAt(s, end - 3) === 67 && upperAt(s, end - 2) === 66 && upperAt(s, end - 1) === 90) end -= 4;
  let hs = 0x811c9dc5;
  let hk = 0x811c9dc5;
  const head = from < len ? from : len;
  for (let i = 0; i < head; i++) hs = Math.imul(hs ^ s.charCodeAt(i), 0x01000193);
  let n = 0;
  // Whether a blank or a tag came since the last word's last character.
  let gap = false;
  for (let i = from; i < end;) {
    const c = s.charCodeAt(i);
    if (c > 0xff) return -1;
    hs = Math.imul(hs ^ c, 0x01000193);
    if (c === 32 || (c >= 9 && c <= 13) || c === 0xa0) {
      gap = true;
      i++;
      continue;
    }
    if (c === 91) {
      const t = tagAt(s, i, end);
      if (t) {
        gap = true;
        for (let j = i + 1; j < i + t; j++) hs = Math.imul(hs ^ s.charCodeAt(j), 0x01000193);
        i += t;
        continue;
      }
    }
    if (gap) {
      if (n) {
        out[n++] = 32;
        hk = Math.imul(hk ^ 32, 0x01000193);
      }
      gap = false;
    }
    const l = lowerLatin1(c);
    out[n++] = l;
    hk = Math.imul(hk ^ l, 0x01000193);
    i++;
  }
  for (let i = end > head ? end : head; i < len; i++) hs = Math.imul(hs ^ s.charCodeAt(i), 0x01000193);
  unitHashes[0] = hs;
  unitHashes[1] = hk;
  return n;
}

/** Artist and title of a file name. */
export function nameParts(name) {
  const s = bare(name);
  const raw = RAW_FORM.exec(s);
  if (raw) return { artist: raw[1].trim(), title: raw[2].trim() };
  const dash = s.indexOf(' - ', 1);
  if (dash > 0) return { artist: s.slice(0, dash).trim(), title: s.slice(dash + 3).trim() };
  return { artist: '', title: s };
}

// The language tags a name can carry, in brackets, capitals or not, in the order they are tried
// at one place: the first bracket that holds one of them names the book's language.
const LANG_TAGS = ['JP', 'CN', 'KR', 'TH', 'EN (AI)', 'EN'];

// A tag's character (a capital, a space or a bracket) against the name's: only ASCII letters
// match in either case.
const sameLetter = (c, d) => c === d || (d >= 65 && d <= 90 && c === d + 32);

// The first language tag in `s` as the name writes it (the tag's own constant when written in
// capitals), or null. Every card drawn asks for its book's badge: a walk over the name makes no
// match array and no copy of the name, which the pattern that did this made for each.
function writtenLangTag(s) {
  for (let i = s.indexOf('['); i >= 0; i = s.indexOf('[', i + 1)) {
    for (const t of LANG_TAGS) {
      const n = t.length;
      if (s.charCodeAt(i + 1 + n) !== 93) continue;
      let k = 0;
      let exact = true;
      for (; k < n; k++) {
        const c = s.charCodeAt(i + 1 + k);
        const d = t.charCodeAt(k);
        if (!sameLetter(c, d)) break;
        if (c !== d) exact = false;
      }
      if (k === n) return exact ? t : s.slice(i + 1, i + 1 + n);
    }
  }
  return null;
}

export function langTagOf(b) {
  const t = writtenLangTag(nameOf(b));
  if (t !== null) return '[' + t + ']';
  return b.lang ? `[${b.lang}]` : '';
}

// The badges almost every book shows, made once; callers only read them.
const BADGES = new Map();
const AI_BADGE = Object.freeze({ text: 'EN', ai: true });

/** The language badge's text: "EN" with a raised "AI" for a translation. Answers {text, ai}. */
export function langBadge(b) {
  if (b.out) return AI_BADGE;
  const t = writtenLangTag(nameOf(b));
  const text = t !== null ? t : b.lang ? String(b.lang) : '';
  let badge = BADGES.get(text);
  if (!badge) {
    badge = Object.freeze({ text, ai: false });
    if (BADGES.size < 64) BADGES.set(text, badge);
  }
  return badge;
}

export const versionOrder = (b) => (b.out ? 2 : b.lang === 'EN' || b.lang === 'TH' ? 1 : 0);
