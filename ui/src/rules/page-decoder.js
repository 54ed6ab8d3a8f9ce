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
    // a scan-sized picture goes the whole way once while the panel is still idle.
    if (warm) {
      try {
        const a = new OffscreenCanvas(1024, 1536);
        a.getContext('2d', { willReadFrequently: true }).fillRect(0, 0, 1024, 1536);
        const bmp = await createImageBitmap(await a.convertToBlob({ type: 'image/jpeg' }));
        const b = new OffscreenCanvas(320, 480);
        const g = b.getContext('2d', { willReadFrequently: true });
        g.imageSmoothingQuality = 'high';
        g.drawImage(bmp, 0, 0, 320, 480);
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
export const pageDecoderSource = () => `(${pageDecoder.toString()})(self);`;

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
