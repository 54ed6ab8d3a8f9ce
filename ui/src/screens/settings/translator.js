// The Translator tab: default presets, books at once, speed, lettering, output, and under
// Advanced detection, the switches, the glossary, the logs and the preset lists.

import { S } from '../../state.js';
import { bridge } from '../../bridge.js';
import { el, toast } from '../../dom.js';
import { MACHINE } from '../../platform.js';
import { val, presetOptions, booksAtOnceText, autoParallel } from '../../rules/settings.js';
import { section, field, seg, stepper, toggle, advanced, store, named, btn, pathRow, redraw } from './controls.js';
import { sheetHooks } from './hooks.js';
import { presetLists } from './presets.js';

const TAB = 'translator';

function presetPicker(key, lang) {
  const s = named(el('select', 'picker'), `pick-${key}`);
  for (const o of presetOptions(S.cfg, lang, val(S.cfg, key, TAB))) {
    const opt = el('option', null, o.label);
    opt.value = o.value;
    opt.selected = o.selected;
    s.append(opt);
  }
  s.addEventListener('change', () => {
    store(key, s.value);
    sheetHooks.render();
  });
  const wrap = el('label', 'set-pick');
  wrap.append(el('span', 'set-sub', lang === 'JP' ? 'JP books' : 'CN books'), s);
  return wrap;
}

const auto = () => autoParallel(S.memoryGb);

async function chooseGlossary() {
  let path = null;
  try {
    path = await bridge().dialog.open({ directory: false, multiple: false, title: 'Choose a glossary', filters: [{ name: 'Text', extensions: ['txt', 'tsv', 'csv'] }] });
  } catch (e) {
    toast(String(e));
    return;
  }
  if (typeof path !== 'string' || !path) return;
  store('glossary', path);
  redraw();
}

export function drawTranslator(pane) {
  const def = section('Default presets');
  def.append(field('', [presetPicker('translatorPreset', 'JP'), presetPicker('cnPreset', 'CN')], 'You can pick a different preset each time you translate.', 'no-label'));

  const q = section('Queue');
  const n = auto();
  const [hint, warn] = booksAtOnceText(Number(val(S.cfg, 'parallelBooks', TAB)) || 0, S.memoryGb, n, MACHINE);
  q.append(field('Books at once', seg('parallelBooks', TAB, [[0, `Auto (${n})`], [1, '1'], [2, '2'], [4, '4'], [6, '6'], [8, '8']], () => sheetHooks.runNextTranslate()),
    [hint, warn ? ' ' : null, warn ? el('b', null, warn) : null]));

  const sp = section('Speed and reliability', 'OpenRouter presets');
  const b = Number(val(S.cfg, 'batchSize', TAB));
  sp.append(
    field('Pages at once', seg('batchSize', TAB, [1, 2, 4, 6, 8, 10, 12, 16].map((x) => [x, String(x)])),
      b > 1 ? `Sends ${b} pages to the model at the same time, about ${b}× faster. Progress moves ${b} pages at a time.` : 'One page at a time. Slowest, but progress updates every page.'),
    field('Earlier pages as context', seg('contextSize', TAB, [[0, 'Off'], [1, '1'], [2, '2'], [3, '3']]),
      'Shows the model the previous pages so names and tone stay consistent. Costs a little more per page.'),
    field('Reasoning', seg('reasoningEffort', TAB, [['default', 'Model default'], ['off', 'Off'], ['low', 'Low'], ['medium', 'Medium'], ['high', 'High']]),
      'How much the model thinks before answering. More can be more accurate, but is slower and costs more. Off skips it on models that allow that.'),
    field('Max reply length', seg('maxTokens', TAB, [[4096, '4K'], [16384, '16K'], [32768, '32K'], [65536, '64K'], [131072, '128K']]),
      "Room for the model's reasoning plus the translation. You only pay for what's used. If a model rejects requests, lower it to its limit."),
    field('Retries per page', stepper('attempts', TAB, { min: 0, max: 5, label: 'retries' }),
      "A page that still fails keeps its original image, so the book is always complete. You'll see a warning."),
  );

  const let_ = section('Lettering');
  let_.append(
    field('Text size', stepper('fontSizeOffset', TAB, { min: -8, max: 6, fmt: (x) => (x > 0 ? `+${x}` : x === 0 ? 'Auto' : String(x)), label: 'text size' }),
      'Relative to the size that fits each bubble.'),
    field('Smallest text', stepper('fontSizeMinimum', TAB, { min: 8, max: 28, fmt: (x) => `${x} px`, label: 'smallest text' }),
      'Text never shrinks below this, even in tight bubbles.'),
  );

  const out = section('Output');
  const jpg = val(S.cfg, 'pageFormat', TAB) === 'jpg';
  out.append(field('Page format', seg('pageFormat', TAB, [['png', 'PNG'], ['jpg', 'JPEG']]),
    jpg ? 'About 3–5× smaller files. Quality below.' : 'Lossless and largest. Best if you edit pages later.'));
  if (jpg) out.append(field('JPEG quality', stepper('jpgQuality', TAB, { min: 60, max: 100, step: 5, fmt: (x) => `${x}%`, label: 'JPEG quality' })));
  out.append(toggle('overwriteTranslations', TAB, "Overwrite a book's existing translation", 'Off: books that already have a translation are skipped. “Translate again” always overwrites.'));

  pane.append(def, q, sp, let_, out, advanced((adv) => {
    adv.append(
      field('Detection quality', seg('quality', TAB, [['fast', 'Fast'], ['balanced', 'Balanced'], ['best', 'Best']]),
        'How closely text is found and bubbles are cleaned. Best is slower and uses more memory.'),
      toggle('uppercase', TAB, 'ALL CAPS lettering'),
      toggle('textOutline', TAB, 'White outline around text'),
    );
    const g = val(S.cfg, 'glossary', TAB);
    const buttons = [named(btn('Choose…', 'btn', chooseGlossary), 'gl-choose')];
    if (g) buttons.push(named(btn('Clear', 'btn', () => {
      store('glossary', '');
      redraw();
    }), 'gl-clear'));
    adv.append(
      field('Glossary', pathRow(g, 'No glossary', buttons), 'A text file of fixed translations for names and terms. OpenRouter presets only.'),
      toggle('verboseLogs', TAB, 'Detailed translator logs'),
    );
    presetLists(adv);
  }));
}
