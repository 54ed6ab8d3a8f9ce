// The General tab: the workspace, the components and their set-up, the switches while jobs run,
// updates, and under Advanced the system folder, the ignored books and the diagnostics.

import { S } from '../../state.js';
import { invoke } from '../../bridge.js';
import { $, el, btn } from '../../dom.js';
import { FM, MACHINE } from '../../platform.js';
import { updateStatusText, checkRunning } from '../../rules/update.js';
import { section, field, toggle, advanced, pathRow, named } from './controls.js';
import { sheetHooks } from './hooks.js';
import { chooseWorkspace, chooseSystemDir, drawIgnored, resetIgnored, copyDiagnostics } from './actions.js';

const TAB = 'general';

function componentsBadge() {
  const s = S.setupStatus;
  const wrap = el('div', 'set-status');
  const installed = s && s.translator && s.downloader;
  if (!installed) wrap.append(el('span', 'pill warn', 'Not installed'));
  else if (s.outdated) wrap.append(el('span', 'pill new', 'Update available'));
  else wrap.append(el('span', 'pill ok', '✓ Installed'));
  if (s && s.mitCommit) wrap.append(el('span', 'set-sub', `translator ${String(s.mitCommit).slice(0, 7)}, versions pinned`));
  return wrap;
}

function setupButtonLabel() {
  const s = S.setupStatus;
  if (S.setupRunning) return 'Installing…';
  if (s && s.translator && s.downloader) return s.outdated ? 'Update components' : 'Verify & repair';
  return 'Install components';
}

/** The shared set-up log under its disclosure. */
export function setupLogBlock() {
  const wrap = el('div', 'set-log');
  const shown = !!S.sheet.showLog;
  const d = named(btn(shown ? 'Hide details' : 'Show details', 'btn small', () => {
    S.sheet.showLog = !S.sheet.showLog;
    sheetHooks.redraw();
  }), 'log-toggle');
  d.setAttribute('aria-expanded', String(shown));
  wrap.append(d);
  if (shown) {
    const log = el('pre', 'log setup-log selectable', S.setupLog.join('\n'));
    wrap.append(log);
    requestAnimationFrame(() => (log.scrollTop = log.scrollHeight));
  }
  return wrap;
}

/** The update status text, in place, without redrawing the tab (it follows a download's progress). */
export function drawUpdateStatus() {
  const box = $('#scrim .update-status');
  if (box) box.textContent = updateStatusText(S);
  const b = $('#scrim [data-fid="check-now"]');
  if (b) b.disabled = checkRunning(S);
}

export function drawGeneral(pane) {
  const ws = section('Workspace');
  const reveal = named(btn(`Reveal in ${FM}`, 'btn', () =>
    invoke('reveal_in_finder', { workspace: S.cfg.workspacePath, files: [], translated: false }).catch(() => {})), 'ws-reveal');
  ws.append(field('Library folder', pathRow(S.cfg.workspacePath, '', [named(btn('Choose…', 'btn', chooseWorkspace), 'ws-choose'), reveal]),
    'library/ and translated/ live here. Fine to keep in iCloud Drive or another synced folder.'));

  const comp = section('Components');
  comp.append(field('Status', componentsBadge()));
  const run = named(btn(setupButtonLabel(), 'btn', () => {
    S.sheet.showLog = true;
    sheetHooks.runSetup();
  }), 'setup-run');
  run.disabled = !!S.setupRunning;
  comp.append(field('', [run, setupLogBlock()], null, 'no-label'));

  const jobs = section('While jobs run');
  jobs.append(
    toggle('keepAwake', TAB, `Keep the ${MACHINE} awake`, 'Stops sleep during downloads and translations, so an overnight queue finishes.'),
    toggle('notifyWhenDone', TAB, 'Notify me when the queue finishes'),
  );

  const up = section('Updates');
  up.append(toggle('autoUpdate', TAB, 'Check for updates automatically',
    'New versions download in the background. The app restarts only when you say so, and never during a job.'));
  const check = named(btn('Check now', 'btn', () => sheetHooks.checkForUpdate(true)), 'check-now');
  check.disabled = checkRunning(S);
  const status = el('div', 'update-status selectable', updateStatusText(S));
  status.setAttribute('aria-live', 'polite');
  up.append(field('', [check, status], null, 'no-label update-row'));

  pane.append(ws, comp, jobs, up, advanced((adv) => {
    const sysReveal = named(btn(`Reveal in ${FM}`, 'btn', () => invoke('open_system_dir', { workspace: S.cfg.workspacePath }).catch(() => {})), 'sys-reveal');
    adv.append(field('System folder', pathRow(S.cfg.systemPath, '', [named(btn('Choose…', 'btn', chooseSystemDir), 'sys-choose'), sysReveal]),
      'The translator, its Python environments and cover thumbnails, about 6 GB. Other libraries can share it. Keep it out of synced folders. A new folder starts empty, so install the components again after changing it.'));
    const count = el('span', 'set-sub ignored-count', '');
    const reset = named(btn('Reset ignored books', 'btn', () => resetIgnored(count, reset)), 'ignored-reset');
    reset.disabled = true;
    drawIgnored(count, reset);
    adv.append(field('Tools', [reset, count],
      'When you choose “Not duplicates” or “Keep the tag” in the Organizer, or “Keep as is” in Cover Check, that book isn\'t reported again. Reset to have the next check show all of them again. It changes no books.'));
    const copy = named(btn('Copy diagnostic report', 'btn', copyDiagnostics), 'diag-copy');
    const logs = named(btn('Show logs', 'btn', () => invoke('open_logs_dir', { workspace: S.cfg.workspacePath }).catch(() => {})), 'diag-logs');
    adv.append(field('Diagnostics', [copy, logs],
      'Versions, settings, and recent translator and job logs, for whoever is helping you fix a problem. Your API keys are left out.'));
  }));
}
