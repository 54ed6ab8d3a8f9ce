// What the review tools ask of the rest of the page, filled in by main.js. Sealed: filling in a
// hook not declared here throws at start.

export const hooks = Object.seal({
  /** Reads the library again after books were moved, renamed or split. */
  refreshLibrary: async () => {},
  /** Forgets the preview's cached pages (a cover split changed a book's pages). */
  resetPageCache: () => {},
});
