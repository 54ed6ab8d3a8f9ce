// For the window tests and the benchmarks: what the graph holds, read from its state. The
// graph's own modules never read it; its timings and counts are the page's 'graph.*' marks and
// measures.

import { S } from '../../state.js';
import { indexOf, workKey } from '../../rules/model.js';
import { toScreen } from '../../rules/graph-camera.js';
import { G, size } from './state.js';

export function graphFacts() {
  return {
    run: G.run, nodes: G.works.length, links: G.links.length, stats: G.stats, cam: { ...G.cam }, sel: G.sel,
    selKey: G.sel >= 0 ? G.works[G.sel].file : null, matches: G.matches ? G.matches.size : 0, covers: G.covers.size,
    hires: G.hires.size, loading: G.queue.loading.size, laidOut: !!G.pos, moving: !!(G.anim || G.glide),
    screenOf: (i) => {
      const { w, h } = size();
      return toScreen(G.cam, G.pos[i].x, G.pos[i].y, w, h);
    },
  };
}

export const graphNodeOf = (bookKey) => {
  const b = indexOf(S.books).byKey.get(bookKey);
  return b ? G.nodeOf.get(workKey(b, S.books)) ?? -1 : -1;
};
