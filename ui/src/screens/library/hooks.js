// What the library screens ask of the rest of the page, filled in by main.js.

export const hooks = {
  runSetup: () => {}, openSettings: () => {}, saveSoon: () => {}, openRename: null, renderStatus: () => {}, tickJobs: () => {},
};
