// Book Graph's camera and pointer arithmetic: screen and graph points, zoom at a point, fit,
// flights, hit tests, the pan threshold and the glide after a pan; and the small helpers of its
// drawing (cover crop, shortened names, the thumbnail cache). No DOM here.

export const GW = 30;
export const GH = 42;
export const K_MIN = 0.03;
export const K_MAX = 6;
export const PAN_PX = 3;
export const FLY_MS = 380;

export const ease = (t) => 1 - Math.pow(1 - Math.max(0, Math.min(1, t)), 3);

export const toScreen = (cam, x, y, w, h) => ({ x: (x - cam.x) * cam.k + w / 2, y: (y - cam.y) * cam.k + h / 2 });
export const toGraph = (cam, sx, sy, w, h) => ({ x: (sx - w / 2) / cam.k + cam.x, y: (sy - h / 2) / cam.k + cam.y });

/** The camera zoomed by a factor about a screen point: the graph point under it stays there. */
export function zoomAt(cam, factor, sx, sy, w, h) {
  const k = Math.max(K_MIN, Math.min(K_MAX, cam.k * factor));
  const g = toGraph(cam, sx, sy, w, h);
  return { x: g.x - (sx - w / 2) / k, y: g.y - (sy - h / 2) / k, k };
}

/** The camera that shows every position with 60 units around them. */
export function fitCamera(pos, w, h) {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const p of pos) {
    if (!p) continue;
    x0 = Math.min(x0, p.x);
    y0 = Math.min(y0, p.y);
    x1 = Math.max(x1, p.x);
    y1 = Math.max(y1, p.y);
  }
  if (!(x1 >= x0)) return { x: 0, y: 0, k: 1 };
  let k = Math.min(w / (x1 - x0 + 120), h / (y1 - y0 + 120));
  if (!Number.isFinite(k) || !(k > 0)) k = 1;
  return { x: (x0 + x1) / 2, y: (y0 + y1) / 2, k: Math.max(K_MIN, Math.min(K_MAX, k)) };
}

/**
 * A picture drawn once for a camera and reused while only the camera's centre moves: it covers
 * the view and a margin of half the view on every side. Answers where its top-left corner goes on
 * the screen (whole device pixels, so that it is copied rather than resampled), or null when it
 * no longer covers the view (another zoom, size or pixel ratio, or panned past the margin).
 */
export function layerPlace(layer, cam, w, h, dpr) {
  if (!layer || layer.k !== cam.k || layer.w !== w || layer.h !== h || layer.dpr !== dpr) return null;
  const dx = (layer.x - cam.x) * cam.k;
  const dy = (layer.y - cam.y) * cam.k;
  if (Math.abs(dx) > layer.mx || Math.abs(dy) > layer.my) return null;
  return { x: Math.round((dx - layer.mx) * dpr) / dpr, y: Math.round((dy - layer.my) * dpr) / dpr };
}

/** The margins of a layer for a view of w × h pixels. */
export const layerMargins = (w, h) => ({ mx: Math.ceil(w / 2), my: Math.ceil(h / 2) });

/** Where a flight is after `t` of its time (0..1): the centre eased, the zoom geometric. */
export function flightAt(from, to, t) {
  const e = ease(t);
  return { x: from.x + (to.x - from.x) * e, y: from.y + (to.y - from.y) * e, k: from.k * Math.pow(to.k / from.k, e) };
}

/**
 * The node under a screen point: the topmost (last drawn) whose box, at least GW × GH units and
 * 12 × 16 pixels, holds it; -1 for none.
 */
export function hitTest(pos, cam, sx, sy, w, h) {
  const g = toGraph(cam, sx, sy, w, h);
  const hw = Math.max(GW / 2, 6 / cam.k);
  const hh = Math.max(GH / 2, 8 / cam.k);
  for (let i = pos.length - 1; i >= 0; i--) {
    const p = pos[i];
    if (p && Math.abs(g.x - p.x) <= hw && Math.abs(g.y - p.y) <= hh) return i;
  }
  return -1;
}

/** A drag pans once the pointer has moved more than 3 px from where it was pressed. */
export const isPan = (dx, dy) => Math.hypot(dx, dy) > PAN_PX;

/** The samples (t, x, y: time and camera centre) of the last 100 ms, never fewer than 2. */
export function keepSamples(samples, now) {
  let i = 0;
  while (samples.length - i > 2 && now - samples[i].t > 100) i++;
  return i ? samples.slice(i) : samples;
}

/** The glide's speed (units per ms) at a release, or null: no movement, or a rest over 50 ms. */
export function glideSpeed(samples, releaseT) {
  if (samples.length < 2) return null;
  const a = samples[0];
  const b = samples[samples.length - 1];
  const dt = b.t - a.t;
  if (dt <= 0 || releaseT - b.t > 50) return null;
  return { vx: (b.x - a.x) / dt, vy: (b.y - a.y) / dt };
}

