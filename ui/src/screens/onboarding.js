// First launch: choosing the library folder, installing the components with a live log, and
// the optional keys. The set-up runner here is shared with Settings and the library banner.

import { S } from '../state.js';
import { invoke, listen, chooseFolder } from '../bridge.js';
import { $, $$, el, toast } from '../dom.js';
import { val } from '../rules/settings.js';
import { SETUP_STEPS, stepAfter, appendLog } from '../rules/setup.js';

// What the welcome screens ask of the rest of the page, filled in by main.js; sealed, so a hook
// not declared here throws at start.
export const hooks = Object.seal({
  /** Enters the workspace just chosen with its settings; answers the set-up status. */
  enterApp: async () => null,
  /** Shows the library in place of the welcome screens. */
  showApp: () => {},
  /** Everything drawn again, and the status bar alone. */
  render: () => {},
  renderStatus: () => {},
  /** Saves the settings a little later. */
  saveSoon: () => {},
  /** Draws the open Settings sheet again (`logOnly`: its set-up log); null while there is none. */
  renderSettings: null,
  /** Where a failed set-up's log is shown (the Settings sheet's components log). */
  showSetupLog: () => {},
});

export const onb = { active: false, authDone: false, installed: false };

let allDone = false;
// What the running set-up installs: the components, or the downloader's plug-ins from the
// Downloader tab. A plug-in install reports only in its log; it is no component set-up, so it
// neither says "installed" of the components nor marks their set-up failed.
let pluginsRun = false;

export const appendSetupLog = (line) => appendLog(S.setupLog, line);

/** Marks a plug-in install running, with its first log line. */
export function startPluginInstall() {
  pluginsRun = true;
  S.setupRunning = true;
  appendSetupLog('── Installing plugins…');
}

export async function runSetup() {
  if (S.setupRunning) return;
  pluginsRun = false;
  S.setupRunning = true;
  S.setupStep = -1;
  allDone = false;
  appendSetupLog('── Installing components…');
  refreshSetupViews();
  S.setupFailed = false;
  try {
    await invoke('setup_workspace', { workspace: S.cfg.workspacePath, plugins: val(S.cfg, 'downloaderPlugins', 'downloader') || [] });
  } catch (e) {
    S.setupRunning = false;
    appendSetupLog(`✗ ${e}`);
    refreshSetupViews();
    if (!onb.active) setupFailed(`Couldn't start the set-up: ${e}`);
  }
}

// Outside onboarding a failed set-up says so where the user is, with the way to its log.
function setupFailed(text) {
  S.setupFailed = true;
  hooks.render();
  toast(text, { label: 'Show log', run: () => hooks.showSetupLog() });
}

function onSetupLog(line) {
  const text = String(line);
  appendSetupLog(text);
  S.setupStep = stepAfter(S.setupStep, text);
  refreshSetupViews(true);
}

async function onSetupDone(ok) {
  S.setupRunning = false;
  const plugins = pluginsRun;
  pluginsRun = false;
  if (!plugins) S.setupFailed = !ok;
  appendSetupLog(ok ? '✓ Done' : '✗ Failed. Open the details above to see why.');
  if (ok && !plugins) {
    allDone = true;
    S.setupStep = SETUP_STEPS.length;
  }
  try {
    S.setupStatus = await invoke('check_setup', { workspace: S.cfg.workspacePath });
  } catch {
    // the previous status stays
  }
  refreshSetupViews();
  if (plugins) hooks.render();
  else if (onb.active) onboardingSetupDone(!!ok);
  else if (ok) {
    hooks.render();
    toast('Components installed.');
  } else setupFailed("Setup didn't finish. Try again, or see the log for why.");
}

export function refreshSetupViews(logOnly) {
  const log = $('#setup-log-welcome');
  if (log) {
    log.textContent = S.setupLog.join('\n');
    log.scrollTop = log.scrollHeight;
  }
  if (!$('#welcome').hidden) drawSetupSteps();
  if (S.sheet && S.sheet.kind === 'settings' && hooks.renderSettings) hooks.renderSettings(logOnly);
  if (!logOnly) hooks.renderStatus();
}

/** The four steps with their marks; `box` defaults to the welcome card's, `actions` to its buttons. */
export function drawSetupSteps(box = $('#setup-steps'), actions = true) {
  box.replaceChildren();
  const failed = !S.setupRunning && !allDone && S.setupLog.some((l) => l.startsWith('✗'));
  // The step the run stopped at is the one that failed; before any step, the first.
  const failedAt = failed ? Math.max(0, S.setupStep) : -1;
  SETUP_STEPS.forEach((st, i) => {
    const row = el('div', 'setup-step');
    let mark;
    if (allDone || i < S.setupStep) {
      row.classList.add('ok');
      mark = el('span', 'mark', '✓');
    } else if (i === S.setupStep && S.setupRunning) {
      row.classList.add('on');
      mark = el('span', 'spinner');
    } else if (i === failedAt) {
      row.classList.add('failed');
      mark = el('span', 'mark', '✗');
      mark.setAttribute('aria-label', 'Failed:');
    } else mark = el('span', 'mark', '○');
    if (mark.textContent === '✓') mark.setAttribute('aria-label', 'Done:');
    row.append(mark, document.createTextNode(' ' + st.label));
    box.append(row);
  });
  if (actions && failed) {
    const row = el('div', 'setup-actions');
    const again = el('button', 'btn small', 'Try again');
    again.addEventListener('click', runSetup);
    const skip = el('button', 'btn small', 'Continue without it');
    skip.addEventListener('click', finishOnboarding);
    row.append(again, skip);
    box.append(row);
  }
}

