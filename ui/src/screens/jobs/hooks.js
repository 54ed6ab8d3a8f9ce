// What the Jobs screen asks of the rest of the page, filled in by main.js.

export const hooks = Object.seal({
  /** Everything drawn again (the library's render). */
  render: () => {},
  /** Switches the library to another view ('ready', 'all', …). */
  setView: () => {},
  /** Saves the settings a little later (the preview's open state). */
  saveSoon: () => {},
  /** Shows a book in the preview; null while there is none. */
  previewBook: null,
  /** Shows a book's pages in the preview, scrolled to one page; null falls back to previewBook. */
  previewPage: null,
});
