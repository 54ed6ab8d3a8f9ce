// The preview's page decoder, run in a worker from its own source text: a page's bytes in, a copy
// at the width it is shown at out. A scanned page is far larger than the panel shows it, and an
// image element decodes and shrinks it on the page's thread when it is first painted, which held
// that thread for hundreds of milliseconds per page. No DOM here.

/** The worker's whole code; `self` is the worker's global scope. */
export function pageDecoder(self) {
  // One canvas for every page (a worker decodes one page at a time): a new one per page left
  // each page's pixels to the collector.
  let c = null;
  self.onmessage = async (e) => {
    const { id, blob, width, warm } = e.data;
    // A new worker's first page took several times as long as the next ones (the first decode
    // and, most of all, the first high-quality shrink of a large picture: 300 ms against 10-30):
    // a picture goes the whole way once while the panel is still idle, shrunk by as much as a
    // scan is. What the engine keeps of it stays for good in each worker: at a scan's size
    // (1024 x 1536) that was some 18 MiB a worker, at a quarter of it about 7.
    if (warm) {
      try {
        const a = new OffscreenCanvas(512, 768);
        a.getContext('2d', { willReadFrequently: true }).fillRect(0, 0, 512, 768);
        const bmp = await createImageBitmap(await a.convertToBlob({ type: 'image/jpeg' }));
        const b = new OffscreenCanvas(160, 240);
        const g = b.getContext('2d', { willReadFrequently: true });
        g.imageSmoothingQuality = 'high';
        g.drawImage(bmp, 0, 0, 160, 240);
        bmp.close();
        await b.convertToBlob({ type: 'image/jpeg', quality: 0.9 });
      } catch {
        // only a head start
      }
      return;
    }
    try {
      // where the worker's time goes, for the benchmarks: decoding, shrinking, encoding
      const t0 = performance.now();
      // A small page its own header says is no wider than it is shown keeps its own bytes
      // without being decoded here: a picture made in a worker is a GL texture of the web
      // view, and the software GL driver now and then crashed the web process when a worker's
      // thread and another one used it at once. A large page (a scan, wider than shown all but
      // always) is not read twice, and pages the header can't answer for are decoded.
      const head = blob.size <= SMALL_PAGE ? pictureSize(new Uint8Array(await blob.arrayBuffer())) : null;
      if (head && head[0] <= width) {
        self.postMessage({ id, blob, natural: head, width: head[0], height: head[1], ms: [performance.now() - t0, 0, 0] });
        return;
      }
      const full = await createImageBitmap(blob);
      const natural = [full.width, full.height];
      const t1 = performance.now();
      // A page no wider than it is shown keeps its own bytes.
      if (full.width <= width) {
        full.close();
        self.postMessage({ id, blob, natural, width: natural[0], height: natural[1], ms: [t1 - t0, 0, 0] });
        return;
      }
      const h = Math.max(1, Math.round((full.height * width) / full.width));
      if (!c) c = new OffscreenCanvas(width, h);
      else {
        c.width = width;
        c.height = h;
      }
      // A canvas in memory (which `willReadFrequently` asks for): the web view's GPU canvas, on
      // software GL, built its drawing programs on the first page (a quarter of a second) and
      // read every page back to encode it.
      const g = c.getContext('2d', { willReadFrequently: true });
      g.imageSmoothingQuality = 'high';
      g.drawImage(full, 0, 0, width, h);
      full.close();
      const t2 = performance.now();
      // A photograph-like page (a JPEG) stays a JPEG: encoding a PNG took longer than decoding
      // the page, and the page's thread then decoded a file several times larger. Other pages
      // may hold transparency, which only PNG keeps.
      const out = await c.convertToBlob(blob.type === 'image/jpeg' ? { type: 'image/jpeg', quality: 0.9 } : { type: 'image/png' });
      self.postMessage({ id, blob: out, natural, width, height: h, ms: [t1 - t0, t2 - t1, performance.now() - t2] });
    } catch (err) {
      self.postMessage({ id, error: String((err && err.message) || err) });
    }
  };
}

