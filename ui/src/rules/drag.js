// Files in and out of the window, the parts that need no page: the name's word wrap under the
// drag picture (against any measuring function), the picture's 144-dpi mark, and what the drop
// overlay says about the files over the window.

import { plural } from '../format.js';

const trimBlanks = (s) => s.replace(/^ +| +$/g, '');

/**
 * Greedy word wrap as a file manager names files: at most `most` lines of `width`; the last
 * line, when the rest does not fit, is cut and ends in "…" and `tail`.
 * `measure(text)` answers a width in the same unit as `width`.
 */
export function wrapLines(measure, text, width, most, tail = '') {
  const lines = [];
  let rest = String(text || '');
  while (rest) {
    if (lines.length === most - 1 && measure(rest) > width) {
      let n = Math.max(1, rest.length - tail.length);
      while (n > 1 && measure(rest.slice(0, n).replace(/ +$/, '') + '…' + tail) > width) n--;
      lines.push(rest.slice(0, n).replace(/ +$/, '') + '…' + tail);
      break;
    }
    let n = 1;
    while (n < rest.length && measure(rest.slice(0, n + 1)) <= width) n++;
    if (n < rest.length) {
      const blank = rest.lastIndexOf(' ', n);
      if (blank > 0) n = blank;
    }
    lines.push(trimBlanks(rest.slice(0, n)));
    rest = rest.slice(n).replace(/^ +/, '');
  }
  return lines;
}

/** The tail kept on a cut name: its last word when short, else its extension. */
export function nameTail(name) {
  const words = String(name).split(' ').filter(Boolean);
  const last = words.length ? words[words.length - 1] : '';
  if (last && last.length <= 14) return last;
  const dot = String(name).lastIndexOf('.');
  return dot > 0 ? String(name).slice(dot) : '.cbz';
}

/** The type badge's text: the extension in capitals, "CBZ" without one. */
export function typeBadge(name) {
  const m = /\.([^./ ]+)$/.exec(String(name));
  return m ? m[1].toUpperCase() : 'CBZ';
}

// ---- PNG ------------------------------------------------------------------------------------

let CRC_TABLE = null;
export function crc32(bytes) {
  if (!CRC_TABLE) {
    CRC_TABLE = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      CRC_TABLE[n] = c >>> 0;
    }
  }
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// 144 dots per inch is 5669.29 pixels per metre.
const PPM = 5669;

/** The 21-byte pHYs chunk: 5669 pixels per metre both ways, unit metre, with its CRC. */
export function physChunk() {
  const c = new Uint8Array(21);
  const v = new DataView(c.buffer);
  v.setUint32(0, 9);
  c.set([0x70, 0x48, 0x59, 0x73], 4); // "pHYs"
  v.setUint32(8, PPM);
  v.setUint32(12, PPM);
  c[16] = 1;
  v.setUint32(17, crc32(c.subarray(4, 17)));
  return c;
}

/** PNG bytes with the pHYs chunk right after IHDR (byte 33), so the picture shows at half its pixels. */
export function pngBytesAt144dpi(png) {
  if (png.length < 33) return png;
  const out = new Uint8Array(png.length + 21);
  out.set(png.subarray(0, 33), 0);
  out.set(physChunk(), 33);
  out.set(png.subarray(33), 54);
  return out;
}

const PNG_URL = 'data:image/png;base64,';

/** The same for a PNG data URL; anything else comes back unchanged. */
export function pngAt144dpi(url) {
  if (typeof url !== 'string' || !url.startsWith(PNG_URL)) return url;
  const bin = atob(url.slice(PNG_URL.length));
  const png = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) png[i] = bin.charCodeAt(i);
  const out = pngBytesAt144dpi(png);
  let s = '';
  for (let i = 0; i < out.length; i += 0x8000) s += String.fromCharCode.apply(null, out.subarray(i, i + 0x8000));
  return PNG_URL + btoa(s);
}

// ---- the drop overlay -------------------------------------------------------------------------

export const cbzPaths = (paths) => (Array.isArray(paths) ? paths.filter((p) => typeof p === 'string' && /\.cbz$/i.test(p)) : []);

/** The overlay's second line for the .cbz paths being dragged over the window. */
export function dropNote(paths) {
  const tr = paths.filter((p) => p.includes('[EN (AI)]')).length;
  if (paths.length === 1) return tr ? 'Goes to Translated' : '1 book';
  return `${paths.length} books` + (tr ? ` · ${tr} to Translated` : '');
}

/** The toast after an import: [added names, skipped names]. */
export function importToast(result) {
  const [added, skipped] = Array.isArray(result) ? result : [[], []];
  const parts = [];
  if (added && added.length) parts.push(`Added ${added.length} ${plural(added.length, 'book')}.`);
  if (skipped && skipped.length) parts.push(`${skipped.length} already in the library, left as is.`);
  return parts.join(' ');
}
