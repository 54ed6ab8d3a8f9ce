// The Downloader tab: the site key and its test, the downloading steppers, the plug-ins and
// their install, and under Advanced the timeout, the proxy and the name format.

import { S } from '../../state.js';
import { invoke } from '../../bridge.js';
import { el, toast } from '../../dom.js';
import { val, splitPackages } from '../../rules/settings.js';
import { section, field, stepper, toggle, textInput, secret, advanced, store, named, btn, bold, rich, code } from './controls.js';
import { sheetHooks } from './hooks.js';
import { setupLogBlock } from './general.js';

const TAB = 'downloader';
export const SITE_KEY_PREFIX = 'dl_';

const secs = (n) => `${n} s`;

async function testKey() {
  const f = document.querySelector('#scrim [data-fid="sec-downloaderToken"]');
  if (f) store('downloaderToken', f.value.trim());
  if (!(S.cfg.downloaderToken || '').trim()) {
    toast('Paste your API key first.');
    return;
  }
  S.keyTest = '…';
  sheetHooks.redraw();
  try {
    const user = await sheetHooks.saveDownloaderKey();
    S.keyTest = `✓ Signed in as ${user}`;
  } catch (e) {
    S.keyTest = `✗ ${e}`;
  }
  sheetHooks.redraw();
}

async function installPlugins() {
  const area = document.querySelector('#scrim [data-fid="plugins"]');
  const list = splitPackages(area ? area.value : '');
  store('downloaderPlugins', list);
  S.sheet.showLog = true;
  sheetHooks.startPluginInstall();
  sheetHooks.refreshSetupViews();
  try {
    await invoke('install_plugins', { workspace: S.cfg.workspacePath, plugins: list });
  } catch (e) {
    S.setupRunning = false;
    sheetHooks.appendSetupLog(`✗ ${e}`);
    sheetHooks.refreshSetupViews();
  }
}

export function drawDownloader(pane) {
  const acc = section('Account');
  const key = secret('downloaderToken', S.cfg.downloaderToken, SITE_KEY_PREFIX + '…', (t) => store('downloaderToken', t.trim()));
  const test = named(btn('Update and Test', 'btn', testKey), 'key-test');
  test.disabled = S.keyTest === '…';
  key.row.append(test);
  const hint = [
    'Sign in to the site in your browser, then go to ', bold('Profile'), ' → ', bold('Settings'), ' → ', bold('API Keys'), ' → ',
    bold('Create Key'), ' and paste the key here.',
  ];
  const f = field('Source website API key', key.row, hint);
  if (S.keyTest) {
    const line = el('div', 'set-hint set-result', S.keyTest === '…' ? 'Testing…' : S.keyTest);
    line.classList.toggle('bad', S.keyTest.startsWith('✗'));
    f.querySelector('.set-control').append(line);
  }
  acc.append(f);

  const dl = section('Downloading');
  dl.append(
    field('Parallel downloads', stepper('downloadThreads', TAB, { min: 1, max: 10, label: 'parallel downloads' })),
    field('Delay between requests', stepper('downloadDelay', TAB, { min: 0, max: 10, fmt: secs, label: 'delay' }), 'Raise it if the site starts rejecting requests.'),
    field('Retries', stepper('downloadRetry', TAB, { min: 0, max: 10, label: 'retries' }), 'How many times to retry a page that fails to download.'),
    toggle('skipIncomplete', TAB, "Skip books that don't download completely", 'Stops a book with missing pages from being saved as a broken CBZ.'),
    toggle('autoCbz', TAB, 'Save each book as a CBZ in library/', 'When off, books download as image folders and you package them from New.',
      () => sheetHooks.refreshLibrary()),
  );

  const plug = section('Plugins');
  const area = named(el('textarea', 'fld mono set-area'), 'plugins');
  area.rows = 2;
  area.spellcheck = false;
  area.placeholder = 'One package per line';
  area.value = (val(S.cfg, 'downloaderPlugins', TAB) || []).join('\n');
  area.addEventListener('change', () => store('downloaderPlugins', splitPackages(area.value)));
  const inst = named(btn('Install plugins', 'btn', installPlugins), 'plugins-install');
  inst.disabled = !!S.setupRunning;
  plug.append(field('Packages', [area, el('div', 'set-row', null)]));
  plug.querySelector('.set-row').append(inst);
  plug.append(field('', setupLogBlock(), null, 'no-label'));

  pane.append(acc, dl, plug, advanced((adv) => {
    adv.append(
      field('Timeout', stepper('downloadTimeout', TAB, { min: 5, max: 120, step: 5, fmt: secs, label: 'timeout' })),
      field('Proxy', textInput('proxy', TAB, { placeholder: 'socks5://127.0.0.1:1080', mono: true })),
      field('File name', textInput('nameFormat', TAB, { mono: true }),
        rich(el('span'), code('%i'), ' ID · ', code('%a'), ' artist · ', code('%g'), ' group · ', code('%t'), ' title. Keep ', code('%i'), ' first so New can spot unrenamed books.')),
    );
  }));
}
