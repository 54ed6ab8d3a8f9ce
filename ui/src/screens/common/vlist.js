// A list of many equal-height lines drawn in a window: only the lines on screen (and a few
// around them) are in the page, so a sheet listing 10,000 files opens at once.

import { lineRange } from '../../rules/layout.js';

const OVERSCAN = 8;

/**
 * Fills `box` (a scrolling element) with `count` lines of `lineH` pixels; `draw(i)` answers
 * line i's element. Answers {redraw(count), destroy()}.
 */
export function windowedLines(box, count, lineH, draw) {
  const sizer = document.createElement('div');
  sizer.className = 'vlist-sizer';
  sizer.style.position = 'relative';
  box.replaceChildren(sizer);
  let n = count;
  let first = -1;
  let last = -1;
  const drawn = new Map();
  const paint = (force) => {
    const top = box.scrollTop;
    const h = box.clientHeight || lineH * 12;
    const { first: f, last: l } = lineRange(top, h, n, lineH, OVERSCAN);
    if (!force && f === first && l === last) return;
    first = f;
    last = l;
    for (const [i, e] of drawn) {
      if (i >= f && i < l) continue;
      e.remove();
      drawn.delete(i);
    }
    for (let i = f; i < l; i++) {
      if (drawn.has(i)) continue;
      const e = draw(i);
      e.style.position = 'absolute';
      e.style.left = '0';
      e.style.right = '0';
      e.style.top = i * lineH + 'px';
      e.style.height = lineH + 'px';
      drawn.set(i, e);
      sizer.append(e);
    }
  };
  const onScroll = () => paint(false);
  box.addEventListener('scroll', onScroll, { passive: true });
  const redraw = (c = n) => {
    n = c;
    sizer.style.height = n * lineH + 'px';
    for (const e of drawn.values()) e.remove();
    drawn.clear();
    paint(true);
  };
  redraw(n);
  // The box may get its height only once the sheet is laid out.
  requestAnimationFrame(() => paint(true));
  return { redraw, destroy: () => box.removeEventListener('scroll', onScroll) };
}
