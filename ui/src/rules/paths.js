// Where a book lives and the URLs the page asks the cbz scheme for.

/** A book's absolute path from the workspace, its bare file name and its folder. */
export const bookPath = (workspace, name, translated) =>
  String(workspace || '').replace(/\/+$/, '') + '/' + (translated ? 'translated' : 'library') + '/' + name;

/** The cover thumbnail of the book at an absolute path. */
export const thumbUrl = (path) => 'cbz://localhost/' + encodeURIComponent(path) + '?thumb';

/** Page `i` (from 0, in page order) of the book at an absolute path. */
export const pageUrl = (path, i) => 'cbz://localhost/' + encodeURIComponent(path) + '?p=' + i;