export function onbStep(n) {
  $('#onb-1').hidden = n !== 1;
  $('#onb-2').hidden = n !== 2;
  for (const li of $$('#onb-steps li')) {
    const s = Number(li.dataset.step);
    li.classList.toggle('active', s === n);
    li.classList.toggle('done', s < n);
  }
}

export const saveDownloaderKey = () =>
  invoke('save_downloader_token', { workspace: S.cfg.workspacePath, token: S.cfg.downloaderToken || '', proxy: val(S.cfg, 'proxy', 'downloader') || '' });

const keyTyped = () => !!(S.cfg.downloaderToken || '').trim();

export function onboardingSetupDone(ok, message) {
  if (ok && !onb.installed) {
    onb.installed = true;
    if (keyTyped() && !onb.authDone) {
      onb.authDone = true;
      $('#onb-status').textContent = 'Testing the API key…';
      saveDownloaderKey().then(
        (user) => onboardingSetupDone(true, `All set. Signed in as ${user}.`),
        (e) => onboardingSetupDone(false, `Installed, but the API key didn't work: ${e} You can fix it later in Settings → Downloader.`),
      );
      return;
    }
  }
  $('#onb-status').textContent = message || (onb.installed ? 'All set.' : "Setup didn't finish. Try again, or continue and repair it later in Settings.");
  const fin = $('#onb-finish');
  fin.disabled = false;
  fin.textContent = onb.installed ? 'Open Library' : 'Continue anyway';
}

export function finishOnboarding() {
  onb.active = false;
  if (keyTyped() && !onb.authDone && S.setupStatus && S.setupStatus.downloader) {
    onb.authDone = true;
    saveDownloaderKey().catch((e) => toast(`The API key didn't work: ${e}`));
  }
  hooks.showApp();
}

async function onContinue() {
  const ws = $('#ws-path').value.trim();
  const err = $('#ws-error');
  if (!ws) {
    err.textContent = 'Enter a folder path.';
    err.hidden = false;
    return;
  }
  err.hidden = true;
  const sys = $('#sys-path').value.trim();
  const go = $('#ws-continue');
  go.disabled = true;
  try {
    const cfg = await invoke('init_workspace', { workspace: ws, systemPath: sys || null });
    const status = await hooks.enterApp(cfg);
    if (status && status.translator && status.downloader) {
      hooks.showApp();
      return;
    }
    onb.active = true;
    $('#onb-ai-key').value = S.cfg.openaiApiKey || '';
    $('#onb-dl-key').value = S.cfg.downloaderToken || '';
    onbStep(2);
    drawSetupSteps();
    runSetup();
  } catch (e) {
    err.textContent = `Couldn't use that folder: ${e}`;
    err.hidden = false;
  } finally {
    go.disabled = false;
  }
}

export function initOnboarding() {
  listen('setup_log', onSetupLog);
  listen('setup_done', onSetupDone);
  const choose = (field) => async () => {
    try {
      const p = await chooseFolder();
      if (p) $(field).value = p;
    } catch {
      // no chooser: the field stays as typed
    }
  };
  $('#ws-choose').addEventListener('click', choose('#ws-path'));
  $('#sys-choose').addEventListener('click', choose('#sys-path'));
  $('#ws-continue').addEventListener('click', onContinue);
  $('#ws-path').addEventListener('keydown', (e) => e.key === 'Enter' && onContinue());
  $('#onb-finish').addEventListener('click', finishOnboarding);
  $('#setup-details').addEventListener('click', () => {
    const log = $('#setup-log-welcome');
    log.hidden = !log.hidden;
    $('#setup-details').textContent = log.hidden ? 'Show details' : 'Hide details';
    log.scrollTop = log.scrollHeight;
  });
  for (const [id, keyName] of [['#onb-ai-key', 'openaiApiKey'], ['#onb-dl-key', 'downloaderToken']]) {
    $(id).addEventListener('input', (e) => {
      S.cfg[keyName] = e.target.value.trim();
      hooks.saveSoon();
    });
  }
  for (const b of $$('[data-show]')) {
    b.addEventListener('click', () => {
      const f = document.getElementById(b.dataset.show);
      const show = f.type === 'password';
      f.type = show ? 'text' : 'password';
      b.textContent = show ? 'Hide' : 'Show';
    });
  }
}
