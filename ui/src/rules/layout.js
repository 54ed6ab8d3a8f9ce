// The arithmetic of the windowed list and grid: what is on screen and how cards are laid out.

export const ROW_H = 40;
export const LIST_OVERSCAN = 6;
export const GRID_GAP_X = 14;
export const GRID_GAP_Y = 18;
export const GRID_MIN = 132;
export const GRID_PAD_X = 16;
export const HEAD_CLEAR = 86;

/** Columns and card sizes of the cover grid for the width of its host. */
export function gridMetrics(hostWidth) {
  const width = Math.max(GRID_MIN, hostWidth - GRID_PAD_X * 2);
  const cols = Math.max(1, Math.floor((width + GRID_GAP_X) / (GRID_MIN + GRID_GAP_X)));
  const cardW = (width - (cols - 1) * GRID_GAP_X) / cols;
  const coverH = ((cardW - 12) * 7) / 5;
  const cardH = Math.round(coverH + 12 + 6 + 32 + 16);
  return { cols, cardW, cardH, pitch: cardH + GRID_GAP_Y };
}

/** The grid's full height for n cards. */
export const gridHeight = (n, m) => Math.ceil(n / m.cols) * m.pitch - GRID_GAP_Y + 8 + 90;

/**
 * The items to draw (first..last, with a margin around the screen) and the ones on screen
 * (vFirst..vLast), for a scroll offset, a viewport height and where the rows begin.
 */
export function gridRange(top, h, base, n, m) {
  const r0 = Math.max(0, Math.floor((top - base) / m.pitch));
  const r1 = Math.max(0, Math.ceil((top + h - base) / m.pitch));
  return { first: Math.min(n, Math.max(0, r0 - 1) * m.cols), last: Math.min(n, (r1 + 1) * m.cols), vFirst: Math.min(n, r0 * m.cols), vLast: Math.min(n, r1 * m.cols) };
}

export function listRange(top, h, base, n) {
  const v0 = Math.max(0, Math.floor((top - base) / ROW_H));
  const v1 = Math.max(0, Math.ceil((top + h - base) / ROW_H));
  return { first: Math.max(0, v0 - LIST_OVERSCAN), last: Math.min(n, v1 + LIST_OVERSCAN), vFirst: Math.min(n, v0), vLast: Math.min(n, v1) };
}
