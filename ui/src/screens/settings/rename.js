// The Rename tab: the suggest mode and its models, a five-book preview of the suggestions, and
// under Advanced the naming rules and the fixed part of the prompt.

import { S } from '../../state.js';
import { invoke } from '../../bridge.js';
import { el, toast } from '../../dom.js';
import { val, aiCustom, aiKeyMissing, storedRules } from '../../rules/settings.js';
import { section, field, seg, advanced, store, named, btn, code, rich, link, redraw } from './controls.js';
import { modelInput, modelList, idWarning } from './ai.js';
import { cache, forgetPreview, settingsOpen } from './cache.js';

const TAB = 'rename';
export const RENAME_SAMPLE = 5;

// [default rules, fixed reply part], fetched once.
let renameParts = null;
let partsAsked = false;

function askParts() {
  if (partsAsked) return;
  partsAsked = true;
  invoke('rename_prompt_parts').then(
    (p) => {
      renameParts = Array.isArray(p) ? [String(p[0] ?? ''), String(p[1] ?? '')] : ['', ''];
      if (settingsOpen()) redraw();
    },
    () => {
      renameParts = ['', ''];
      if (settingsOpen()) redraw();
    },
  );
}

const endpointSentence = () => [
  aiCustom(S.cfg) ? 'Uses your endpoint, set in ' : 'Uses OpenRouter, set in ', link('AI', 'ai'), '.',
];

async function runPreview() {
  if (aiKeyMissing(S.cfg)) {
    cache.renamePreview = { state: 'err', error: 'Add your OpenRouter key in AI first.' };
    redraw();
    return;
  }
  cache.renamePreview = { state: 'loading', rows: [] };
  redraw();
  try {
    const rows = await invoke('rename_preview', { workspace: S.cfg.workspacePath, count: RENAME_SAMPLE, config: S.cfg });
    cache.renamePreview = { state: 'done', rows: Array.isArray(rows) ? rows : [] };
  } catch (e) {
    cache.renamePreview = { state: 'err', error: String(e) };
  }
  if (settingsOpen()) redraw();
}

function previewHint(judge) {
  if (!cache.renamePreview) return 'Suggests names for 5 books from your library, from their original gallery names, using the settings above. Nothing is renamed.';
  if (cache.renamePreview.state === 'loading') return judge ? 'Asking 3 models and the judge…' : `Asking ${val(S.cfg, 'renameModel', TAB)}…`;
  if (cache.renamePreview.state === 'err') return el('bdi', 'bad', cache.renamePreview.error);
  const rows = cache.renamePreview.rows;
  const same = rows.filter((r) => r.name === r.current).length;
  return `${same} of ${rows.length} match what the books are called now. Nothing was renamed.`;
}

/** The preview's table: the original name, and the suggestion with its notes. */
export function renamePreviewTable(judge) {
  const t = el('table', 'rn-table');
  const cols = el('colgroup');
  const c1 = el('col');
  c1.style.width = '45%';
  cols.append(c1, el('col'));
  const head = el('tr');
  head.append(el('th', null, 'Original name'), el('th', null, 'Suggestion'));
  t.append(cols, head);
  const rows = cache.renamePreview.state === 'loading' ? Array.from({ length: RENAME_SAMPLE }, () => null) : cache.renamePreview.rows;
  for (const r of rows) {
    const tr = el('tr');
    const from = el('td', 'rn-from');
    const sug = el('td', 'rn-sug');
    if (!r) {
      from.append(el('span', 'shimmer'));
      sug.append(el('span', 'shimmer'));
    } else {
      from.append(el('bdi', null, r.from || ''));
      sug.append(el('div', 'rn-name', null));
      sug.firstChild.append(r.name ? el('bdi', null, r.name) : el('span', 'set-sub', 'No suggestion'));
      if (judge) {
        const note = el('div', 'rn-note');
        if (r.check) {
          note.append('Models disagreed; the judge picked this.');
          const alts = (r.alts || []).filter(Boolean);
          if (alts.length) {
            note.append(' Also suggested: ');
            alts.forEach((a, i) => {
              if (i) note.append(', ');
              note.append(el('s', null, a));
            });
          }
        } else note.append('All three models agreed.');
        sug.append(note);
      }
      const now = el('div', 'rn-now');
      if (r.name === r.current) now.textContent = '✓ Same as its current name';
      else rich(now, 'Now called “', el('bdi', null, r.current), '”');
      sug.append(now);
    }
    tr.append(from, sug);
    t.append(tr);
  }
  return t;
}

