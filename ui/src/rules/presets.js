// The user's translation presets: naming a copy, numbering a new one, the checks before a save,
// and what saving or deleting one changes in the settings and the queue. No DOM here.

import { presets, presetOf, DEFAULT_PRESET } from './settings.js';

const same = (a, b) => String(a).toLocaleLowerCase() === String(b).toLocaleLowerCase();
const otherLang = (lang) => (lang === 'JP' ? 'CN' : 'JP');
const defaultKey = (lang) => (lang === 'CN' ? 'cnPreset' : 'translatorPreset');

/** "{name} copy", then "copy 2", "copy 3"… while a preset of the language has that name. */
export function copyName(cfg, lang, name) {
  const taken = (n) => presets(cfg).some((p) => p.lang === lang && same(p.name, n));
  let n = `${name} copy`;
  for (let i = 2; taken(n); i++) n = `${name} copy ${i}`;
  return n;
}

/** One more than the highest number among the user's ids, "custom-1" for the first. */
export function nextCustomId(customPresets) {
  let top = 0;
  for (const p of customPresets || []) {
    const m = /^custom-(\d+)$/.exec(String(p && p.id));
    if (m) top = Math.max(top, Number(m[1]));
  }
  return `custom-${top + 1}`;
}

/** A draft for the editor: a copy of a preset, a duplicate, or an empty JP one. */
export function draftOf(cfg, from, duplicate) {
  if (!from) return { id: null, lang: 'JP', label: '', model: '', fallback: '' };
  return duplicate
    ? { id: null, lang: from.lang, label: copyName(cfg, from.lang, from.name), model: from.model || '', fallback: from.fallback || '' }
    : { id: from.id, lang: from.lang, label: from.name, model: from.model || '', fallback: from.fallback || '' };
}

const trimmed = (d) => ({ ...d, label: String(d.label ?? '').trim(), model: String(d.model ?? '').trim(), fallback: String(d.fallback ?? '').trim() });

/** The first problem of a draft, in the order the user fixes them, or ''. */
export function checkPreset(cfg, draft) {
  const d = trimmed(draft);
  if (!d.label) return 'Give the preset a name.';
  if (!d.model) return 'Choose a model.';
  if (presets(cfg).some((p) => p.id !== d.id && p.lang === d.lang && same(p.name, d.label)))
    return `There's already a ${d.lang} preset called ${d.label}.`;
  return '';
}

/**
 * Saves a draft into the record: {error} when a check fails (nothing changes), else {toast}.
 * A preset moved to the other language stops being that language's default.
 */
export function savePreset(cfg, draft) {
  const error = checkPreset(cfg, draft);
  if (error) return { error };
  const d = trimmed(draft);
  const list = (cfg.customPresets || []).slice();
  const isNew = !d.id || !list.some((p) => p.id === d.id);
  const rec = { id: isNew ? nextCustomId(list) : d.id, lang: d.lang, label: d.label, model: d.model, fallback: d.fallback };
  const at = list.findIndex((p) => p.id === rec.id);
  if (at >= 0) list[at] = rec;
  else list.push(rec);
  cfg.customPresets = list;
  const other = otherLang(rec.lang);
  if (cfg[defaultKey(other)] === rec.id) cfg[defaultKey(other)] = DEFAULT_PRESET[other];
  return {
    id: rec.id,
    toast: isNew ? `Added ${rec.label}. Pick it when you translate, or make it the default above.` : `Saved ${rec.label}.`,
  };
}

/**
 * Deletes a user preset: the defaults and the queued jobs that named it take the built-in default
 * of its language; running and finished jobs keep theirs. Answers the toast.
 */
export function deletePreset(cfg, jobs, id) {
  const gone = (cfg.customPresets || []).find((p) => p.id === id);
  if (!gone) return '';
  cfg.customPresets = cfg.customPresets.filter((p) => p.id !== id);
  const fallback = DEFAULT_PRESET[gone.lang] || DEFAULT_PRESET.JP;
  let moved = false;
  for (const k of ['translatorPreset', 'cnPreset']) {
    if (cfg[k] === id) {
      cfg[k] = fallback;
      moved = true;
    }
  }
  for (const j of jobs || []) if (j.type === 'translate' && j.state === 'queued' && j.preset === id) j.preset = fallback;
  const tail = moved ? ` ${gone.lang} books now use ${presetOf(cfg, fallback).label}.` : '';
  return `Deleted ${gone.label}.${tail}`;
}

/** A preset list row's model cell: [model line, fallback line or '']. */
export function modelCell(p) {
  if (p.offline) return ['Offline, no model', ''];
  const fb = p.fallback ? '↳ ' + String(p.fallback).split('/').pop() : '';
  return [p.model || '', fb];
}
