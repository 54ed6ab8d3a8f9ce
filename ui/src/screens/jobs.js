// The saved job list, as far as the library screens need it: loading, saving and adding
// translate jobs. Running the queue lives with the Jobs screen.

import { S } from '../state.js';
import { invoke } from '../bridge.js';
import { el } from '../dom.js';
import { needsAttention } from '../rules/model.js';
import { storedJob, issueCount } from '../rules/jobs.js';

export { issueCount };

export const hooks = { runNextTranslate: () => {} };

export async function loadJobs() {
  S.queuePaused = false;
  let text = '';
  try {
    text = await invoke('load_jobs', { workspace: S.cfg.workspacePath });
  } catch {
    text = '';
  }
  let list = [];
  try {
    list = text ? JSON.parse(text) : [];
  } catch {
    list = [];
  }
  if (!Array.isArray(list)) list = [];
  // A job that was running when the application quit did not finish: it goes back to the queue.
  for (const j of list) if (j && j.state === 'running') j.state = 'queued';
  S.jobs = list.filter((j) => j && typeof j === 'object' && typeof j.jid === 'number');
  S.jobSeq = S.jobs.reduce((m, j) => Math.max(m, j.jid), 0);
  S.savedJobs = JSON.stringify(S.jobs.map(storedJob));
}

/** Saves the job list when it changed since the last save; failures are ignored. */
export function saveJobs() {
  if (!S.cfg.workspacePath) return;
  const data = JSON.stringify(S.jobs.map(storedJob));
  if (data === S.savedJobs) return;
  S.savedJobs = data;
  invoke('save_jobs', { workspace: S.cfg.workspacePath, data }).catch(() => {});
}

export function addJob(file, preset, force) {
  const job = {
    jid: ++S.jobSeq, type: 'translate', state: 'queued', log: [], warnings: 0, file, preset, force: !!force,
    stageLabel: '', page: 0, pages: 0, pageTo: 0, current: 0, total: 0, base: 0,
  };
  S.jobs.push(job);
  return job;
}

export const runNextTranslate = () => hooks.runNextTranslate();
export const queuedFromLastTime = () => S.jobs.filter((j) => j.type === 'translate' && j.state === 'queued').length;

/** The Jobs view until its own screen lands: the list of jobs and their states. */
export function renderJobs(main) {
  const wrap = el('div', 'jobs-list');
  if (!S.jobs.length) {
    const empty = el('div', 'empty');
    empty.append(el('div', 'empty-title', 'No jobs yet'));
    wrap.append(empty);
  }
  for (const j of S.jobs.slice().reverse()) {
    const card = el('div', 'job ' + j.state);
    card.append(el('span', 'job-kind', j.type === 'download' ? 'Download' : 'Translate'));
    card.append(el('span', 'job-name', j.type === 'download' ? (j.ids || []).join(', ') : j.file));
    card.append(el('span', 'pill ' + (j.state === 'failed' ? 'failed' : j.state === 'queued' ? 'queued' : j.state === 'running' ? 'run' : 'done'), j.state));
    wrap.append(card);
  }
  main.append(wrap);
}

export const failedCount = () => S.jobs.filter(needsAttention).length;
