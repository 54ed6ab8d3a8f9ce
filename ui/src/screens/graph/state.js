// Book Graph's state, shared by the pieces of its folder: the nodes and links, their places,
// the camera, the covers, and what is drawn.

import { Lru, CoverQueue } from '../../rules/graph-camera.js';

export const G = {
  sig: null, run: 0, works: [], links: [], adj: [], pos: null, cam: { x: 0, y: 0, k: 1 }, hover: -1, sel: -1,
  matches: null, findAt: -1, stats: '', dirty: false, covers: new Map(), hires: new Lru(120), queue: new CoverQueue(8, 3),
  worker: null, root: null, canvas: null, anim: 0, glide: 0, nodeOf: new Map(),
};

// `G.version` counts the changes that call for the drawn layer to be drawn anew (see draw.js).
export const changed = () => {
  G.version = (G.version || 0) + 1;
};

export const size = () => ({ w: G.canvas.clientWidth, h: G.canvas.clientHeight });
