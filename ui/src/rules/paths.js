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

// A `version` (`fileVersion`) takes the host's place: the cbz server reads only the path and the
// query, and the web view keeps what it fetched by the whole address (pages for five minutes,
// covers for a day), so a rewritten book's new address is never answered from the old file.
const host = (version) => 'cbz://' + (version ? 'v' + version : 'localhost') + '/';

/** The cover thumbnail of the book at an absolute path; the query stays exactly "thumb". */
export const thumbUrl = (path, version) => host(version) + encodeURIComponent(path) + '?thumb';

// A cover's address is asked for every card a scrolled grid fills: the folder's part of it is
// encoded once per workspace rather than with each book's path. Encoding goes character by
// character and the folder ends with its slash, so its code followed by the name's is the path's.
const folders = { ws: {}, library: '', translated: '' };

function folderCode(workspace, translated) {
  if (folders.ws !== workspace) {
    folders.library = encodeURIComponent(bookPath(workspace, '', false));
    folders.translated = encodeURIComponent(bookPath(workspace, '', true));
    folders.ws = workspace;
  }
  return translated ? folders.translated : folders.library;
}

/** thumbUrl(bookPath(workspace, name, translated), version), the folder's code made once. */
export const thumbUrlIn = (workspace, name, translated, version) =>
  host(version) + folderCode(workspace, translated) + encodeURIComponent(name) + '?thumb';

/** Page `i` (from 0, in page order) of the book at an absolute path; the query stays "p=N". */
export const pageUrl = (path, i, version) => host(version) + encodeURIComponent(path) + '?p=' + i;

/** A page's address (`pageUrl`) asked for at most `width` pixels wide: the width comes last. */
export const sizedPageUrl = (url, width) => url + '&w=' + width;
