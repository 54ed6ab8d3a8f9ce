// The page's start: handlers, the version, bootstrap, then onboarding or the library.

import { S } from './state.js';
import { invoke, listen, appVersion, bridge } from './bridge.js';
import { $, toast, splash, closeSheet, isTextField, hasToastAction, runToastAction } from './dom.js';
import { fmtNum } from './format.js';
import { key, FM } from './platform.js';
import { makeSaver } from './rules/settings.js';
import { mark } from './timing.js';
import { makeUpdates, queueBusy } from './rules/update.js';
import * as model from './rules/model.js';
import * as related from './rules/related.js';
import { listView, anyInbox } from './rules/model.js';
import * as jobs from './queue.js';
import * as jobsView from './screens/jobs/view.js';
import { hooks as jobsHooks } from './screens/jobs/hooks.js';
import { renderStatus, statusHooks } from './screens/statusbar.js';
import * as downloads from './screens/downloads.js';
import * as drag from './screens/drag.js';
import { pathOf, coverUrl } from './screens/common/books.js';
import * as lib from './screens/library/library.js';
import * as onboarding from './screens/onboarding.js';
import * as preview from './screens/preview/panel.js';
import { keepFramesWhilePressed, keepClockAfterInput } from './screens/common/press.js';
import { hooks as previewHooks } from './screens/preview/hooks.js';
import * as card from './screens/preview/card.js';
import { warmDrawing } from './screens/common/warm.js';
import * as graph from './screens/graph/graph.js';
import { hooks as graphHooks } from './screens/graph/hooks.js';
import * as rename from './screens/rename.js';
import { openSettings, drawSettings, showSaved, sheetHooks, drawUpdateStatus, settingsOpen } from './screens/settings/sheet.js';
import { chooseWorkspace } from './screens/settings/actions.js';
import * as updateButton from './screens/update.js';
import * as review from './screens/review/review.js';

const saveSoon = makeSaver({
  getConfig: () => S.cfg,
  save: (config) => {
    mark('settings.saved');
    return invoke('save_config', { config });
  },
  onSaved: showSaved,
  onError: (e) => toast(`Couldn't save settings: ${e}`),
});

const updates = makeUpdates({
  st: S,
  updater: {
    check: () => bridge().updater.check(),
    download: (onProgress) => bridge().updater.download(onProgress),
    install: () => bridge().updater.install(),
  },
  relaunch: () => bridge().app.relaunch(),
  busy: () => queueBusy(S.jobs),
  autoOn: () => S.cfg.autoUpdate !== false,
  toast,
  // A download's progress redraws only the status line; a new state the status bar too.
  draw: (progressOnly) => {
    if (settingsOpen()) drawUpdateStatus();
    if (!progressOnly && mainShown()) lib.renderStatus();
  },
});

function wsLabel(path) {
  return String(path || '').replace(/^\/(?:Users|home)\/[^/]+/, '~');
}

// Leaves the library read but not drawn: showApp draws it, once.
async function enterApp(cfg) {
  S.cfg = cfg || {};
  splash('Checking components…', 0.05);
  // The library, the longest wait of the start, is read while the components and jobs are.
  let heard = false;
  const stop = await listen('library_progress', (p) => {
    const [done, total] = Array.isArray(p) ? p : [0, 0];
    heard = true;
    if (total > 0) splash(`Reading library… ${fmtNum(done)} of ${fmtNum(total)}`, 0.1 + (0.9 * done) / total);
  });
  const library = lib.readLibrary().finally(stop);
  try {
    S.memoryGb = await invoke('system_memory_gb');
  } catch {
    S.memoryGb = 16;
  }
  preview.applyStoredPreview();
  $('#ws-label').textContent = wsLabel(S.cfg.workspacePath);
  $('#ws-label').title = S.cfg.workspacePath || '';
  try {
    S.setupStatus = await invoke('check_setup', { workspace: S.cfg.workspacePath });
  } catch {
    S.setupStatus = null;
  }
  await jobs.loadJobs();
  mark('boot.components');
  if (!heard) splash('Reading library…', 0.1);
  await library;
  mark('boot.library');
  const q = jobs.queuedFromLastTime();
  if (q) toast(q === 1 ? '1 book is still queued from last time. Resume the queue in Jobs.' : `${fmtNum(q)} books are still queued from last time. Resume the queue in Jobs.`);
  if (!anyInbox(S)) S.view = 'ready';
  return S.setupStatus;
}

