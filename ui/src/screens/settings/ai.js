// The AI tab: the OpenRouter key, and under Advanced a custom OpenAI-compatible endpoint with
// its own key and Test connection. Also the model fields every tab uses, with their suggestions
// and the warning about OpenRouter-style ids on a custom endpoint.

import { S } from '../../state.js';
import { invoke } from '../../bridge.js';
import { el } from '../../dom.js';
import { plural } from '../../format.js';
import { aiCustom, normEndpoint, modelSuggestions, looksLikeOpenRouterIds, OPENROUTER_BASE } from '../../rules/settings.js';
import { section, field, secret, advanced, store, named, btn, code, rich, link, textInput, redraw } from './controls.js';
import { cache, forgetConnection, forgetPreview } from './cache.js';

const TAB = 'ai';
export const AI_KEY_PREFIX = 'sk-or-';
export const AI_KEYS_PAGE = 'openrouter.ai/keys';

const endpointModels = () => (cache.conn && cache.conn.state === 'ok' ? cache.conn.models : []);

/** The suggestion list the model fields of the pane point at. */
export function modelList() {
  const list = el('datalist');
  list.id = 'set-models';
  for (const m of modelSuggestions(S.cfg, endpointModels())) {
    const o = el('option');
    o.value = m;
    list.append(o);
  }
  return list;
}

/** The warning under model fields while a custom endpoint is set and a model looks like OpenRouter's. */
export function idWarning(models) {
  if (!looksLikeOpenRouterIds(S.cfg, models)) return null;
  return el('div', 'set-hint warn', `These look like OpenRouter model IDs. Use the names ${S.cfg.aiEndpoint} knows.`);
}

/** A model field of a key; a change redraws, to refresh the warning. */
export const modelInput = (key, tab, opts = {}) => textInput(key, tab, { mono: true, list: 'set-models', after: () => redraw(), ...opts });

async function testConnection() {
  cache.conn = { state: 'loading' };
  redraw();
  try {
    const models = await invoke('ai_models', { config: S.cfg });
    cache.conn = { state: 'ok', models: Array.isArray(models) ? models.map(String) : [] };
  } catch (e) {
    cache.conn = { state: 'err', error: String(e) };
  }
  redraw();
}

function connLine() {
  if (!cache.conn) return null;
  if (cache.conn.state === 'loading') return el('span', 'set-sub', 'Connecting…');
  if (cache.conn.state === 'ok') {
    const n = cache.conn.models.length;
    return el('span', 'set-sub good', `✓ Connected · ${n} ${plural(n, 'model')}`);
  }
  return el('bdi', 'set-sub bad', cache.conn.error);
}

export function drawAi(pane) {
  const custom = aiCustom(S.cfg);
  const or = section('OpenRouter');
  const key = secret('openaiApiKey', S.cfg.openaiApiKey, AI_KEY_PREFIX + '…', (t) => store('openaiApiKey', t.trim()));
  const hint = custom
    ? el('span', 'warn', 'Not used while a custom endpoint is set (Advanced below).')
    : `Used for renaming and every AI translation preset. Create one on the Keys page of OpenRouter's website (${AI_KEYS_PAGE}).`;
  const f = field('API key', key.row, hint);
  if (custom) f.querySelector('.set-hint').classList.add('warn');
  or.append(f);

  pane.append(or, advanced((adv) => {
    const ep = textInput('aiEndpoint', TAB, {
      placeholder: OPENROUTER_BASE,
      mono: true,
      stored: normEndpoint,
      after: () => {
        forgetConnection();
        forgetPreview();
        redraw();
      },
    });
    adv.append(field('Endpoint', ep, rich(el('span'), 'Leave empty for OpenRouter. Or any OpenAI-compatible API, e.g. Ollama at ',
      code('http://localhost:11434/v1'), ' or LM Studio at ', code('http://localhost:1234/v1'))));
    if (!custom) return;
    const ck = secret('customApiKey', S.cfg.customApiKey, 'Optional', (t) => store('customApiKey', t.trim()));
    adv.append(field('API key', ck.row, 'Local servers usually don\'t need one.'));
    const test = named(btn('Test connection', 'btn', testConnection), 'ai-test');
    test.disabled = !!(cache.conn && cache.conn.state === 'loading');
    adv.append(field('', [test, connLine()], "Also fetches the endpoint's model list, so model fields can suggest them.", 'no-label'));
    const call = el('div', 'callout');
    rich(call, 'Everything AI uses this endpoint: renaming and the AI translation presets. Set each model to a name this endpoint knows, in ',
      link('Rename', 'rename'), '. The built-in presets use OpenRouter models, so make your own in ', link('Translator → Advanced', 'translator', true), '.');
    adv.append(call);
  }));
}
