// The job queue in the page: the rules' queue bound to the bridge, the events of the engine and
// the downloader, the stored job list, and the redraws they ask for. Progress redraws are
// gathered into one per frame and touch only the status bar and the changed job cards; a
// change of a job's state redraws everything (and saves the list, see saveJobs). The screens
// it redraws are reached through queueHooks, filled in by main.js.

import { S } from './state.js';
import { invoke, listen } from './bridge.js';
import { toast } from './dom.js';
import { mark } from './timing.js';
import { makeQueue, loadStored, storedText } from './rules/jobs.js';
import { needsAttention } from './rules/model.js';

export const queueHooks = Object.seal({
  /** A job changed state: everything is drawn again (the library's render). */
  render: () => {},
  /** The queue moved on without a new state: the sidebar, the status bar and the rows. */
  tick: () => {},
  /** Progress only: the drawn library rows' badges. */
  tickRows: () => {},
  /** The status bar at the window's foot. */
  renderStatus: () => {},
  /** The Jobs view's cards that changed, while it is shown. */
  updateJobs: () => {},
  /** New lines for job `j`'s unfolded log in the Jobs view. */
  logGrew: () => {},
  /** Reads the library again (`onlyIfChanged`: redraws only when the list changed). */
  refreshLibrary: async () => {},
});
const hooks = queueHooks;

S.queueStats = S.queueStats || { done: 0, failed: 0 };

let frame = 0;
let rowsTimer = 0;
let lastRows = 0;
// Progress reaches the library's rows at most this often; the status bar and Jobs every frame.
const ROWS_EVERY_MS = 250;

function tickRows() {
  rowsTimer = 0;
  lastRows = performance.now();
  hooks.tickRows();
}

function progressFrame() {
  frame = 0;
  hooks.renderStatus();
  if (S.view === 'activity') return hooks.updateJobs();
  const wait = ROWS_EVERY_MS - (performance.now() - lastRows);
  if (wait <= 0) tickRows();
  else if (!rowsTimer) rowsTimer = setTimeout(tickRows, wait);
}
const soon = () => {
  if (!frame) frame = requestAnimationFrame(progressFrame);
};

let dlPoll = null;

export const queue = makeQueue(S, {
  invoke,
  toast,
  now: () => Date.now(),
  tick: () => hooks.tick(),
  render: () => hooks.render(),
  progress: soon,
  logChanged: (j) => {
    if (S.view === 'activity' && S.openLogs.has(j.jid)) hooks.logGrew(j);
  },
  downloadProgress: () => {
    if (dlPoll) return;
    dlPoll = setTimeout(() => {
      dlPoll = null;
      hooks.refreshLibrary(true);
    }, 3000);
  },
  refreshLibrary: () => hooks.refreshLibrary(),
  setupKnown: () => !!S.setupStatus,
  downloaderMissing: () => !!S.setupStatus && !S.setupStatus.downloader,
});

export const addJob = (fields) => queue.addJob(fields);
export const runNextTranslate = () => queue.runNextTranslate();
export const runNextDownload = () => queue.runNextDownload();
export const failedCount = () => S.jobs.filter(needsAttention).length;
export const queuedFromLastTime = () => S.jobs.filter((j) => j.type === 'translate' && j.state === 'queued').length;

/** Reads the stored job list when a workspace is entered; a damaged file is an empty list. */
export async function loadJobs() {
  let text = '';
  try {
    text = await invoke('load_jobs', { workspace: S.cfg.workspacePath });
  } catch {
    text = '';
  }
  const { jobs, jobSeq, paused } = loadStored(typeof text === 'string' ? text : '', S.cfg);
  S.jobs = jobs;
  S.jobSeq = jobSeq;
  S.queuePaused = paused;
  S.queueStats = { done: 0, failed: 0 };
  S.savedJobs = storedText(S.jobs);
}

/** Saves the job list when it changed since the last save; only full redraws call this. */
export function saveJobs() {
  if (!S.cfg.workspacePath) return;
  const data = storedText(S.jobs);
  if (data === S.savedJobs) return;
  S.savedJobs = data;
  mark('jobs.saved');
  invoke('save_jobs', { workspace: S.cfg.workspacePath, data }).catch(() => {});
}

let listening = false;
/** The engine's and the downloader's events, listened to once for the page's life. */
export async function listenJobs() {
  if (listening) return;
  listening = true;
  await listen('translate_log', (p) => queue.onTranslateLog(p));
  await listen('translate_done', (p) => queue.onTranslateDone(p));
  await listen('download_log', (line) => queue.onDownloadLog(line));
  await listen('download_done', (ok) => queue.onDownloadDone(ok));
}
