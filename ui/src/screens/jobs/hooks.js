// What the Jobs screen asks of the rest of the page, filled in by main.js.

export const hooks = {
  render: () => {},
  tick: () => {},
  tickRows: () => {},
  renderStatus: () => {},
  refreshLibrary: async () => {},
  setView: () => {},
  previewBook: null,
  previewPage: null,
  saveSoon: () => {},
};
