// Settings values and translation presets. The page holds the whole settings record and saves
// it whole; these helpers read it with defaults, change it, and list the presets. No DOM here.

export const DEFAULT_PLUGIN_PACKAGE = 'doujinshi-dl-gallery';
export const OPENROUTER_BASE = 'https://openrouter.ai/api/v1';
export const DOLPHIN = 'cognitivecomputations/dolphin-mistral-24b-venice-edition';

export const DEFAULTS = {
  translator: {
    translatorPreset: 'JP-DEEPSEEK',
    cnPreset: 'CN-DEEPSEEK',
    parallelBooks: 0,
    batchSize: 8,
    contextSize: 2,
    attempts: 1,
    maxTokens: 65536,
    reasoningEffort: 'default',
    fontSizeOffset: -3,
    fontSizeMinimum: 16,
    pageFormat: 'png',
    jpgQuality: 90,
    overwriteTranslations: false,
    quality: 'balanced',
    uppercase: false,
    textOutline: true,
    glossary: '',
    verboseLogs: false,
  },
  downloader: {
    downloaderPlugins: [DEFAULT_PLUGIN_PACKAGE],
    downloadThreads: 3,
    downloadDelay: 3,
    downloadRetry: 3,
    skipIncomplete: true,
    autoCbz: true,
    downloadTimeout: 30,
    proxy: '',
    nameFormat: '[%i][%a][%t]',
  },
  ai: { aiEndpoint: '', customApiKey: '' },
  rename: {
    renameMode: 'single',
    renameModel: 'deepseek/deepseek-v4.1-flash',
    renameModels: ['deepseek/deepseek-v4.1-flash', 'qwen/qwen3.8-flash', 'openai/gpt-4.1-mini'],
    renameJudge: 'openai/gpt-4.1',
    renameRules: '',
  },
  general: { keepAwake: true, notifyWhenDone: true, autoUpdate: true },
};

const copy = (v) => (Array.isArray(v) ? v.slice() : v);

/** The value of a key in the record, or its tab's default when the record holds none. */
export function val(cfg, key, tab) {
  const v = cfg ? cfg[key] : undefined;
  if (v !== null && v !== undefined) return v;
  const d = DEFAULTS[tab];
  return d && key in d ? copy(d[key]) : undefined;
}

/** Stores a value and schedules the save. */
export function setVal(cfg, key, value, saveSoon) {
  cfg[key] = value;
  if (saveSoon) saveSoon();
}

/** Puts back the defaults of one tab; keys of no tab stay as they are. */
export function restoreDefaults(cfg, tab) {
  for (const [k, v] of Object.entries(DEFAULTS[tab] || {})) cfg[k] = copy(v);
}

/**
 * A saver that sends the whole record once changes pause for `delay` ms.
 * save(record) answers a promise; onSaved() and onError(text) report the outcome, and
 * saveSoon.now() saves at once and answers whether the save went through.
 */
export function makeSaver({ getConfig, save, onSaved = () => {}, onError = () => {}, delay = 350 }) {
  let timer = null;
  const flush = async () => {
    timer = null;
    try {
      await save(getConfig());
      onSaved();
      return true;
    } catch (e) {
      onError(typeof e === 'string' ? e : String((e && e.message) || e));
      return false;
    }
  };
  const saveSoon = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(flush, delay);
  };
  saveSoon.now = () => {
    if (timer) clearTimeout(timer);
    return flush();
  };
  saveSoon.pending = () => timer !== null;
  return saveSoon;
}

// AI endpoint as the page sees it.
export const aiCustom = (cfg) => String((cfg && cfg.aiEndpoint) || '').trim() !== '';
export const aiKey = (cfg) => (aiCustom(cfg) ? cfg.customApiKey || '' : (cfg && cfg.openaiApiKey) || '');
export const aiKeyMissing = (cfg) => !aiCustom(cfg) && !(cfg && cfg.openaiApiKey);

export const OPENROUTER_MODELS = [
  'openai/gpt-4.1',
  'openai/gpt-4.1-mini',
  'deepseek/deepseek-v4.1-flash',
  'qwen/qwen3.8-flash',
  'anthropic/claude-sonnet-5',
];

