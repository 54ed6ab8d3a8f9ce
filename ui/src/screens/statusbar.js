// The status bar at the foot of the window: on the left the library's count or the running
// translations, on the right a running download, the set-up, failed jobs, or what another
// part of the page puts there (`statusHooks.right`: the update's button). Each part is drawn
// again only when what it says has changed.

import { S } from '../state.js';
import { $, el, setText } from '../dom.js';
import { statusLeft, statusRight } from '../rules/jobview.js';

/**
 * statusHooks.right(): a {key, node} for the right part when no job needs it (the update's
 * "Restart to update" button), or null. `key` tells when the node must be drawn again.
 * statusHooks.showJobs(): switches to the Jobs view.
 */
// What the status bar asks of the rest of the page, filled in by main.js; sealed, so a hook not
// declared here throws at start.
export const statusHooks = Object.seal({
  /** The right part's node and the key it changes with ({key, node}), or null for none. */
  right: () => null,
  /** Switches to the Jobs view (a click on the jobs summary). */
  showJobs: () => {},
});

let countOf = { books: null, n: 0 };
const libraryCount = () => {
  if (countOf.books !== S.books) countOf = { books: S.books, n: S.books.reduce((n, b) => n + (b.out ? 0 : 1), 0) };
  return countOf.n;
};

let leftSig = '';
let rightSig = '';

function jobsButton(cls, text, spinner) {
  const b = el('button', 'sb-jobs ' + cls);
  b.type = 'button';
  b.title = 'Show jobs';
  if (spinner) b.append(el('span', 'spinner small', ''));
  b.append(el('bdi', 'sb-text', text));
  b.addEventListener('click', () => statusHooks.showJobs());
  return b;
}

function parts() {
  const bar = $('#statusbar');
  if (!bar) return null;
  let left = bar.querySelector('.status-left');
  let right = bar.querySelector('.status-right');
  if (!left || !right) {
    left = el('div', 'status-left');
    right = el('div', 'status-right');
    bar.replaceChildren(left, right);
    leftSig = rightSig = '';
  }
  return { left, right };
}

// The left part's running-jobs button, kept between redraws: a progress step changes only its
// text and its bar, so the spinner keeps turning and nothing is laid out anew but the text.
let run = null;

function runButton(l) {
  if (!run || !run.b.isConnected || run.spinner !== l.spinner || run.hasBar !== (l.bar !== null)) {
    const b = jobsButton('run', l.text, l.spinner);
    let fill = null;
    if (l.bar !== null) {
      const track = el('span', 'sb-bar');
      fill = el('span', 'sb-fill');
      track.append(fill);
      b.append(track);
    }
    run = { b, text: b.querySelector('.sb-text'), fill, spinner: l.spinner, hasBar: l.bar !== null };
    return true;
  }
  setText(run.text, l.text);
  return false;
}

export function renderStatus() {
  const p = parts();
  if (!p) return;
  const l = statusLeft(S, libraryCount(), Date.now());
  const ls = JSON.stringify(l);
  if (ls !== leftSig) {
    leftSig = ls;
    if (!l.jobs) {
      run = null;
      p.left.replaceChildren(el('span', 'sb-count', l.text));
    } else {
      if (runButton(l)) p.left.replaceChildren(run.b);
      if (run.fill) run.fill.style.transform = `scaleX(${l.bar.toFixed(3)})`;
    }
  }
  const r = statusRight(S);
  const extra = r ? null : statusHooks.right();
  const rs = r ? JSON.stringify(r) : extra ? 'hook:' + extra.key : '';
  if (rs === rightSig) return;
  rightSig = rs;
  if (r && r.jobs) p.right.replaceChildren(jobsButton(r.kind, r.text, r.spinner));
  else if (r) {
    const s = el('span', 'sb-setup');
    if (r.spinner) s.append(el('span', 'spinner small', ''));
    s.append(el('span', null, r.text));
    p.right.replaceChildren(s);
  } else if (extra) p.right.replaceChildren(extra.node);
  else p.right.replaceChildren();
}
