// What the preview panel and the card ask of the rest of the page, filled in by main.js.
// Sealed: filling in a hook not declared here throws at start.

export const hooks = Object.seal({
  /** Saves the settings a little later (the panel's width, its open state). */
  saveSoon: () => {},
  /** The library's floating card drawn again (its book row changed). */
  drawCard: () => {},
  /** Asks before moving books to the Trash, as the library does. */
  confirmTrash: () => {},
  /** Selects a book's row when the current view has it; answers whether it did. */
  selectRow: () => false,
  /** Shows a book's node in Book Graph while the graph is the view. */
  focusInGraph: () => {},
  /** The library's book menu (tags, actions) at a pointer event. */
  openTagMenu: () => {},
  /** Reads the library again. */
  refreshLibrary: async () => {},
});