/** One glide frame of `ms` (at most 32): the new camera and speed, or null when it has ended. */
export function glideStep(cam, v, ms) {
  const dt = Math.min(32, ms);
  const next = { x: cam.x + v.vx * dt, y: cam.y + v.vy * dt, k: cam.k };
  const f = Math.pow(0.995, dt);
  const nv = { vx: v.vx * f, vy: v.vy * f };
  if (Math.hypot(nv.vx, nv.vy) * cam.k <= 0.02) return { cam: next, v: null };
  return { cam: next, v: nv };
}

/** The source rectangle of a cover crop (30 : 42): a wide image keeps its right part, a narrow one its top. */
export function coverCrop(iw, ih) {
  const want = GW / GH;
  if (iw / ih > want) {
    const w = ih * want;
    return { sx: iw - w, sy: 0, sw: w, sh: ih };
  }
  return { sx: 0, sy: 0, sw: iw, sh: iw / want };
}

/** A name shortened, while longer than 3 characters and too wide, by putting "…" for its last 2. */
export function shortName(text, maxW, measure) {
  let chars = Array.from(String(text));
  let t = chars.join('');
  while (chars.length > 3 && measure(t) > maxW) {
    chars = chars.slice(0, -2).concat('…');
    t = chars.join('');
  }
  return t;
}

/** Every node index from the middle outwards. */
export function middleOut(pos) {
  return pos.map((p, i) => [i, p ? p.x * p.x + p.y * p.y : Infinity]).sort((a, b) => a[1] - b[1] || a[0] - b[0]).map((e) => e[0]);
}

/**
 * A cache that keeps the most recently used `max` entries. A drawing marks what one frame uses
 * (`beginFrame`, `use`): once a frame has used `max` entries, `room()` says no, so that the
 * frame never asks for an entry that would push out another one it draws.
 */
export class Lru {
  constructor(max) {
    this.max = max;
    this.map = new Map();
    this.frame = new Set();
  }
  beginFrame() {
    this.frame.clear();
  }
  /** Marks `k` as drawn by this frame and answers its value, as get() does. */
  use(k) {
    this.frame.add(k);
    return this.get(k);
  }
  /** Whether this frame may still use an entry it has not used yet. */
  room() {
    return this.frame.size < this.max;
  }
  get(k) {
    const v = this.map.get(k);
    if (v !== undefined) {
      this.map.delete(k);
      this.map.set(k, v);
    }
    return v;
  }
  /** Stores an entry; answers the entries that fell out. */
  set(k, v) {
    this.map.delete(k);
    this.map.set(k, v);
    const out = [];
    while (this.map.size > this.max) {
      const [old, ov] = this.map.entries().next().value;
      this.map.delete(old);
      out.push([old, ov]);
    }
    return out;
  }
  has(k) {
    return this.map.has(k);
  }
  delete(k) {
    this.map.delete(k);
  }
  clear() {
    this.map.clear();
    this.frame.clear();
  }
  get size() {
    return this.map.size;
  }
}

/**
 * The small covers' loading order: at most `max` at once, the newest request of the drawing
 * first, else the next work of the background order; a failed load may be asked again after
 * 1500 × n ms, up to 3 loads in all.
 */
export class CoverQueue {
  constructor(max = 8, tries = 3) {
    this.max = max;
    this.tries = tries;
    this.asked = new Set();
    this.failed = new Map();
    this.queue = [];
    this.later = [];
    this.laterAt = 0;
    this.loading = new Set();
  }
  reset(later = []) {
    this.asked.clear();
    this.failed.clear();
    this.queue = [];
    this.later = later;
    this.laterAt = 0;
    this.loading.clear();
  }
  /** The drawing asks for a work's cover: answers true when it was newly queued. */
  ask(k) {
    if (this.asked.has(k)) return false;
    this.asked.add(k);
    this.queue.push(k);
    return true;
  }
  /** The next works to load now. */
  take(has) {
    const out = [];
    while (this.loading.size < this.max) {
      let k = null;
      while (this.queue.length && k === null) {
        const q = this.queue.pop();
        if (!this.loading.has(q) && !has(q)) k = q;
      }
      while (k === null && this.laterAt < this.later.length) {
        const q = this.later[this.laterAt++];
        if (!this.asked.has(q) && !has(q)) {
          this.asked.add(q);
          k = q;
        }
      }
      if (k === null) break;
      this.loading.add(k);
      out.push(k);
    }
    return out;
  }
  done(k) {
    this.loading.delete(k);
  }
  /** A failed load: answers the delay before it may be asked again, or -1 when it never will. */
  fail(k) {
    this.loading.delete(k);
    const n = (this.failed.get(k) || 0) + 1;
    this.failed.set(k, n);
    return n >= this.tries ? -1 : 1500 * n;
  }
  retry(k) {
    this.asked.delete(k);
  }
}
