// Book Graph's covers: small cropped copies for every node, asked for from the middle out a few
// at a time, and full thumbnails for the few drawn large. What arrives is reported through
// `arrivals` (filled in by draw.js, which paints it).

import { S } from '../../state.js';
import { mark } from '../../timing.js';
import { indexOf } from '../../rules/model.js';
import { GW, GH, coverCrop } from '../../rules/graph-camera.js';
import { coverUrl } from '../common/books.js';
import { G } from './state.js';

export const arrivals = Object.seal({
  /** A node's small cover came (its work key). */
  small: () => {},
  /** A full thumbnail came. */
  large: () => {},
});

export function coverBitmap(wk) {
  const have = G.covers.get(wk);
  if (have) return have;
  G.queue.ask(wk);
  return null;
}

async function decodeCover(url) {
  const res = await fetch(url);
  if (!res.ok) throw new Error(String(res.status));
  return createImageBitmap(await res.blob());
}

export function pumpCovers() {
  const ix = indexOf(S.books);
  const byWork = ix.groups;
  const started = G.queue.take((k) => G.covers.has(k));
  // How many loads are under way, for the benchmarks: never more than the queue allows.
  if (started.length) mark('graph.covers', { loading: G.queue.loading.size });
  for (const wk of started) {
    const g = byWork.get(wk);
    if (!g) {
      G.queue.done(wk);
      continue;
    }
    decodeCover(coverUrl(g[0]))
      .then((full) => {
        // Cropped and shrunk once: about 20 KB a cover instead of the thumbnail's 700 KB decoded.
        const crop = coverCrop(full.width, full.height);
        const off = new OffscreenCanvas(GW * 2, GH * 2);
        const og = off.getContext('2d');
        og.imageSmoothingQuality = 'high';
        og.drawImage(full, crop.sx, crop.sy, crop.sw, crop.sh, 0, 0, GW * 2, GH * 2);
        full.close();
        const small = off.transferToImageBitmap();
        G.covers.set(wk, small);
        G.queue.done(wk);
        arrivals.small(wk);
        pumpCovers();
      })
      .catch(() => {
        const wait = G.queue.fail(wk);
        if (wait >= 0) setTimeout(() => G.queue.retry(wk), wait);
        pumpCovers();
      });
  }
}

export function hiresCover(wk, b) {
  // A frame with more large covers than are kept draws the rest small: asking for them would
  // push out covers the same frame draws, and each arrival would redraw and ask again.
  if (!G.hires.has(wk) && !G.hires.room()) return null;
  const e = G.hires.use(wk);
  if (e) return e.bmp;
  const entry = { bmp: null };
  for (const [, old] of G.hires.set(wk, entry)) if (old.bmp) old.bmp.close();
  decodeCover(coverUrl(b))
    .then((bmp) => {
      if (G.hires.map.get(wk) !== entry) return bmp.close();
      entry.bmp = bmp;
      arrivals.large();
    })
    .catch(() => setTimeout(() => G.hires.map.get(wk) === entry && G.hires.delete(wk), 1500));
  return null;
}
