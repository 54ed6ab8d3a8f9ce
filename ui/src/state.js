// The page's module state, shared by every screen.

import { sameBooks } from './rules/same-list.js';

let books = [];

export const S = {
  cfg: {},
  // A library answer equal to the list held leaves the held list in place: what was worked out
  // from it (keyed by its identity) stays good, and nothing is built again (rules/same-list.js).
  get books() {
    return books;
  },
  set books(list) {
    if (!sameBooks(books, list)) books = list;
  },
  pendingFolders: [],
  view: 'inbox',
  selected: new Set(),
  anchor: null,
  query: '',
  sheet: null,
  jobs: [],
  jobSeq: 0,
  openLogs: new Set(),
  setupStatus: null,
  update: null,
  updateState: '',
  restartWhenIdle: false,
  setupRunning: false,
  setupFailed: false,
  setupLog: [],
  setupStep: -1,
  keyTest: '',
  appVersion: '',
  memoryGb: 16,
  queuePaused: false,
  savedJobs: null,
  previewOpen: false,
};
