// What the Settings sheet's fields store, and the user's presets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normEndpoint, storedText, storedRules, splitPackages, looksLikeOpenRouterIds, booksAtOnceText, autoParallel, clampStep, OPENROUTER_BASE } from '../../ui/src/rules/settings.js';
import { copyName, nextCustomId, checkPreset, savePreset, deletePreset, draftOf, modelCell } from '../../ui/src/rules/presets.js';
import { presetOf } from '../../ui/src/rules/settings.js';

test('the endpoint is stored as the native rule reads it', () => {
  const cases = [
    ['', ''],
    ['   ', ''],
    [OPENROUTER_BASE, ''],
    [OPENROUTER_BASE + '///', ''],
    ['  ' + OPENROUTER_BASE + '/ ', ''],
    ['https://OpenRouter.ai/api/v1', 'https://OpenRouter.ai/api/v1'],
    ['http://localhost:11434/v1/', 'http://localhost:11434/v1'],
    ['http://localhost:1234/v1//', 'http://localhost:1234/v1'],
    ['host:8080', 'host:8080'],
  ];
  for (const [typed, stored] of cases) assert.equal(normEndpoint(typed), stored, JSON.stringify(typed));
});

test('a cleared text field stores its default', () => {
  const cases = [
    ['', 'nameFormat', 'downloader', '[%i][%a][%t]'],
    ['   ', 'nameFormat', 'downloader', '[%i][%a][%t]'],
    [' [%i][%t] ', 'nameFormat', 'downloader', '[%i][%t]'],
    ['', 'proxy', 'downloader', ''],
    [' socks5://127.0.0.1:1080 ', 'proxy', 'downloader', 'socks5://127.0.0.1:1080'],
    ['', 'renameModel', 'rename', 'deepseek/deepseek-v4.1-flash'],
    ['', 'renameJudge', 'rename', 'openai/gpt-4.1'],
  ];
  for (const [typed, key, tab, stored] of cases) assert.equal(storedText(typed, key, tab), stored, `${key} ${JSON.stringify(typed)}`);
});

test('naming rules equal to the default apart from blanks are stored empty', () => {
  const def = 'Rule one.\nRule two.';
  assert.equal(storedRules('  Rule one.\nRule two.\n\n', def), '');
  assert.equal(storedRules(def, def + '\n'), '');
  assert.equal(storedRules(' Rule one. ', def), 'Rule one.');
  assert.equal(storedRules('', def), '');
});

test('the plug-in list splits at any white space', () => {
  assert.deepEqual(splitPackages(' a  b\n\tc\n\n'), ['a', 'b', 'c']);
  assert.deepEqual(splitPackages('   '), []);
});

test('the OpenRouter-id warning shows only with a custom endpoint', () => {
  const custom = { aiEndpoint: 'http://localhost:11434/v1' };
  const cases = [
    [custom, ['deepseek/deepseek-v4.1-flash'], true],
    [custom, ['llama3.1:8b'], false],
    [custom, ['qwen2.5', 'meta-llama/llama-3.1-8b:free'], true],
    [custom, ['a/b/c'], false],
    [{}, ['deepseek/deepseek-v4.1-flash'], false],
  ];
  for (const [cfg, models, want] of cases) assert.equal(looksLikeOpenRouterIds(cfg, models), want, models.join());
});

test('books at once: the automatic number, the memory sentence and the warning', () => {
  assert.deepEqual([7, 6, 16, 28, 64].map(autoParallel), [1, 1, 2, 4, 4]);
  const cases = [
    [0, 16, 'Each book uses up to about 7 GB of memory while it runs. This Mac has 16 GB, so Auto runs 2.', ''],
    [2, 16, /Auto runs 2\.$/, ''],
    [4, 16, /so Auto runs 2\.$/, '4 books need about 28 GB. Expect heavy slowdown from swapping.'],
    [0, 6, /This Mac has 6 GB, so Auto runs 1\./, '1 books need about 7 GB. Expect heavy slowdown from swapping.'],
  ];
  for (const [n, mem, hint, warn] of cases) {
    const [h, w] = booksAtOnceText(n, mem);
    if (hint instanceof RegExp) assert.match(h, hint);
    else assert.equal(h, hint);
    assert.equal(w, warn, `${n} at ${mem} GB`);
  }
  assert.match(booksAtOnceText(0, 16, 2, 'computer')[0], /This computer has 16 GB/);
});

test('a stepper holds its limits', () => {
  assert.deepEqual([clampStep(10, 1, 1, 10), clampStep(1, -1, 1, 10), clampStep(30, 5, 5, 120), clampStep(-8, -1, -8, 6)], [10, 1, 35, -8]);
});

test('duplicating a preset names the copy after the ones already there', () => {
  const cfg = { customPresets: [] };
  const src = presetOf(cfg, 'JP-DEEPSEEK');
  const first = draftOf(cfg, src, true);
  assert.equal(first.label, 'DeepSeek V4.1 Flash copy');
  assert.deepEqual([first.lang, first.model, first.id], ['JP', 'deepseek/deepseek-v4.1-flash', null]);
  savePreset(cfg, first);
  const second = draftOf(cfg, src, true);
  assert.equal(second.label, 'DeepSeek V4.1 Flash copy 2');
  savePreset(cfg, second);
  assert.equal(draftOf(cfg, src, true).label, 'DeepSeek V4.1 Flash copy 3');
  // Letter case is ignored, and only the same language counts.
  const c2 = { customPresets: [{ id: 'custom-1', lang: 'JP', label: 'sugoi COPY', model: 'm/x' }] };
  assert.equal(copyName(c2, 'JP', 'Sugoi'), 'Sugoi copy 2');
  assert.equal(copyName(c2, 'CN', 'Sugoi'), 'Sugoi copy');
});

