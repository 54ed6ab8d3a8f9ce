// Book Graph's layout: islands of linked works, each laid out by springs, spiralling out from the
// middle biggest first, and works without links in a ring around them. Every starting point
// comes from a hash of the work's key, so one library always gives one picture.
//
// `graphLayoutWorker` is the worker's whole code: the page starts the worker from this
// function's own source text, so it must not reach anything outside itself. Called with no
// scope it just answers its functions (the tests use it that way).

export function graphLayoutWorker(scope) {
  const L = 70;
  const NODE = 30;
  const BOX_W = 38;
  const BOX_H = 50;
  const CELL = 120;
  // Islands up to this size compare every pair; bigger ones use a quadtree of the same forces.
  const ALL_PAIRS_MAX = 300;
  const THETA = 0.8;

  function hash(text) {
    let h = 2166136261;
    for (let i = 0; i < text.length; i++) {
      h ^= text.charCodeAt(i);
      h = Math.imul(h, 16777619) >>> 0;
    }
    return h / 4294967296;
  }

  function islandsOf(n, links) {
    const adj = Array.from({ length: n }, () => []);
    for (const [a, b] of links) {
      adj[a].push(b);
      adj[b].push(a);
    }
    const seen = new Uint8Array(n);
    const out = [];
    for (let s = 0; s < n; s++) {
      if (seen[s]) continue;
      seen[s] = 1;
      const group = [s];
      for (let q = 0; q < group.length; q++) {
        for (const m of adj[group[q]]) {
          if (!seen[m]) {
            seen[m] = 1;
            group.push(m);
          }
        }
      }
      out.push(group);
    }
    return { islands: out, adj };
  }

  function makeGrid() {
    const cells = new Map();
    const span = (c, r) => [Math.floor((c - r) / CELL), Math.floor((c + r) / CELL)];
    return {
      free(x, y, r) {
        const [x0, x1] = span(x, r);
        const [y0, y1] = span(y, r);
        for (let gx = x0; gx <= x1; gx++) {
          for (let gy = y0; gy <= y1; gy++) {
            const list = cells.get(gx + ',' + gy);
            if (!list) continue;
            for (const c of list) if (Math.hypot(c.x - x, c.y - y) < c.r + r) return false;
          }
        }
        return true;
      },
      add(x, y, r) {
        const c = { x, y, r };
        const [x0, x1] = span(x, r);
        const [y0, y1] = span(y, r);
        for (let gx = x0; gx <= x1; gx++) {
          for (let gy = y0; gy <= y1; gy++) {
            const k = gx + ',' + gy;
            const list = cells.get(k);
            if (list) list.push(c);
            else cells.set(k, [c]);
          }
        }
      },
    };
  }

  // Repulsion L² / d² along the difference between every pair, summed into dx, dy.
  function repelAllPairs(m, px, py, dx, dy) {
    const L2 = L * L;
    for (let i = 0; i < m; i++) {
      for (let j = i + 1; j < m; j++) {
        const ex = px[i] - px[j];
        const ey = py[i] - py[j];
        const f = L2 / Math.max(1, ex * ex + ey * ey);
        dx[i] += ex * f;
        dy[i] += ey * f;
        dx[j] -= ex * f;
        dy[j] -= ey * f;
      }
    }
  }

  // The same repulsion from a quadtree (Barnes–Hut): a cell far enough away acts as its mass at
  // its centre. Built and walked in index order, so it is as deterministic as the pairs.
  function repelTree(m, px, py, dx, dy) {
    const L2 = L * L;
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < m; i++) {
      minX = Math.min(minX, px[i]);
      minY = Math.min(minY, py[i]);
      maxX = Math.max(maxX, px[i]);
      maxY = Math.max(maxY, py[i]);
    }
    const size = Math.max(maxX - minX, maxY - minY, 1) * 1.001;
    // Each body adds at most one cell per level, and cells stop splitting below 0.01 units.
    const depth = Math.ceil(Math.log2(size / 0.01)) + 2;
    const cap = m * depth + 1;
    const ox = new Float64Array(cap);
    const oy = new Float64Array(cap);
    const half = new Float64Array(cap);
    const mass = new Float64Array(cap);
    const sx = new Float64Array(cap);
    const sy = new Float64Array(cap);
    const body = new Int32Array(cap);
    const leaf = new Uint8Array(cap);
    const child = new Int32Array(cap * 4);
    let used = 0;
    const make = (x, y, h) => {
      const n = used++;
      ox[n] = x;
      oy[n] = y;
      half[n] = h;
      mass[n] = 0;
      sx[n] = 0;
      sy[n] = 0;
      body[n] = -1;
      leaf[n] = 1;
      child[n * 4] = child[n * 4 + 1] = child[n * 4 + 2] = child[n * 4 + 3] = -1;
      return n;
    };
    const quad = (c, x, y) => (x >= ox[c] ? 1 : 0) + (y >= oy[c] ? 2 : 0);
    const sub = (c, q) => {
      const h = half[c] / 2;
      const n = make(ox[c] + (q & 1 ? h : -h), oy[c] + (q & 2 ? h : -h), h);
      child[c * 4 + q] = n;
      return n;
    };
    make(minX + size / 2, minY + size / 2, size / 2);
    for (let i = 0; i < m; i++) {
      let c = 0;
      for (;;) {
        if (leaf[c]) {
          if (mass[c] === 0) {
            body[c] = i;
            mass[c] = 1;
            sx[c] = px[i];
            sy[c] = py[i];
            break;
          }
          if (half[c] < 0.01) {
            // bodies in one place share their leaf
            mass[c] += 1;
            sx[c] += px[i];
            sy[c] += py[i];
            break;
          }
          const b = body[c];
          leaf[c] = 0;
          body[c] = -1;
          const n = sub(c, quad(c, px[b], py[b]));
          body[n] = b;
          mass[n] = mass[c];
          sx[n] = sx[c];
          sy[n] = sy[c];
        }
        mass[c] += 1;
        sx[c] += px[i];
        sy[c] += py[i];
        const q = quad(c, px[i], py[i]);
        const n = child[c * 4 + q];
        if (n < 0) {
          const l = sub(c, q);
          body[l] = i;
          mass[l] = 1;
          sx[l] = px[i];
          sy[l] = py[i];
          break;
        }
        c = n;
      }
    }
    const t2 = THETA * THETA;
    const stack = new Int32Array(used * 4 + 4);
    for (let i = 0; i < m; i++) {
      const x = px[i];
      const y = py[i];
      let fx = 0;
      let fy = 0;
      let top = 0;
      stack[top++] = 0;
      while (top > 0) {
        const c = stack[--top];
        const w = mass[c];
        if (w === 0) continue;
        const ex = x - sx[c] / w;
        const ey = y - sy[c] / w;
        const dd = ex * ex + ey * ey;
        if (leaf[c]) {
          if (body[c] === i || dd === 0) continue;
        } else {
          const s = 2 * half[c];
          const inside = Math.abs(x - ox[c]) <= half[c] && Math.abs(y - oy[c]) <= half[c];
          if (inside || s * s >= t2 * dd) {
            for (let q = 3; q >= 0; q--) if (child[c * 4 + q] >= 0) stack[top++] = child[c * 4 + q];
            continue;
          }
        }
        const d2 = Math.max(1, dd);
        const f = (L2 * w) / d2;
        fx += ex * f;
        fy += ey * f;
      }
      dx[i] += fx;
      dy[i] += fy;
    }
  }

  // Pushes overlapping covers apart along the axis of the smaller relative overlap.
  function separate(m, px, py) {
    const push = (i, j) => {
      const ddx = px[j] - px[i];
      const ddy = py[j] - py[i];
      const ovx = BOX_W - Math.abs(ddx);
      const ovy = BOX_H - Math.abs(ddy);
      if (ovx <= 0 || ovy <= 0) return false;
      if (ovx / BOX_W < ovy / BOX_H) {
        const s = ddx > 0 ? -1 : 1;
        const step = ovx / 2 + 0.1;
        px[i] += s * step;
        px[j] -= s * step;
      } else {
        const s = ddy > 0 ? -1 : 1;
        const step = ovy / 2 + 0.1;
        py[i] += s * step;
        py[j] -= s * step;
      }
      return true;
    };
    for (let pass = 0; pass < 60; pass++) {
      let any = false;
      if (m <= ALL_PAIRS_MAX) {
        for (let i = 0; i < m; i++) for (let j = i + 1; j < m; j++) if (push(i, j)) any = true;
      } else {
        // Only covers in neighbouring cells can overlap; the pairs keep their index order.
        const cells = new Map();
        const cellOf = (i) => [Math.floor(px[i] / BOX_W), Math.floor(py[i] / BOX_H)];
        for (let i = 0; i < m; i++) {
          const [gx, gy] = cellOf(i);
          const k = gx + ',' + gy;
          const l = cells.get(k);
          if (l) l.push(i);
          else cells.set(k, [i]);
        }
        for (let i = 0; i < m; i++) {
          const [gx, gy] = cellOf(i);
          const near = [];
          for (let ax = gx - 1; ax <= gx + 1; ax++) for (let ay = gy - 1; ay <= gy + 1; ay++) for (const j of cells.get(ax + ',' + ay) || []) if (j > i) near.push(j);
          near.sort((a, b) => a - b);
          for (const j of near) if (push(i, j)) any = true;
        }
      }
      if (!any) break;
    }
  }

  /** The spring layout of one island: positions px, py (changed in place), local links. */
  function springs(m, px, py, links, rounds) {
    const dx = new Float64Array(m);
    const dy = new Float64Array(m);
    for (let it = 0; it < rounds; it++) {
      const temp = 18 * (1 - it / rounds) + 0.5;
      dx.fill(0);
      dy.fill(0);
      if (m <= ALL_PAIRS_MAX) repelAllPairs(m, px, py, dx, dy);
      else repelTree(m, px, py, dx, dy);
      for (const [a, b] of links) {
        const ex = px[a] - px[b];
        const ey = py[a] - py[b];
        const f = Math.max(1, Math.sqrt(ex * ex + ey * ey)) / L;
        dx[a] -= ex * f;
        dy[a] -= ey * f;
        dx[b] += ex * f;
        dy[b] += ey * f;
      }
      for (let i = 0; i < m; i++) {
        dx[i] -= 0.05 * px[i];
        dy[i] -= 0.05 * py[i];
        const len = Math.sqrt(dx[i] * dx[i] + dy[i] * dy[i]);
        if (len > 0) {
          const s = Math.min(len, temp) / len;
          px[i] += dx[i] * s;
          py[i] += dy[i] * s;
        }
      }
    }
    separate(m, px, py);
  }

  /** The whole layout: {pos, home, groups, alone} for work keys and links (pairs of indexes). */
  function layout(keys, links) {
    const n = keys.length;
    const { islands, adj } = islandsOf(n, links);
    const pos = new Array(n);
    const home = new Array(n);
    const grid = makeGrid();
    const linked = islands.filter((g) => g.length > 1);
    linked.sort((a, b) => b.length - a.length || keys[a[0]].localeCompare(keys[b[0]]));
    let s = 0;
    let far = 0;
    for (const g of linked) {
      const m = g.length;
      const local = new Map(g.map((v, i) => [v, i]));
      const px = new Float64Array(m);
      const py = new Float64Array(m);
      for (let i = 0; i < m; i++) {
        const k = keys[g[i]];
        const a = hash(k) * 6.283;
        const r = 20 + hash(k + 'r') * 40 * Math.sqrt(m);
        px[i] = Math.cos(a) * r;
        py[i] = Math.sin(a) * r;
      }
      const ll = [];
      for (let i = 0; i < m; i++) for (const o of adj[g[i]]) if (local.get(o) > i) ll.push([i, local.get(o)]);
      springs(m, px, py, ll, m > 60 ? 200 : 300);
      let mx = 0;
      let my = 0;
      for (let i = 0; i < m; i++) {
        mx += px[i];
        my += py[i];
      }
      mx /= m;
      my /= m;
      let rad = 0;
      for (let i = 0; i < m; i++) rad = Math.max(rad, Math.hypot(px[i] - mx, py[i] - my));
      rad += 30 + 20;
      for (let t = s; ; t++) {
        const r = 26 * Math.sqrt(t);
        const a = t * 2.39996;
        const cx = Math.cos(a) * r;
        const cy = Math.sin(a) * r;
        if (!grid.free(cx, cy, rad)) continue;
        for (let i = 0; i < m; i++) {
          const p = { x: px[i] - mx + cx, y: py[i] - my + cy };
          pos[g[i]] = p;
          home[g[i]] = { x: cx, y: cy };
          far = Math.max(far, Math.hypot(p.x, p.y));
        }
        grid.add(cx, cy, rad);
        if (m > 3) s = Math.max(0, t - 400);
        break;
      }
    }
    const lone = islands.filter((g) => g.length === 1).map((g) => g[0]).sort((a, b) => a - b);
    const ring = far + 120;
    const width = Math.max(160, (lone.length * 70 * 70) / (6.283 * ring));
    for (const v of lone) {
      const k = keys[v];
      let a = hash(k) * 6.283;
      let r = ring + hash(k + 'r') * width;
      for (let tries = 0; tries < 40 && !grid.free(Math.cos(a) * r, Math.sin(a) * r, NODE); tries++) {
        a += 0.9 / Math.sqrt(r / 100);
        r += 7;
      }
      const x = Math.cos(a) * r;
      const y = Math.sin(a) * r;
      grid.add(x, y, NODE);
      pos[v] = { x, y };
      home[v] = { x: Math.cos(a) * (r - 60), y: Math.sin(a) * (r - 60) };
    }
    return { pos, home, groups: linked.length, alone: lone.length };
  }

  if (scope && typeof scope.postMessage === 'function') {
    scope.onmessage = (e) => {
      const { run, keys, links } = e.data;
      const t0 = Date.now();
      const out = layout(keys, links);
      scope.postMessage({ run, ...out, ms: Date.now() - t0 });
    };
  }
  return { layout, hash, islandsOf, springs };
}

/** The worker's script: the function above, started in the worker's own scope. */
export const graphLayoutSource = () => `(${graphLayoutWorker.toString()})(self);`;