// The rows come first: the sidebar's counts and the status bar follow once they show. A list
// shown for the first time is drawn from its top, where only the window's own colour lies under
// the header row's frosted strip, so the strip looks the same unblurred: its first frame is
// drawn without the blur (preview.frostAfterNextFrame), which the compositor first made there
// and which held that frame back from the screen by 40-60 ms; the blur comes back in the next
// frame, which shows the same. (The grid's frosted layers are not seen at its top; taking them
// away for its first frame only moved their cost to the next one.)
function showApp() {
  const first = $('#app').hidden;
  $('#splash').hidden = true;
  $('#welcome').hidden = true;
  $('#app').hidden = false;
  lib.renderFirst();
  if (first && lib.drawn()?.layout === 'list') preview.frostAfterNextFrame();
}

function showWelcome() {
  $('#splash').hidden = true;
  $('#welcome').hidden = false;
  onboarding.onbStep(1);
  $('#ws-path').focus();
}

const mainShown = () => !$('#app').hidden;

// The title strip keeps clear of the window's own buttons, as wide as the shell drew them
// (none at all when the window manager draws the title bar).
async function fitTitleStrip() {
  try {
    const a = await bridge().window.buttonsArea();
    if (a && Number.isFinite(a.x) && Number.isFinite(a.width))
      document.documentElement.style.setProperty('--win-space', Math.ceil(Math.max(0, a.x) + a.width + (a.width ? 12 : 10)) + 'px');
  } catch {
    // an older shell: the style sheet's width stays
  }
}

function onKey(e) {
  const mod = e.metaKey || e.ctrlKey;
  // Escape, Return and Tab in an open sheet belong to the sheet (dom.js).
  if (mod && e.key === ',') {
    e.preventDefault();
    lib.hooks.openSettings();
    return;
  }
  const isR = mod && (e.key === 'r' || e.key === 'R');
  if (isR) e.preventDefault();
  if (isTextField(document.activeElement) || S.sheet || !mainShown()) return;
  if (mod && (e.key === 'z' || e.key === 'Z') && hasToastAction()) {
    e.preventDefault();
    runToastAction();
    return;
  }
  if (mod && graph.graphKey(e)) {
    e.preventDefault();
    return;
  }
  if (mod && (e.key === '[' || e.key === ']')) {
    e.preventDefault();
    preview.previewStep(e.key === '[' ? -1 : 1);
    return;
  }
  if (lib.libraryKey(e)) e.preventDefault();
}

