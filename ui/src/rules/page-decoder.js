// The preview's page decoder, run in a worker from its own source text: a page's bytes in, a copy
// at the width it is shown at out. A scanned page is far larger than the panel shows it, and an
// image element decodes and shrinks it on the page's thread when it is first painted, which held
// that thread for hundreds of milliseconds per page. No DOM here.

/** The worker's whole code; `self` is the worker's global scope. */
export function pageDecoder(self) {
  self.onmessage = async (e) => {
    const { id, blob, width } = e.data;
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
      const c = new OffscreenCanvas(width, h);
      const g = c.getContext('2d');
      g.imageSmoothingQuality = 'high';
      g.drawImage(full, 0, 0, width, h);
      full.close();
      const t2 = performance.now();
      const out = await c.convertToBlob({ type: 'image/png' });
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
