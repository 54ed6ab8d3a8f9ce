// A fresh web process builds the compositor's drawing programs (software GL here) the first time
// a kind of drawing shows up, and again for each surface it draws into. The first click on a book
// brings the floating card: its blurred backdrop, at rest and while it rises in, built on that
// click, held the next frames for half a second and more. So from the page's first frame, copies
// of the card (at rest, and as wide as the real one and all but transparent as it is while it
// rises) and of a preview page area are drawn for a few frames and taken away: the programs are
// ready before the click. They start once the library's first rows (or the welcome screen) are
// painted: started with the page, the second or two the programs take to build held back the
// splash and the rows, for a click that comes later anyway. The copies at rest are
// drawn at full strength underneath the window's opaque surfaces (the splash, the welcome screen,
// the sidebar), which hide them: a faint copy (the copy as a whole made see-through) is drawn
// into a surface of its own first, so what it built was for that surface and not for the window,
// and the click built the window's again. (A copy clipped to one pixel was not enough either:
// what is clipped away is not drawn.) The copies also hold the card's and the panel's texts, so
// that their fonts are looked up before the click rather than on it.

// the frames drawn with the copies in place before they go (each waits for the compositor); the
// copies cost the compositor time of their own while they stay
const FRAMES = 3;

function picture(w, h) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const g = c.getContext('2d');
  g.fillStyle = '#808080';
  g.fillRect(0, 0, w, h);
  // the pictures shown are JPEGs (pages, covers): without alpha, the same here
  return c.toDataURL('image/jpeg', 0.9);
}

// Fixed texts only: no outside text reaches this markup.
const CARD = `<div class="card-book"><div class="cb-row">
  <div class="cb-cover"><img class="cb-cover-img loaded" alt=""></div>
  <div class="cb-panes"><div class="cb-track"><div class="cb-details">
    <input class="cb-name" type="text" value="Book" tabindex="-1"><div class="cb-line"><span class="cb-pages">2 pages</span><span class="pill">Queued</span></div>
  </div></div></div>
  <button type="button" class="btn small cb-flip" tabindex="-1">No related</button>
</div></div>`;

const PANEL = `<div class="pv-bar"><button type="button" class="pv-btn nav" tabindex="-1">‹</button>
  <div class="pv-langs seg small"><button type="button" class="on single" tabindex="-1">Original</button></div>
  <button type="button" class="pv-btn" tabindex="-1">Open</button></div>
  <div class="pv-line"><bdi class="pv-artist">Artist</bdi><bdi class="pv-title">Title</bdi></div>
  <div class="pv-pages"><div class="pv-loading">Loading pages…</div><div class="pv-count">1 / 2</div><div class="pv-list" style="height: 606px">
    <div class="pv-page sized kept" style="top: 0; height: 300px"><img class="loaded" alt=""><span class="pv-num">1</span><span class="pv-kept">Not translated</span></div>
    <div class="pv-page" style="top: 306px; height: 300px"><img alt=""><span class="pv-num">2</span></div>
  </div></div>`;

function copy() {
  const wrap = document.createElement('div');
  wrap.className = 'warm-copy';
  wrap.setAttribute('aria-hidden', 'true');
  wrap.inert = true;
  wrap.innerHTML = `<div class="warm-card">${CARD}</div><div class="warm-panel">${PANEL}</div>` +
    `<div class="warm-card wide">${CARD}</div>`;
  return wrap;
}

export function warmDrawing() {
  requestAnimationFrame(() => {
    const wrap = copy();
    let done = false;
    const end = () => {
      if (done) return;
      done = true;
      wrap.remove();
    };
    const imgs = [...wrap.querySelectorAll('img')];
    let waiting = imgs.length;
    const loaded = () => {
      if (--waiting) return;
      let frames = FRAMES;
      const frame = () => (--frames > 0 ? requestAnimationFrame(frame) : end());
      requestAnimationFrame(frame);
    };
    const cover = picture(30, 42);
    const page = picture(200, 300);
    for (const img of imgs) {
      img.draggable = false;
      img.onload = loaded;
      img.onerror = end;
      img.src = img.classList.contains('cb-cover-img') ? cover : page;
    }
    document.body.append(wrap);
    // whatever happens, it does not stay
    setTimeout(end, 4000);
  });
}
