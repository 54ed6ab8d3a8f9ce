// What Book Graph asks of the rest of the page, filled in by main.js.

export const hooks = {
  /** The key of the book the preview is about (the pinned one, else the first selected), or null. */
  previewBook: () => null,
  /** Opens the preview when closed and shows the book there and in the card. */
  showBook: () => {},
  openTagMenu: () => {},
  refreshLibrary: async () => {},
};