/** The worker's source text, for a Blob URL. */
export const pageDecoderSource = () =>
  `const SMALL_PAGE = ${SMALL_PAGE};\n${pictureSize.toString()}\n(${pageDecoder.toString()})(self);`;

/** The largest page, in bytes, whose size the decoder reads from its header before decoding it. */
export const SMALL_PAGE = 256 * 1024;

/**
 * A picture's [width, height] as the web view shows it, read from the start of its file, or
 * null when the start doesn't say for sure: not a PNG, GIF, JPEG or WebP; cut short; or a
 * picture that may carry a rotation (a JPEG with Exif, a WebP with Exif), which would swap them.
 * Runs in the worker from its own source text: no names from outside.
 */
export function pictureSize(b) {
  const n = b.length;
  const be16 = (i) => (b[i] << 8) | b[i + 1];
  const be32 = (i) => ((b[i] << 24) >>> 0) + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
  const le16 = (i) => b[i] | (b[i + 1] << 8);
  const le24 = (i) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
  const ok = (w, h) => (w > 0 && h > 0 ? [w, h] : null);
  const tag = (i, t) => i + t.length <= n && [...t].every((c, k) => b[i + k] === c.charCodeAt(0));
  // PNG: the signature, then the IHDR chunk first
  if (n >= 24 && b[0] === 0x89 && tag(1, 'PNG\r\n\x1a\n') && tag(12, 'IHDR')) return ok(be32(16), be32(20));
  if (n >= 10 && (tag(0, 'GIF87a') || tag(0, 'GIF89a'))) return ok(le16(6), le16(8));
  if (n >= 16 && tag(0, 'RIFF') && tag(8, 'WEBP')) {
    if (n >= 30 && tag(12, 'VP8 ') && b[23] === 0x9d && b[24] === 0x01 && b[25] === 0x2a) return ok(le16(26) & 0x3fff, le16(28) & 0x3fff);
    if (n >= 25 && tag(12, 'VP8L') && b[20] === 0x2f) {
      const bits = b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24);
      return ok((bits & 0x3fff) + 1, ((bits >>> 14) & 0x3fff) + 1);
    }
    if (n >= 30 && tag(12, 'VP8X') && !(b[20] & 0x08)) return ok(le24(24) + 1, le24(27) + 1);
    return null;
  }
  if (n < 4 || b[0] !== 0xff || b[1] !== 0xd8) return null;
  // JPEG: walk the segments to the first frame header
  for (let i = 2; i + 4 <= n; ) {
    if (b[i] !== 0xff) return null;
    const m = b[i + 1];
    if (m === 0xff) {
      i++;
      continue;
    }
    if (m === 0xd8 || m === 0x01 || (m >= 0xd0 && m <= 0xd7)) {
      i += 2;
      continue;
    }
    if (m === 0xd9 || m === 0xda) return null;
    const len = be16(i + 2);
    if (len < 2) return null;
    if (m === 0xe1 && tag(i + 4, 'Exif')) return null;
    if (m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc) {
      if (i + 9 > n) return null;
      return ok(be16(i + 7), be16(i + 5));
    }
    i += 2 + len;
  }
  return null;
}

/**
 * The width to decode a page at for a box `css` pixels wide on a screen of `dpr`: whole pixels,
 * rounded up to a multiple of 64 so that small changes of the panel's width reuse the copy.
 */
export const decodeWidth = (css, dpr) => Math.max(64, Math.ceil((css * (dpr || 1)) / 64) * 64);

/**
 * How many of the oldest of the pictures kept decoded to let go, given each one's pixels, the
 * oldest first: the rest are at most `most` pictures and `pixels` pixels in all. The newest is
 * let go too when it alone is over the pixels.
 */
export function keptOver(sizes, most, pixels) {
  let drop = Math.max(0, sizes.length - most);
  let total = 0;
  for (let i = drop; i < sizes.length; i++) total += Math.max(0, sizes[i] || 0);
  while (drop < sizes.length && total > pixels) total -= Math.max(0, sizes[drop++] || 0);
  return drop;
}