test('a new preset is numbered one above the highest id', () => {
  const cases = [
    [[], 'custom-1'],
    [[{ id: 'custom-2' }, { id: 'custom-7' }], 'custom-8'],
    [[{ id: 'custom-7' }, { id: 'custom-2' }], 'custom-8'],
    [[{ id: 'custom-x' }, { id: 'JP' }], 'custom-1'],
  ];
  for (const [list, want] of cases) assert.equal(nextCustomId(list), want, JSON.stringify(list));
});

test('the preset checks in their order', () => {
  const cfg = { customPresets: [{ id: 'custom-1', lang: 'CN', label: 'Mine', model: 'm/x', fallback: '' }] };
  const cases = [
    [{ label: ' ', model: '', lang: 'JP' }, 'Give the preset a name.'],
    [{ label: 'A', model: '  ', lang: 'JP' }, 'Choose a model.'],
    [{ label: ' mine ', model: 'x/y', lang: 'CN' }, "There's already a CN preset called mine."],
    [{ label: 'deepseek v4.1 flash', model: 'x/y', lang: 'JP' }, "There's already a JP preset called deepseek v4.1 flash."],
    [{ label: 'Mine', model: 'x/y', lang: 'JP' }, ''],
    [{ id: 'custom-1', label: 'MINE', model: 'x/y', lang: 'CN' }, ''],
  ];
  for (const [draft, want] of cases) assert.equal(checkPreset(cfg, draft), want, JSON.stringify(draft));
  const before = JSON.stringify(cfg);
  assert.deepEqual(savePreset(cfg, { label: '', model: 'x', lang: 'JP' }), { error: 'Give the preset a name.' });
  assert.equal(JSON.stringify(cfg), before, 'a refused draft changes nothing');
});

test('saving: trimmed fields, the toasts, and the other language default', () => {
  const cfg = { customPresets: [{ id: 'custom-3', lang: 'CN', label: 'Mine', model: 'm/x', fallback: '' }], cnPreset: 'custom-3', translatorPreset: 'JP' };
  const added = savePreset(cfg, { id: null, lang: 'JP', label: ' Gemini test ', model: ' g/flash ', fallback: ' ' });
  assert.equal(added.toast, 'Added Gemini test. Pick it when you translate, or make it the default above.');
  assert.deepEqual(cfg.customPresets[1], { id: 'custom-4', lang: 'JP', label: 'Gemini test', model: 'g/flash', fallback: '' });
  // An edit with its language unchanged keeps it the CN default.
  assert.equal(savePreset(cfg, { id: 'custom-3', lang: 'CN', label: 'Mine', model: 'm/y', fallback: '' }).toast, 'Saved Mine.');
  assert.equal(cfg.cnPreset, 'custom-3');
  assert.equal(cfg.customPresets[0].model, 'm/y');
  // Moved to JP, it can no longer be the CN default.
  savePreset(cfg, { id: 'custom-3', lang: 'JP', label: 'Mine', model: 'm/y', fallback: '' });
  assert.equal(cfg.cnPreset, 'CN-DEEPSEEK');
  assert.equal(cfg.translatorPreset, 'JP');
  assert.equal(cfg.customPresets.length, 2);
});

test('deleting a preset moves the defaults and the queued jobs, not the others', () => {
  const cfg = { customPresets: [{ id: 'custom-1', lang: 'JP', label: 'Mine', model: 'm/x', fallback: '' }], translatorPreset: 'custom-1', cnPreset: 'CN-QWEN' };
  const jobs = [
    { type: 'translate', state: 'queued', preset: 'custom-1' },
    { type: 'translate', state: 'running', preset: 'custom-1' },
    { type: 'translate', state: 'done', preset: 'custom-1' },
    { type: 'translate', state: 'queued', preset: 'JP-QWEN' },
  ];
  assert.equal(deletePreset(cfg, jobs, 'custom-1'), 'Deleted Mine. JP books now use JP · DeepSeek V4.1 Flash.');
  assert.equal(cfg.translatorPreset, 'JP-DEEPSEEK');
  assert.deepEqual(jobs.map((j) => j.preset), ['JP-DEEPSEEK', 'custom-1', 'custom-1', 'JP-QWEN']);
  assert.deepEqual(cfg.customPresets, []);
  const c2 = { customPresets: [{ id: 'custom-2', lang: 'CN', label: 'Other', model: 'm/x' }], translatorPreset: 'JP', cnPreset: 'CN-QWEN' };
  assert.equal(deletePreset(c2, [], 'custom-2'), 'Deleted Other.');
  assert.equal(deletePreset(c2, [], 'custom-9'), '');
});

test('a preset row model cell', () => {
  assert.deepEqual(modelCell(presetOf({}, 'JP')), ['Offline, no model', '']);
  assert.deepEqual(modelCell(presetOf({}, 'CN-QWEN')), ['qwen/qwen3.8-flash', '↳ dolphin-mistral-24b-venice-edition']);
  assert.deepEqual(modelCell({ model: 'a/b', fallback: '' }), ['a/b', '']);
});
