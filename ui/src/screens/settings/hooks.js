// What the Settings sheet asks of the rest of the page, filled in by main.js and the sheet.

export const sheetHooks = {
  saveSoon: () => {},
  redraw: () => {},
  openSettings: () => {},
  showTab: () => {},
  render: () => {},
  refreshLibrary: async () => {},
  enterApp: async () => null,
  runSetup: () => {},
  refreshSetupViews: () => {},
  appendSetupLog: () => {},
  startPluginInstall: () => {},
  saveDownloaderKey: async () => '',
  runNextTranslate: () => {},
  resetPreviewCache: () => {},
  saveJobs: () => {},
  autoParallel: null,
  checkForUpdate: () => {},
};
