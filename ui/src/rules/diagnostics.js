// The diagnostic report the user copies for whoever helps them: the native part, the update
// line and this session's recent jobs, with every stored key taken out. No DOM here.

export const REPORT_JOBS = 8;
export const REPORT_LOG_LINES = 60;
export const SECRET_KEYS = ['openaiApiKey', 'customApiKey', 'downloaderToken'];
// Settings that hold addresses, whose user-info is a secret too.
const ADDRESS_KEYS = ['aiEndpoint', 'proxy'];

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

const AUTHORITY_END = /[/?#"'<>\\`\s\x00-\x1f\x7f]/;

// Calls fn(begin, end) for the user-info of each address in the text: what lies between "://"
// and the last "@" of the authority. A plain walk: outside lines can be long.
function eachUserInfo(text, fn) {
  for (let pos = text.indexOf('://'); pos >= 0; pos = text.indexOf('://', pos)) {
    const start = pos + 3;
    let end = start;
    while (end < text.length && !AUTHORITY_END.test(text[end])) end++;
    const at = text.slice(start, end).lastIndexOf('@');
    if (at > 0) fn(start, start + at);
    pos = end > start ? end : start;
  }
}

/** Every address loses its user-info: "https://user:key@host/" becomes "https://[redacted]@host/". */
export function redactUserInfo(text) {
  let out = '';
  let copied = 0;
  eachUserInfo(text, (begin, end) => {
    out += text.slice(copied, begin) + '[redacted]';
    copied = end;
  });
  return out + text.slice(copied);
}

/**
 * What addresses carry as user-info, whole and its password (also percent-decoded), so that a
 * line quoting them alone loses them too; pieces under 4 characters are left to the addresses.
 */
export function userInfoSecrets(text) {
  const out = [];
  eachUserInfo(text, (begin, end) => {
    const info = text.slice(begin, end);
    if (info.length >= 4) out.push(info);
    const colon = info.indexOf(':');
    if (colon < 0) return;
    const password = info.slice(colon + 1);
    let decoded = password;
    try {
      decoded = decodeURIComponent(password);
    } catch {}
    for (const p of new Set([password, decoded])) if (p.length >= 4) out.push(p);
  });
  return out;
}

/**
 * Every occurrence of each stored key, and of a password written into an address, becomes
 * "[redacted]"; then every address loses its user-info. The longest forms are tried first, so a
 * key that holds another one inside it is never left half shown.
 */
export function redact(text, cfg) {
  text = String(text);
  const forms = [];
  for (const k of SECRET_KEYS) {
    const secret = cfg && typeof cfg[k] === 'string' ? cfg[k] : '';
    if (secret) forms.push(...keyForms(secret));
  }
  const addresses = [text, ...ADDRESS_KEYS.map((k) => (cfg && typeof cfg[k] === 'string' ? cfg[k] : ''))].join('\n');
  for (const secret of userInfoSecrets(addresses)) forms.push(...keyForms(secret));
  if (!forms.length) return redactUserInfo(text);
  forms.sort((a, b) => b.length - a.length);
  // One pass, so a short key is never found again inside a "[redacted]" already written.
  const any = new RegExp(forms.map((f) => f.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('|'), 'g');
  return redactUserInfo(text.replace(any, '[redacted]'));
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
