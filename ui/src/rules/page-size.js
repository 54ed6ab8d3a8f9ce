// The sizes the preview's pages are asked for and kept at. Each page comes from the cbz scheme
// already at the width it is shown at (`&w=`, made natively): a scanned page is far larger than
// the panel shows it, and an image element decoded and shrank it on the page's thread when it was
// first painted, for hundreds of milliseconds a page. No DOM here.

/** The widest a page is asked for at; the cbz scheme refuses more. */
export const MAX_PAGE_WIDTH = 4096;

/**
 * The width to ask for a page at, for a box `css` pixels wide on a screen of `dpr`: whole pixels,
 * rounded up to a multiple of 64 so that small changes of the panel's width reuse the copy.
 */
export const decodeWidth = (css, dpr) => Math.min(MAX_PAGE_WIDTH, Math.max(64, Math.ceil((css * (dpr || 1)) / 64) * 64));

/** A "WxH" size header of the cbz scheme as [width, height]; null for anything else. */
export function sizeHeader(text) {
  const m = /^([1-9][0-9]{0,8})x([1-9][0-9]{0,8})$/.exec(String(text ?? ''));
  return m ? [Number(m[1]), Number(m[2])] : null;
}

/**
 * The page's own width, as far as a picture of `got` pixels asked for at `asked` tells it: a
 * picture narrower than asked is the page as it is (it is never made larger); one as wide may
 * have been made from a wider page, which it does not tell (0).
 */
export const wholeWidth = (got, asked) => (got > 0 && got < asked ? got : 0);

/**
 * How many of the oldest of the pictures kept decoded to let go, given each one's pixels, the
 * oldest first: the rest are at most `most` pictures and `pixels` pixels in all. The newest is
 * let go too when it alone is over the pixels.
 */
export function keptOver(sizes, most, pixels) {
  let drop = Math.max(0, sizes.length - most);
  let total = 0;
  for (let i = drop; i < sizes.length; i++) total += Math.max(0, sizes[i] || 0);
  while (drop < sizes.length && total > pixels) total -= Math.max(0, sizes[drop++] || 0);
  return drop;
}
