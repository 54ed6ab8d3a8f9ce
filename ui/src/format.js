// Formatting helpers shared by every screen. No DOM here: node --test imports this file.

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** A text made safe for markup and for double-quoted attributes; null and undefined are empty. */
export function esc(s) {
  if (s === null || s === undefined) return '';
  return String(s).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

/** A duration in seconds, as "12 s", "3 min" or "1 h 2 min". */
export function fmtSecs(secs) {
  const s = Math.max(0, Math.round(Number(secs) || 0));
  if (s >= 3600) {
    const mins = Math.round(s / 60);
    return `${Math.floor(mins / 60)} h ${mins % 60} min`;
  }
  if (s >= 60) return `${Math.round(s / 60)} min`;
  return `${s} s`;
}

/** How long ago a time in Unix seconds was; `now` in Unix seconds too. */
export function fmtAgo(t, now = Date.now() / 1000) {
  if (!t) return '';
  const mins = Math.round((now - t) / 60);
  if (mins < 1) return 'Just now';
  if (mins < 60) return `${mins} min ago`;
  const hours = Math.round(mins / 60);
  if (hours < 24) return `${hours} h ago`;
  const days = Math.round(hours / 24);
  if (days === 1) return 'Yesterday';
  if (days < 30) return `${days} days ago`;
  return new Date(t * 1000).toLocaleDateString();
}

/** "book" or "books" after a count. */
export function plural(n, word, many = word + 's') {
  return n === 1 ? word : many;
}

/** A whole number with the locale's digit grouping. */
export function fmtNum(n) {
  return Number(n).toLocaleString();
}

/**
 * Outside text for a place that takes no markup (a tooltip, a canvas, a window title): wrapped
 * in first-strong isolates, so a right-to-left mark inside it can't reorder the words around it.
 */
export function isolate(s) {
  if (s === null || s === undefined || s === '') return '';
  return '\u2068' + String(s) + '\u2069';
}
