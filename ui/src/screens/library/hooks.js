// What the library screens ask of the rest of the page and of each other. The library's own
// redraws are filled in by library.js (so its pieces need not import it); the rest by main.js.
// Sealed: filling in a hook not declared here throws at start.

export const hooks = Object.seal({
  // ---- filled in by library.js
  /** Everything drawn again: the sidebar, the main area, the card, the status bar. */
  render: () => {},
  /** Reads the library again and redraws (`onlyIfChanged`: only when the list changed). */
  refreshLibrary: async () => {},
  /** The floating card at the foot of the list, after a change of selection or view. */
  drawCard: () => {},

  // ---- filled in by main.js
  /** Saves the settings a little later (layout, sort, tag names). */
  saveSoon: () => {},
  /** Opens the preview panel (a click on a row while it is closed). */
  openPreview: () => {},
  /** Opens or closes the preview panel (Space). */
  togglePreview: () => {},
  /** Shows a book in the preview; null while there is no preview. */
  previewBook: null,
  /** Forgets the preview's cached pages (a refresh, a new set-up). */
  resetPreviewCache: () => {},
  /** Before and after the card is drawn: the preview's look-ahead and its panel. */
  beforeCard: () => {},
  afterCard: () => {},
  /** The preview panel's room, taken before the library's first drawing. */
  placePanel: () => {},
  /** The card's book row (from the preview), or null for none. */
  bookRow: () => null,
  /** Draws Book Graph into the main area; null while there is none. */
  renderGraph: null,
  /** Draws a review tool's view into the main area when `view` is one; answers whether it did. */
  renderReview: () => false,
  /** Draws the Jobs view into the main area. */
  renderJobs: () => {},
  /** The Jobs view's cards that changed (a tick while it is shown). */
  tickJobs: () => {},
  /** The status bar at the window's foot. */
  renderStatus: () => {},
  /** Starts the components' set-up, and shows its log unfolded in Settings. */
  runSetup: () => {},
  showSetupLog: () => {},
  /** Opens the Settings sheet, at a tab when given. */
  openSettings: () => {},
  /** Opens the rename sheet for book keys; null while there is none. */
  openRename: null,
});
