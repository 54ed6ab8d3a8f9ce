// The diagnostic report the user copies for whoever helps them: the native part, the update
// line and this session's recent jobs, with every stored key taken out. No DOM here.

export const REPORT_JOBS = 8;
export const REPORT_LOG_LINES = 60;
export const SECRET_KEYS = ['openaiApiKey', 'customApiKey', 'downloaderToken'];

const lineText = (l) => (l && typeof l === 'object' ? String(l.t ?? '') : String(l ?? ''));

/** "Updates: automatic · last check none · 1.6.0 downloaded · restart after queue". */
export function updateLine(cfg, st) {
  let s = `Updates: ${cfg && cfg.autoUpdate === false ? 'manual' : 'automatic'} · last check ${st.updateState || 'not yet'}`;
  if (st.update) s += ` · ${st.update.version} downloaded`;
  if (st.restartWhenIdle) s += ' · restart after queue';
  return s;
}

/** A job's head line in the report. */
export function jobHead(j) {
  const what = j.file || (j.ids || []).join(',');
  let s = `-- ${j.type} · ${j.state}${j.stopped ? ' (stopped)' : ''} · ${what} · ${j.type === 'download' ? '' : j.preset || ''}`;
  if (j.page) s += ` · page ${j.page}/${j.pages}`;
  const issues = Object.entries(j.issues || {}).filter(([, i]) => i && i.count);
  if (issues.length) s += ' · issues: ' + issues.map(([code, i]) => `${code}×${i.count}`).join(', ');
  if (Array.isArray(j.untranslated) && j.untranslated.length) s += ' · untranslated: ' + j.untranslated.join(', ');
  return s;
}

/** The forms a key can take in a log or an error text: as typed, trimmed, JSON-escaped, URL-encoded. */
function keyForms(secret) {
  const forms = new Set();
  for (const v of [secret, secret.trim()]) {
    if (!v) continue;
    forms.add(v);
    forms.add(JSON.stringify(v).slice(1, -1));
    forms.add(encodeURIComponent(v));
  }
  return [...forms];
}

/**
 * Every occurrence of each stored key becomes "[redacted]". The longest forms are tried first, so a
 * key that holds another one inside it is never left half shown.
 */
export function redact(text, cfg) {
  const forms = [];
  for (const k of SECRET_KEYS) {
    const secret = cfg && typeof cfg[k] === 'string' ? cfg[k] : '';
    if (secret) forms.push(...keyForms(secret));
  }
  if (!forms.length) return String(text);
  forms.sort((a, b) => b.length - a.length);
  // One pass, so a short key is never found again inside a "[redacted]" already written.
  const any = new RegExp(forms.map((f) => f.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('|'), 'g');
  return String(text).replace(any, '[redacted]');
}

/**
 * The whole report as text. `native` is the native report's text, or {error} when it failed;
 * `date` is the local date as the page writes it.
 */
export function reportText({ date, native, cfg, st, jobs }) {
  const parts = [`Kobarin diagnostic report · ${date}`];
  parts.push(typeof native === 'string' ? native.replace(/\n$/, '') : `(backend report failed: ${native && native.error})`);
  parts.push(updateLine(cfg, st));
  const all = jobs || [];
  const shown = all.slice(-REPORT_JOBS);
  parts.push('', `== Jobs this session (${all.length}, last ${shown.length}) ==`);
  for (const j of shown) {
    parts.push('', jobHead(j));
    for (const l of (j.log || []).slice(-REPORT_LOG_LINES)) parts.push(lineText(l));
  }
  return redact(parts.join('\n') + '\n', cfg);
}

/** The toast after copying: the size in KB, rounded. */
export const copiedToast = (text) => `Diagnostic report copied (${Math.round(String(text).length / 1024)} KB). Paste it into a message.`;
