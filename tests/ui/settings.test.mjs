import { test } from 'node:test';
import assert from 'node:assert/strict';
import { val, setVal, makeSaver, presets, presetOf, presetShort, presetOptions, aiKey, aiKeyMissing, restoreDefaults } from '../../ui/src/rules/settings.js';

test('val falls back to the tab default for null and missing keys', () => {
  const cases = [
    [{ batchSize: null }, 'batchSize', 'translator', 8],
    [{}, 'autoCbz', 'downloader', true],
    [{ autoCbz: false }, 'autoCbz', 'downloader', false],
    [{ proxy: '' }, 'proxy', 'downloader', ''],
    [{}, 'renameModels', 'rename', ['deepseek/deepseek-v4.1-flash', 'qwen/qwen3.8-flash', 'openai/gpt-4.1-mini']],
  ];
  for (const [cfg, key, tab, want] of cases) assert.deepEqual(val(cfg, key, tab), want, key);
  const list = val({}, 'downloaderPlugins', 'downloader');
  list.push('x');
  assert.deepEqual(val({}, 'downloaderPlugins', 'downloader'), ['doujinshi-dl-gallery'], 'defaults are not shared');
});

test('restoreDefaults leaves keys of no tab alone', () => {
  const cfg = { batchSize: 2, openaiApiKey: 'k', tagNames: { 1: 'x' } };
  restoreDefaults(cfg, 'translator');
  assert.equal(cfg.batchSize, 8);
  assert.equal(cfg.openaiApiKey, 'k');
  assert.deepEqual(cfg.tagNames, { 1: 'x' });
});

test('three quick changes cause one save carrying all three', async () => {
  const cfg = {};
  const saved = [];
  const saveSoon = makeSaver({ getConfig: () => cfg, save: async (c) => saved.push(JSON.parse(JSON.stringify(c))), delay: 30 });
  setVal(cfg, 'a', 1, saveSoon);
  setVal(cfg, 'b', 2, saveSoon);
  await new Promise((r) => setTimeout(r, 10));
  setVal(cfg, 'c', 3, saveSoon);
  await new Promise((r) => setTimeout(r, 80));
  assert.deepEqual(saved, [{ a: 1, b: 2, c: 3 }]);
});

test('a failed save reports its text and keeps the change', async () => {
  const cfg = { a: 1 };
  let error = null;
  const saveSoon = makeSaver({ getConfig: () => cfg, save: async () => { throw 'disk full'; }, onError: (e) => (error = e), delay: 5 });
  saveSoon();
  await new Promise((r) => setTimeout(r, 30));
  assert.equal(error, 'disk full');
  assert.equal(cfg.a, 1);
});

test('presets and their labels', () => {
  const cfg = { customPresets: [{ id: 'custom-1', lang: 'CN', label: 'Mine', model: 'm/x', fallback: '' }] };
  const all = presets(cfg);
  assert.deepEqual(all.map((p) => p.label), [
    'JP · Sugoi (offline)', 'JP · DeepSeek V4.1 Flash', 'JP · Qwen 3.8 Flash', 'CN · DeepSeek V4.1 Flash',
    'CN · Qwen 3.8 Flash', 'CN · Mine',
  ]);
  assert.equal(presetOf(cfg, 'custom-1').secsPerPage, 60);
  assert.equal(presetOf({}, 'custom-1').id, 'JP-DEEPSEEK', 'a deleted custom preset gives the JP default');
  assert.equal(presetShort(cfg, 'JP'), 'Sugoi');
  assert.deepEqual(presetOptions(cfg, 'CN', 'custom-1').map((o) => [o.value, o.selected]),
    [['CN-DEEPSEEK', false], ['CN-QWEN', false], ['custom-1', true]]);
});

test('AI key rules', () => {
  const cases = [
    [{}, '', true],
    [{ openaiApiKey: 'sk' }, 'sk', false],
    [{ openaiApiKey: 'sk', aiEndpoint: ' http://local ', customApiKey: '' }, '', false],
    [{ aiEndpoint: 'http://x', customApiKey: 'c' }, 'c', false],
    [{ aiEndpoint: '   ', openaiApiKey: '' }, '', true],
  ];
  for (const [cfg, key, missing] of cases) {
    assert.equal(aiKey(cfg), key, JSON.stringify(cfg));
    assert.equal(aiKeyMissing(cfg), missing, JSON.stringify(cfg));
  }
});