export const BUILT_IN_PRESETS = [
  { id: 'JP', lang: 'JP', name: 'Sugoi', model: null, fallback: null, offline: true, secsPerPage: 19 },
  { id: 'JP-DEEPSEEK', lang: 'JP', name: 'DeepSeek V4.1 Flash', model: 'deepseek/deepseek-v4.1-flash', fallback: DOLPHIN, offline: false, secsPerPage: 55 },
  { id: 'JP-QWEN', lang: 'JP', name: 'Qwen 3.8 Flash', model: 'qwen/qwen3.8-flash', fallback: DOLPHIN, offline: false, secsPerPage: 70 },
  { id: 'CN-DEEPSEEK', lang: 'CN', name: 'DeepSeek V4.1 Flash', model: 'deepseek/deepseek-v4.1-flash', fallback: DOLPHIN, offline: false, secsPerPage: 55 },
  { id: 'CN-QWEN', lang: 'CN', name: 'Qwen 3.8 Flash', model: 'qwen/qwen3.8-flash', fallback: DOLPHIN, offline: false, secsPerPage: 70 },
];

export const DEFAULT_PRESET = { JP: 'JP-DEEPSEEK', CN: 'CN-DEEPSEEK' };

const withLabel = (p) => ({ ...p, label: `${p.lang} · ${p.name}${p.offline ? ' (offline)' : ''}` });

/** Built-in presets, then the user's, each with its display label. */
export function presets(cfg) {
  const own = ((cfg && cfg.customPresets) || []).map((c) =>
    withLabel({
      id: c.id,
      lang: c.lang,
      name: c.label,
      model: c.model,
      fallback: c.fallback || '',
      offline: false,
      secsPerPage: 60,
      custom: true,
    }),
  );
  return BUILT_IN_PRESETS.map(withLabel).concat(own);
}

/** The preset of an id; an unknown id gives the JP default. */
export function presetOf(cfg, id) {
  const all = presets(cfg);
  return all.find((p) => p.id === id) || all.find((p) => p.id === DEFAULT_PRESET.JP);
}

export const presetShort = (cfg, id) => presetOf(cfg, id).name;

/** The drop-down choices of one language: [{value, label, selected}]. */
export function presetOptions(cfg, lang, current) {
  return presets(cfg)
    .filter((p) => p.lang === lang)
    .map((p) => ({ value: p.id, label: p.label, selected: p.id === current }));
}

// ---- what a field stores --------------------------------------------------------------------

/**
 * The endpoint as the native rule reads it: trimmed, every trailing slash gone, and the default
 * service's own address stored empty so the record keeps following the default.
 */
export function normEndpoint(text) {
  const v = String(text ?? '').trim().replace(/\/+$/, '');
  return v === OPENROUTER_BASE ? '' : v;
}

/** A text field's stored value: the trimmed text, or the tab's default when it is emptied. */
export function storedText(text, key, tab) {
  const v = String(text ?? '').trim();
  if (v) return v;
  const d = DEFAULTS[tab] && DEFAULTS[tab][key];
  return typeof d === 'string' ? d : '';
}

/** Naming rules are stored only when they differ from the default, so unedited rules follow it. */
export function storedRules(text, defaultRules) {
  const v = String(text ?? '').trim();
  return v === String(defaultRules ?? '').trim() ? '' : v;
}

/** The plug-in list of the text area: split at any white space, empty pieces dropped. */
export const splitPackages = (text) => String(text ?? '').split(/\s+/).filter(Boolean);

const VENDOR_MODEL = /^[A-Za-z0-9_.-]+\/[A-Za-z0-9_.:-]+$/;

/** True when a custom endpoint is set and any of the models looks like an OpenRouter id. */
export const looksLikeOpenRouterIds = (cfg, models) =>
  aiCustom(cfg) && models.some((m) => VENDOR_MODEL.test(String(m ?? '').trim()));

/** The model suggestions: OpenRouter's while no endpoint is set, else the endpoint's own list. */
export const modelSuggestions = (cfg, endpointModels) => (aiCustom(cfg) ? endpointModels || [] : OPENROUTER_MODELS);

// ---- the books-at-once hint -----------------------------------------------------------------

export const GB_PER_BOOK = 7;

/** One book per about 7 GB of memory, 1 to 4. */
export const autoParallel = (memoryGb) => Math.max(1, Math.min(4, Math.floor(memoryGb / GB_PER_BOOK)));

/** [the hint, the warning or ''] under "Books at once". */
export function booksAtOnceText(parallelBooks, memoryGb, auto = autoParallel(memoryGb), machine = 'Mac') {
  const hint = `Each book uses up to about ${GB_PER_BOOK} GB of memory while it runs. This ${machine} has ${memoryGb} GB, so Auto runs ${auto}.`;
  const books = parallelBooks || auto;
  const need = books * GB_PER_BOOK;
  const warn = need > memoryGb ? `${books} books need about ${need} GB. Expect heavy slowdown from swapping.` : '';
  return [hint, warn];
}

/** A stepper's value held between its limits. */
export const clampStep = (v, delta, min, max) => Math.max(min, Math.min(max, (Number(v) || 0) + delta));
