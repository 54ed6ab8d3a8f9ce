// Where a book lives and the URLs the page asks the cbz scheme for.

/** A book's absolute path from the workspace, its bare file name and its folder. */
export const bookPath = (workspace, name, translated) =>
  String(workspace || '').replace(/\/+$/, '') + '/' + (translated ? 'translated' : 'library') + '/' + name;

/**
 * A book file's version for its addresses: its size and time. A book rewritten under the same
 * name (a cover cut in two) gets new addresses, so the page doesn't show what it cached of the
 * old file.
 */
export const fileVersion = (b) => `${Math.trunc(Number(b?.size)) || 0}-${Math.trunc(Number(b?.added)) || 0}`;

/**
 * The cover thumbnail of the book at an absolute path. A `version` (`fileVersion`) takes the
 * host's place: the cbz server reads only the path and the query, which stays "thumb".
 */
export const thumbUrl = (path, version) => 'cbz://' + (version ? 'v' + version : 'localhost') + '/' + encodeURIComponent(path) + '?thumb';

/** Page `i` (from 0, in page order) of the book at an absolute path. */
export const pageUrl = (path, i) => 'cbz://localhost/' + encodeURIComponent(path) + '?p=' + i;