export function drawRename(pane) {
  askParts();
  const judge = val(S.cfg, 'renameMode', TAB) === 'judge';
  const custom = aiCustom(S.cfg);
  const m = section('Model');
  m.append(modelList());
  m.append(field('Suggest mode', seg('renameMode', TAB, [['single', 'Simple'], ['judge', 'Advanced']], () => forgetPreview()),
    judge ? 'Three models suggest a name each. When they disagree, the judge picks one and the rename sheet marks the book for a look. Costs more; still cents for a big batch.'
      : 'One model, one request per batch. Fast and cheapest.'));
  if (!judge) {
    const model = val(S.cfg, 'renameModel', TAB);
    m.append(field('Model', [modelInput('renameModel', TAB), idWarning([model])],
      [custom ? 'A model name your endpoint knows. ' : 'Any OpenRouter model ID. ', ...endpointSentence()]));
  } else {
    const list = val(S.cfg, 'renameModels', TAB);
    const defaults = val({}, 'renameModels', TAB);
    const inputs = [0, 1, 2].map((i) => {
      const f = named(el('input', 'fld mono'), `tx-renameModels-${i}`);
      f.type = 'text';
      f.spellcheck = false;
      f.setAttribute('list', 'set-models');
      f.setAttribute('aria-label', `Model ${i + 1}`);
      f.value = list[i] || '';
      f.addEventListener('change', () => {
        const next = val(S.cfg, 'renameModels', TAB).slice();
        while (next.length < 3) next.push(defaults[next.length]);
        next[i] = f.value.trim() || defaults[i];
        store('renameModels', next);
        redraw();
      });
      const row = el('div', 'set-model-row');
      row.append(el('span', 'set-sub', `Model ${i + 1}`), f);
      return row;
    });
    m.append(field('Suggestions', [...inputs, idWarning(list)], 'Cheap, fast models work well here.'));
    const judgeModel = val(S.cfg, 'renameJudge', TAB);
    m.append(field('Judge', [modelInput('renameJudge', TAB), idWarning([judgeModel])],
      ['Only asked when the three disagree. Pick a stronger model. ', ...endpointSentence()]));
  }

  const pv = section('Preview rename suggestions');
  const go = named(btn(cache.renamePreview ? 'Try 5 other books' : 'Show suggestions', 'btn', runPreview), 'rn-preview');
  go.disabled = !!(cache.renamePreview && cache.renamePreview.state === 'loading');
  pv.append(field('', [go], previewHint(judge), 'no-label'));
  if (cache.renamePreview && cache.renamePreview.state !== 'err') pv.append(renamePreviewTable(judge));

  pane.append(m, pv, advanced((adv) => {
    const def = renameParts ? renameParts[0] : '';
    const edited = !!String(S.cfg.renameRules || '').trim();
    const area = named(el('textarea', 'fld mono set-area'), 'rules');
    area.rows = 14;
    area.spellcheck = false;
    area.value = edited ? S.cfg.renameRules : def;
    area.addEventListener('change', () => {
      store('renameRules', storedRules(area.value, def));
      redraw();
    });
    const useDef = named(btn('Use the default rules', 'btn', () => {
      store('renameRules', '');
      redraw();
      toast('Using the default naming rules.');
    }), 'rules-default');
    useDef.disabled = !edited;
    const f = field('Naming rules', [area, useDef], rich(el('span'), "Tells the model how to name books. It can use the book's file name and these fields from ComicInfo.xml: ",
      code('title'), ', ', code('groups'), ', ', code('writer'), ', ', code('languageISO'), ' and ', code('translated'), '.'));
    if (edited) f.querySelector('.set-label').append(el('span', 'set-tag', 'Edited'));
    adv.append(f);
    const fixed = el('pre', 'log selectable set-fixed', renameParts ? renameParts[1] : '');
    adv.append(field('Always added', fixed, "The app adds this after your rules so it can read the reply. It can't be changed."));
  }));
}