function init() {
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !$('#ctx').hidden) {
      lib.hideMenu();
      e.stopPropagation();
      e.preventDefault();
    }
  }, true);
  document.addEventListener('keydown', onKey);
  document.addEventListener('contextmenu', (e) => {
    const t = e.target;
    const editable = t.closest && t.closest('input, textarea, [contenteditable="true"]');
    const textSelected = String(window.getSelection() || '') !== '';
    if (!editable && !textSelected) e.preventDefault();
  });
  document.addEventListener('mousedown', (e) => {
    if (!$('#ctx').hidden && !e.target.closest('#ctx')) lib.hideMenu();
  }, true);
  document.addEventListener('scroll', (e) => {
    if (e.target instanceof Element) lib.updateHeadScrolled(e.target);
  }, true);
  window.addEventListener('focus', () => {
    if (mainShown() && listView(S.view)) lib.refreshLibrary(true);
  });
  $('#open-settings').title = `Settings (${key(',')})`;
  $('#ws-reveal').title = `Show library in ${FM}`;
  $('#ws-reveal').setAttribute('aria-label', `Show library in ${FM}`);

  lib.hooks.saveSoon = saveSoon;
  lib.hooks.openPreview = () => preview.togglePreview(true);
  lib.hooks.togglePreview = () => preview.togglePreview();
  lib.hooks.previewBook = (b) => preview.previewBook(b);
  lib.hooks.resetPreviewCache = preview.resetPreviewCache;
  lib.hooks.beforeCard = preview.askAhead;
  lib.hooks.afterCard = preview.drawPanel;
  lib.hooks.placePanel = preview.placePanel;
  lib.hooks.bookRow = card.bookRow;
  previewHooks.saveSoon = saveSoon;
  previewHooks.drawCard = lib.drawCard;
  previewHooks.confirmTrash = (list) => lib.confirmTrash(list, '');
  previewHooks.selectRow = lib.selectRow;
  previewHooks.openTagMenu = lib.openTagMenu;
  previewHooks.refreshLibrary = lib.refreshLibrary;
  lib.hooks.renderGraph = graph.renderGraph;
  // A node clicked in the graph is already in sight; a book shown from elsewhere is flown to.
  let fromGraph = false;
  previewHooks.focusInGraph = (k) => {
    if (S.view === 'graph') graph.graphFocus(k, !fromGraph);
  };
  graphHooks.previewBook = () => preview.pv.pin || S.selected.values().next().value || null;
  graphHooks.showBook = (b) => {
    fromGraph = true;
    try {
      preview.previewBook(b);
    } finally {
      fromGraph = false;
    }
  };
  graphHooks.openTagMenu = lib.openTagMenu;
  graphHooks.refreshLibrary = lib.refreshLibrary;
  $('#preview-toggle').addEventListener('click', () => preview.togglePreview());
  $('#preview-toggle').title = 'Preview (Space)';
  $('#preview-toggle').setAttribute('aria-label', 'Toggle preview');
  lib.hooks.renderReview = review.renderReview;
  review.hooks.refreshLibrary = () => lib.refreshLibrary();
  review.hooks.resetPageCache = () => lib.hooks.resetPreviewCache?.();
  lib.hooks.runSetup = onboarding.runSetup;
  // A failed set-up leads to the Settings sheet's components log, unfolded.
  onboarding.hooks.showSetupLog = () => {
    openSettings('general');
    S.sheet.showLog = true;
    drawSettings();
  };
  lib.hooks.showSetupLog = () => onboarding.hooks.showSetupLog();
  lib.hooks.openSettings = openSettings;
  statusHooks.right = () => {
    const node = updateButton.updateButton();
    return node ? { key: JSON.stringify([S.update && S.update.version, !!S.restartWhenIdle]), node } : null;
  };
  updateButton.hooks.restartToUpdate = updates.restartToUpdate;
  Object.assign(sheetHooks, {
    saveSoon,
    openSettings,
    render: lib.render,
    refreshLibrary: () => lib.refreshLibrary(),
    enterApp: async (cfg) => {
      closeSheet();
      await enterApp(cfg);
      showApp();
    },
    runSetup: onboarding.runSetup,
    refreshSetupViews: onboarding.refreshSetupViews,
    appendSetupLog: onboarding.appendSetupLog,
    startPluginInstall: onboarding.startPluginInstall,
    saveDownloaderKey: onboarding.saveDownloaderKey,
    runNextTranslate: jobs.runNextTranslate,
    saveJobs: jobs.saveJobs,
    resetPreviewCache: () => lib.hooks.resetPreviewCache?.(),
    checkForUpdate: updates.checkForUpdate,
  });
  $('#open-settings').addEventListener('click', () => openSettings());
  $('#ws-switch').addEventListener('click', chooseWorkspace);
  onboarding.hooks.renderSettings = drawSettings;
  onboarding.hooks.enterApp = enterApp;
  onboarding.hooks.showApp = showApp;
  onboarding.hooks.render = lib.render;
  onboarding.hooks.saveSoon = saveSoon;
  onboarding.hooks.renderStatus = lib.renderStatus;
  lib.hooks.renderStatus = renderStatus;
  lib.hooks.renderJobs = jobsView.renderJobs;
  lib.hooks.tickJobs = jobsView.updateJobs;
  Object.assign(jobs.queueHooks, {
    render: lib.render,
    tick: lib.tick,
    tickRows: lib.tickRows,
    renderStatus,
    updateJobs: jobsView.updateJobs,
    logGrew: jobsView.logGrew,
    refreshLibrary: lib.refreshLibrary,
  });
  Object.assign(jobsHooks, {
    render: lib.render,
    setView: lib.setView,
    saveSoon,
    previewBook: lib.hooks.previewBook,
    // A kept page's chip in Jobs: the book's pages drawn again, scrolled to that page with a flash.
    previewPage: (b, stem) => {
      preview.pv.scrollStem = stem;
      preview.invalidatePreview();
      preview.previewBook(b);
    },
  });
  statusHooks.showJobs = () => lib.setView('activity');
  Object.assign(downloads.hooks, {
    queueDownload: (ids) => jobs.queue.queueDownload(ids),
    runNextDownload: jobs.runNextDownload,
    render: lib.render,
  });
  Object.assign(drag.hooks, {
    bookOf: (k) => model.indexOf(S.books).byKey.get(k) || null,
    pathOf,
    coverUrl,
    refreshLibrary: lib.refreshLibrary,
    libraryShown: mainShown,
  });
  lib.hooks.openRename = rename.openRename;
  rename.hooks.refreshLibrary = lib.refreshLibrary;
  rename.hooks.openSettings = (tab) => lib.hooks.openSettings(tab);
  rename.hooks.trashBooks = lib.trashBooks;
  rename.hooks.render = lib.render;
  lib.initLibrary();
  card.initCard();
  keepFramesWhilePressed();
  keepClockAfterInput();
  rename.initRename();
  onboarding.initOnboarding();
  downloads.initDownloads();
  drag.initDrag();
  jobs.listenJobs();
}

