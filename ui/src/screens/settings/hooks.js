// What the Settings sheet asks of the rest of the page, filled in by main.js (redraw and
// showTab by the sheet itself, so its tabs need not import it). Sealed: filling in a hook not
// declared here throws at start.

export const sheetHooks = Object.seal({
  // ---- filled in by sheet.js
  /** Draws the open sheet again. */
  redraw: () => {},
  /** Shows a tab of the open sheet (`adv`: with its Advanced part unfolded). */
  showTab: () => {},

  // ---- filled in by main.js
  /** Saves the settings a little later. */
  saveSoon: () => {},
  /** Opens the sheet, at a tab when given. */
  openSettings: () => {},
  /** The library drawn again, and read again. */
  render: () => {},
  refreshLibrary: async () => {},
  /** Enters a workspace just chosen with its settings (closes the sheet, shows the library). */
  enterApp: async () => null,
  /** The components' set-up: start it, redraw the views that show it, add a line to its log. */
  runSetup: () => {},
  refreshSetupViews: () => {},
  appendSetupLog: () => {},
  /** The downloader's plug-ins are being installed: the set-up log shows their lines. */
  startPluginInstall: () => {},
  /** Signs the downloader in with the typed site key; answers the user name, throws the error. */
  saveDownloaderKey: async () => '',
  /** Starts the next queued translations (books at once may have gone up). */
  runNextTranslate: () => {},
  /** Forgets the preview's cached pages. */
  resetPreviewCache: () => {},
  /** Saves the job list (a deleted preset changed its queued jobs). */
  saveJobs: () => {},
  /** Asks for an update now (Check for Updates). */
  checkForUpdate: () => {},
});
