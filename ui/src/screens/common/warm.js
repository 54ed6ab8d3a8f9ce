// A fresh web process builds the compositor's drawing programs (software GL here) the first time
// a kind of drawing shows up. The first click on a book brings several at once: the floating
// card (its blurred backdrop, rounded clip and rise, the cover's clipped corner, shadow and
// fade) and the preview's first page (the page area with its counter, the rounded page, the
// picture's fade). Drawn for the first time on that click, they held its next frame for about a
// second. So once the window is idle after its first frame, a copy of those pieces is drawn,
// nearly transparent, for a few frames and taken away: the programs are ready before the click.
// (A copy clipped to one pixel was not enough: what is clipped away is not drawn.)

import { el } from '../../dom.js';

// (the fades last 0.15 s and the card's rise 0.18 s: the copy stays until they have run)
const KEEP_MS = 250;

function picture(w, h) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const g = c.getContext('2d');
  g.fillStyle = '#808080';
  g.fillRect(0, 0, w, h);
  // the pictures shown are JPEGs (pages from the page decoder, covers): without alpha, the same here
  return c.toDataURL('image/jpeg', 0.9);
}

function copy() {
  const wrap = el('div', 'warm-copy');
  wrap.setAttribute('aria-hidden', 'true');
  wrap.inert = true;
  const card = el('div', 'warm-card');
  const row = el('div', 'cb-row');
  const cover = el('div', 'cb-cover');
  const coverImg = el('img', 'cb-cover-img');
  cover.append(coverImg);
  row.append(cover);
  card.append(row);
  const area = el('div', 'pv-pages');
  const list = el('div', 'pv-list');
  const boxes = [0, 1].map((i) => {
    const box = el('div', 'pv-page');
    box.append(el('img'), el('span', 'pv-num', String(i + 1)));
    return box;
  });
  list.append(...boxes);
  area.append(el('div', 'pv-count', '1 / 2'), list);
  wrap.append(card, area);
  const pageImg = boxes[0].firstElementChild;
  for (const img of [coverImg, pageImg]) {
    img.alt = '';
    img.draggable = false;
  }
  return { wrap, coverImg, pageImg, page: boxes[0] };
}

export function warmDrawing() {
  const idle = window.requestIdleCallback || ((f) => setTimeout(f, 100));
  requestAnimationFrame(() =>
    idle(
      () => {
        const { wrap, coverImg, pageImg, page } = copy();
        let done = false;
        const end = () => {
          if (done) return;
          done = true;
          wrap.remove();
        };
        let waiting = 2;
        const loaded = () => {
          if (--waiting) return;
          page.style.aspectRatio = '2 / 3';
          page.classList.add('sized');
          requestAnimationFrame(() => {
            coverImg.classList.add('loaded');
            pageImg.classList.add('loaded');
            setTimeout(end, KEEP_MS);
          });
        };
        for (const img of [coverImg, pageImg]) {
          img.onload = loaded;
          img.onerror = end;
        }
        document.body.append(wrap);
        coverImg.src = picture(30, 42);
        pageImg.src = picture(200, 300);
        // whatever happens, it does not stay
        setTimeout(end, 3000);
      },
      { timeout: 2000 },
    ),
  );
}
