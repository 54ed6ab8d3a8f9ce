// An unfolded job log, drawn windowed: a box of fixed height whose content is as tall as all the
// log's lines, holding as elements only the lines in sight and a few around them. The log keeps
// up to 3,000 lines and, once full, loses one from its front for every new one; drawn whole, the
// box was laid out and painted again at every frame of a busy run. Now a new line changes the
// content's height and, while the box shows the end, the few lines drawn; the lines still in
// sight keep their elements (and a selection in them). Engine lines are outside text and go in
// through textContent.

import { el } from '../../dom.js';
import { LOG_LINE_H, LOG_PAD, logHeight, logBoxHeight, logAtEnd, logLines, logTopAfter, spanChange } from '../../rules/layout.js';

const CLS = { e: 'jl e', w: 'jl w', ok: 'jl ok' };
const seqOf = (j) => (j.logSeq === undefined ? j.log.length : j.logSeq);

/**
 * The log of job `j` in a new box, in a frame (`el`), showing its end. Call settle() once the box
 * is in the page (a box out of the page has no scroll offset), sync() and then settle() when the
 * log has grown.
 */
export function drawLog(j) {
  // The rounded background is the frame's, not the scrolled box's: a scrolled box with rounded
  // corners is clipped by them on the compositor, which on a software-painted screen compiled a
  // program for it the first time logs were unfolded (a third of a second, with the software
  // GL's shader cache still empty).
  const frame = el('div', 'jc-logbox');
  const box = el('div', 'jc-log selectable');
  frame.append(box);
  box.setAttribute('role', 'log');
  box.setAttribute('aria-label', 'Log');
  box.tabIndex = 0;
  const sizer = el('div', 'jl-sizer');
  const strip = el('div', 'jl-strip');
  sizer.append(strip);
  box.append(sizer);

  // What the box was last drawn for: the number of lines, the number (in the job's count of
  // every line ever logged) of the first, the scroll offset and whether it follows the end.
  let n = 0;
  let oldest = 0;
  let top = 0;
  let follow = true;
  let shownTop = -1;
  let sizedFor = -1;
  // The lines drawn, [a, b) in that same count, are the strip's children in order.
  let a = 0;
  let b = 0;
  const spare = [];

  const line = (s) => {
    const e = spare.pop() || el('div');
    const entry = j.log[s - (seqOf(j) - j.log.length)];
    const cls = (entry && CLS[entry.k]) || 'jl';
    if (e.className !== cls) e.className = cls;
    e.textContent = entry ? entry.t : '';
    return e;
  };
  const drop = (e) => {
    e.remove();
    if (spare.length < 64) spare.push(e);
  };

  const paint = () => {
    const r = logLines(top, n);
    const c = oldest + r.first;
    const d = oldest + r.last;
    if (c === a && d === b) return;
    const ch = spanChange(a, b, c, d);
    for (let k = 0; k < ch.dropFront; k++) drop(strip.firstChild);
    for (let k = 0; k < ch.dropBack; k++) drop(strip.lastChild);
    if (ch.addFront[1] > ch.addFront[0]) {
      const frag = document.createDocumentFragment();
      for (let s = ch.addFront[0]; s < ch.addFront[1]; s++) frag.append(line(s));
      strip.prepend(frag);
    }
    if (ch.addBack[1] > ch.addBack[0]) {
      const frag = document.createDocumentFragment();
      for (let s = ch.addBack[0]; s < ch.addBack[1]; s++) frag.append(line(s));
      strip.append(frag);
    }
    a = c;
    b = d;
    strip.style.top = LOG_PAD + (a - oldest) * LOG_LINE_H + 'px';
  };

  /** Takes in what the log gained (and lost from its front) since the box was last drawn. */
  const sync = () => {
    const m = j.log.length;
    const first = seqOf(j) - m;
    top = logTopAfter(top, follow, m, first - oldest);
    if (m !== sizedFor) {
      if (sizedFor < 0 || logBoxHeight(m) !== logBoxHeight(sizedFor)) box.style.height = logBoxHeight(m) + 'px';
      sizer.style.height = logHeight(m) + 'px';
      sizedFor = m;
    }
    n = m;
    oldest = first;
    // The strip moves with the numbering of the lines, which a full log shifts at every line.
    strip.style.top = LOG_PAD + (a - oldest) * LOG_LINE_H + 'px';
  };

  /** Puts the box at its scroll offset and draws the lines in sight. */
  const settle = () => {
    if (top !== shownTop) {
      box.scrollTop = top;
      shownTop = top;
    }
    paint();
  };

  box.addEventListener(
    'scroll',
    () => {
      top = box.scrollTop;
      shownTop = top;
      follow = logAtEnd(top, n);
      paint();
    },
    { passive: true },
  );

  sync();
  paint();
  return { el: frame, sync, settle };
}
