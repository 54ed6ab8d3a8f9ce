// What Book Graph asks of the rest of the page, filled in by main.js. Sealed: filling in a hook
// not declared here throws at start.

export const hooks = Object.seal({
  /** The key of the book the preview is about (the pinned one, else the first selected), or null. */
  previewBook: () => null,
  /** Opens the preview when closed and shows the book there and in the card. */
  showBook: () => {},
  /** The library's book menu (tags, actions) at a pointer event. */
  openTagMenu: () => {},
  /** Reads the library again. */
  refreshLibrary: async () => {},
});
