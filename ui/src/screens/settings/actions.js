// What the General tab does beyond storing a key: switching the library, moving the system
// folder, the review tools' ignored books, and the diagnostic report.

import { S } from '../../state.js';
import { invoke, chooseFolder, bridge } from '../../bridge.js';
import { el, toast } from '../../dom.js';
import { reportText, copiedToast } from '../../rules/diagnostics.js';
import { sheetHooks } from './hooks.js';

export const IGNORE_KEYS = ['different', 'langOk', 'coverOk', 'nameOk'];

const jobRunning = () => S.jobs.some((j) => j.state === 'running');

/** The library switch, also run by the sidebar's "Switch library…". */
export async function chooseWorkspace() {
  if (jobRunning()) {
    toast('Wait for running jobs to finish before switching workspace.');
    return;
  }
  let folder;
  try {
    folder = await chooseFolder('Choose a library folder', S.cfg.workspacePath);
  } catch (e) {
    toast(`Couldn't open that folder: ${e}`);
    return;
  }
  if (!folder) return;
  // A change still waiting for its save belongs to the library being left.
  if (sheetHooks.saveSoon.pending && sheetHooks.saveSoon.pending()) await sheetHooks.saveSoon.now();
  const hadSheet = !!S.sheet;
  try {
    const cfg = await invoke('init_workspace', { workspace: folder, systemPath: S.cfg.systemPath || null });
    await sheetHooks.enterApp(cfg);
  } catch (e) {
    toast(`Couldn't open that folder: ${e}`);
    return;
  }
  if (hadSheet) sheetHooks.openSettings('general');
  sheetHooks.render();
  toast(`Switched to ${folder}`);
}

/** A new system folder: saved at once, since every command reads it from the settings file. */
export async function chooseSystemDir() {
  if (jobRunning() || S.setupRunning) {
    toast('Wait for running jobs to finish before changing the system folder.');
    return;
  }
  let folder;
  try {
    folder = await chooseFolder('Choose the system folder', S.cfg.systemPath);
  } catch {
    return;
  }
  if (!folder || folder === S.cfg.systemPath) return;
  S.cfg.systemPath = folder;
  if (!(await sheetHooks.saveSoon.now())) return;
  try {
    S.setupStatus = await invoke('check_setup', { workspace: S.cfg.workspacePath });
  } catch {
    // the old status stays
  }
  sheetHooks.resetPreviewCache();
  sheetHooks.redraw();
  sheetHooks.render();
  const ok = S.setupStatus && S.setupStatus.translator && S.setupStatus.downloader;
  toast(ok ? 'System folder changed.' : 'System folder changed. Install the components there to translate and download.');
}

/** Fills `into` with the ignored count and enables the reset; a failure counts as 0. */
export async function drawIgnored(countEl, resetBtn) {
  let n = 0;
  try {
    n = Number(await invoke('ignored_count', { workspace: S.cfg.workspacePath, keys: IGNORE_KEYS })) || 0;
  } catch {
    n = 0;
  }
  countEl.textContent = n ? `${n} skipped` : 'Nothing skipped';
  resetBtn.disabled = !n;
}

export async function resetIgnored(countEl, resetBtn) {
  try {
    await invoke('ignored_reset', { workspace: S.cfg.workspacePath, keys: IGNORE_KEYS });
    toast('Reset. The next check reports everything again.');
  } catch (e) {
    toast(String(e));
  }
  await drawIgnored(countEl, resetBtn);
}

/** Puts text on the clipboard: the shell's call, the page's, then a hidden text area. */
export async function copyText(text) {
  try {
    const k = bridge();
    if (k.clipboard && k.clipboard.writeText) {
      await k.clipboard.writeText(text);
      return;
    }
  } catch {
    // the page's own clipboard next
  }
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    // the hidden text area next
  }
  const area = el('textarea', 'offscreen');
  area.value = text;
  area.setAttribute('readonly', '');
  document.body.append(area);
  const back = document.activeElement;
  area.select();
  try {
    document.execCommand('copy');
  } finally {
    area.remove();
    if (back && back.focus) back.focus({ preventScroll: true });
  }
}

export async function copyDiagnostics() {
  let native;
  try {
    native = String(await invoke('diagnostic_report', { workspace: S.cfg.workspacePath }));
  } catch (e) {
    native = { error: String(e) };
  }
  const st = { update: S.update, updateState: S.updateState, restartWhenIdle: S.restartWhenIdle };
  const text = reportText({ date: new Date().toString(), native, cfg: S.cfg, st, jobs: S.jobs });
  try {
    await copyText(text);
  } catch (e) {
    toast(`Couldn't copy the report: ${e}`);
    return;
  }
  toast(copiedToast(text));
}
