// Book Graph's camera: flights, fitting everything in, zooming at a point, panning, and the
// flight to a book's node.

import { S } from '../../state.js';
import { indexOf, workKey } from '../../rules/model.js';
import { K_MIN, K_MAX, FLY_MS, zoomAt, fitCamera, flightAt } from '../../rules/graph-camera.js';
import { G, size } from './state.js';
import { graphDraw, graphRedraw } from './draw.js';

export function stopMotion() {
  cancelAnimationFrame(G.anim);
  cancelAnimationFrame(G.glide);
  G.anim = 0;
  G.glide = 0;
}

export function graphFly(x, y, k, ms = FLY_MS) {
  stopMotion();
  const from = { ...G.cam };
  const to = { x, y, k: Math.max(K_MIN, Math.min(K_MAX, k)) };
  const t0 = performance.now();
  const step = (now) => {
    const t = Math.min(1, (now - t0) / ms);
    G.cam = flightAt(from, to, t);
    graphDraw();
    G.anim = t < 1 ? requestAnimationFrame(step) : 0;
  };
  G.anim = requestAnimationFrame(step);
}

export function graphFit(animate = true, pos = G.pos) {
  if (!pos) return;
  const { w, h } = size();
  const c = fitCamera(pos, w, h);
  if (animate) graphFly(c.x, c.y, c.k);
  else {
    stopMotion();
    G.cam = c;
    graphRedraw();
  }
}

export function graphZoom(factor, px, py) {
  stopMotion();
  const { w, h } = size();
  G.cam = zoomAt(G.cam, factor, px ?? w / 2, py ?? h / 2, w, h);
  graphRedraw();
}

/** Selects a book's work (none when it is not a node); flies there when asked. */
export function graphFocus(bookKey, fly) {
  const b = indexOf(S.books).byKey.get(bookKey);
  const i = b ? G.nodeOf.get(workKey(b, S.books)) : undefined;
  G.sel = i === undefined || !G.pos ? -1 : i;
  if (G.sel >= 0 && fly) graphFly(G.pos[i].x, G.pos[i].y, Math.max(G.cam.k, 1.2));
  else graphRedraw();
}

/** Moves the camera by graph units, as a drag does. */
export function graphPan(dx, dy) {
  G.cam = { x: G.cam.x + dx, y: G.cam.y + dy, k: G.cam.k };
  graphRedraw();
}
