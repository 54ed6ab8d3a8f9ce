// What the preview panel and the card ask of the rest of the page, filled in by main.js.

export const hooks = {
  saveSoon: () => {},
  drawCard: () => {},
  confirmTrash: () => {},
  /** Selects a book's row when the current view has it; answers whether it did. */
  selectRow: () => false,
  focusInGraph: () => {},
  openTagMenu: () => {},
  refreshLibrary: async () => {},
};
