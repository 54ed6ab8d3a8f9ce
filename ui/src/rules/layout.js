// The arithmetic of the windowed list and grid: what is on screen and how cards are laid out.

export const ROW_H = 40;
export const LIST_OVERSCAN = 6;
export const GRID_GAP_X = 14;
export const GRID_GAP_Y = 18;
export const GRID_MIN = 132;
export const GRID_PAD_X = 16;
export const HEAD_CLEAR = 86;
/** The floating head's height (the style sheet's --head-h). */
export const HEAD_H = 56;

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

/**
 * The lines to draw of `n` equal lines of `lineH` pixels that begin `pad` pixels down a box
 * `h` pixels high scrolled by `top`: those in sight and `over` more on each side, [first, last).
 */
export function lineRange(top, h, n, lineH, over, pad = 0) {
  const first = Math.min(n, Math.max(0, Math.floor((top - pad) / lineH) - over));
  const last = Math.max(first, Math.min(n, Math.ceil((top + h - pad) / lineH) + over));
  return { first, last };
}

// An unfolded job log: a box of at most LOG_VIEW_H pixels whose content is as tall as all its
// lines, of which only those in sight are drawn.
export const LOG_LINE_H = 16;
export const LOG_PAD = 6;
export const LOG_VIEW_H = 240;
export const LOG_OVERSCAN = 4;
// How near the Jobs view's edge (px) an unfolded log box counts as in sight and takes its new
// lines: enough that a box scrolled in at an ordinary pace is already drawn when it shows.
export const LOG_SIGHT_MARGIN = 120;

/** The height of a log's content and of its box (as tall as the lines until it scrolls). */
export const logHeight = (n) => n * LOG_LINE_H + 2 * LOG_PAD;
export const logBoxHeight = (n) => Math.min(LOG_VIEW_H, logHeight(n));
/** The scroll offset that shows the log's last line at the bottom of its box. */
export const logEndTop = (n) => logHeight(n) - logBoxHeight(n);
/** Whether a box scrolled by `top` shows the end (half a line of slack for fractional offsets). */
export const logAtEnd = (top, n) => top >= logEndTop(n) - LOG_LINE_H / 2;
export const logLines = (top, n) => lineRange(top, logBoxHeight(n), n, LOG_LINE_H, LOG_OVERSCAN, LOG_PAD);

/**
 * The scroll offset of a log of `n` lines after it lost `dropped` lines from its front: a box
 * that follows the end stays there; one scrolled up moves with the lines it shows, so they stay
 * in place while the oldest leave (until the ones in sight are gone themselves).
 */
export function logTopAfter(top, follow, n, dropped) {
  if (follow) return logEndTop(n);
  return Math.min(logEndTop(n), Math.max(0, top - dropped * LOG_LINE_H));
}

/**
 * How a drawn run of lines [a, b) becomes [c, d), the lines both hold kept: how many go from
 * each end and the runs added before and after; runs that share nothing are drawn again whole.
 */
export function spanChange(a, b, c, d) {
  if (a >= b || c >= d || d <= a || c >= b) return { redraw: true, dropFront: Math.max(0, b - a), dropBack: 0, addFront: [c, c], addBack: [c, d] };
  return {
    redraw: false,
    dropFront: Math.max(0, c - a),
    dropBack: Math.max(0, b - d),
    addFront: c < a ? [c, a] : [c, c],
    addBack: d > b ? [b, d] : [d, d],
  };
}

// Unfolded logs that grew are drawn again at most every LOG_EVERY_MS each, and at most
// LOGS_PER_FRAME in one frame: a log moving on faster than anyone reads it is drawn five times a
// second, and eight busy logs are spread over the frames instead of all landing in one.
export const LOG_EVERY_MS = 200;
export const LOGS_PER_FRAME = 2;

/**
 * Which of the grown logs to draw now: `waiting` maps a log's key to when it was last drawn
 * (0 for never). Answers the keys, longest waiting first.
 */
export function logsDue(waiting, now, every = LOG_EVERY_MS, most = LOGS_PER_FRAME) {
  return Array.from(waiting)
    .filter(([, at]) => now - at >= every)
    .sort((x, y) => x[1] - y[1])
    .slice(0, most)
    .map(([key]) => key);
}