// After the first frame of the library (or the welcome screen), before the drawing warm-up.
const WARM_AFTER_MS = 200;

// The shell loads the page again when its web process ended under it, and says so in the
// address; the address is put back so that a later reload doesn't say it again.
function loadedAgain() {
  if (!new URLSearchParams(location.search).has('reloaded')) return false;
  history.replaceState(null, '', location.pathname);
  return true;
}

async function boot() {
  const again = loadedAgain();
  init();
  fitTitleStrip();
  // The settings are asked for with the version rather than after it: the library's read, the
  // longest wait of the start, waits for them, and nothing before the update checks needs the
  // version.
  appVersion()
    .then((v) => (S.appVersion = v), () => (S.appVersion = ''))
    .then(() => updates.startUpdateChecks());
  try {
    const cfg = await invoke('bootstrap');
    mark('boot.settings');
    if (!cfg) throw 'no settings';
    await enterApp(cfg);
    showApp();
    mark('boot.drawn');
  } catch {
    showWelcome();
  }
  // The drawing warm-up builds the compositor's programs for a second or so: started with the
  // page, it held back the splash and the first rows. It waits until what the window first
  // shows has been painted and the page has had a moment to settle.
  requestAnimationFrame(() => {
    // for the launch benchmark: the frame that shows the library (or the welcome screen), and
    // the next one, which begins only once that one has been made and handed to the screen
    performance.mark('kobarin-shown');
    requestAnimationFrame(() => performance.mark('kobarin-on-screen'));
    setTimeout(warmDrawing, WARM_AFTER_MS);
  });
  if (again) toast('The window stopped working and was loaded again. Your books, settings and jobs are as they were.');
}

// For the window tests and the benchmarks: the page state, read-only by convention.
Object.defineProperty(window, '__kobarin', { value: { S, lib, model, related, updates, preview, graph, review, saveSoon, dragImage: drag.dragImage } });

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
else boot();
