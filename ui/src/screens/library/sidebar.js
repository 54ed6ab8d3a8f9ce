// The sidebar: its views with their counts, the jobs indicator, and the colour tags' entries
// with their names.

import { S } from '../../state.js';
import { $, $$, el } from '../../dom.js';
import { fmtNum, plural } from '../../format.js';
import { TAGS, TAG_COLOUR_NAME, sidebarCounts, tagOfView, tagName } from '../../rules/model.js';
import { failedCount } from '../../queue.js';
import { hooks } from './hooks.js';

export function renderSidebar() {
  const c = sidebarCounts(S);
  for (const b of $$('#sidebar [data-view]')) {
    const on = b.dataset.view === S.view;
    b.classList.toggle('active', on);
    if (on) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
    const count = b.querySelector('.count');
    if (!count || b.dataset.view === 'activity') continue;
    const t = tagOfView(b.dataset.view);
    const n = t ? c.tags[t] : c[b.dataset.view];
    count.textContent = n ? fmtNum(n) : '';
    // Read as "Inbox, 3 books", not the glyph and the number run together.
    const name = b.querySelector('.sb-name')?.textContent || '';
    b.setAttribute('aria-label', n ? `${name}, ${fmtNum(n)} ${plural(n, 'book')}` : name);
  }
  for (const [t] of TAGS) {
    const name = $(`#sidebar [data-view="tag-${t}"] .sb-name`);
    if (name && !name.querySelector('input')) name.textContent = tagName(S.cfg, t);
  }
  const ind = $('#jobs-ind');
  const running = S.jobs.some((j) => j.state === 'running');
  const failed = failedCount();
  ind.replaceChildren();
  ind.classList.toggle('failed', !running && failed > 0);
  if (running) ind.append(el('span', 'pulse'));
  else if (failed) ind.textContent = `${failed} failed`;
  const jobs = $('#sidebar [data-view="activity"]');
  jobs.setAttribute('aria-label', running ? 'Jobs, running' : failed ? `Jobs, ${failed} failed` : 'Jobs');
}

/** The sidebar's tag entries, built once. */
export function buildTagEntries() {
  const group = $('#sb-tags');
  for (const [t] of TAGS) {
    const b = el('button', 'sb-item');
    b.dataset.view = 'tag-' + t;
    const dot = el('span', 'sb-dot tag-' + t);
    dot.setAttribute('aria-hidden', 'true');
    b.append(dot, el('span', 'sb-name', tagName(S.cfg, t)), el('span', 'count'));
    group.append(b);
  }
}

export function renameTag(colour) {
  const name = $(`#sidebar [data-view="tag-${colour}"] .sb-name`);
  if (!name || name.querySelector('input')) return;
  const f = el('input', 'tag-rename');
  f.type = 'text';
  f.value = tagName(S.cfg, colour);
  f.placeholder = TAG_COLOUR_NAME.get(colour);
  name.replaceChildren(f);
  f.focus();
  f.select();
  let done = false;
  const finish = (save) => {
    if (done) return;
    done = true;
    if (save) {
      const v = f.value.trim();
      const names = { ...(S.cfg.tagNames || {}) };
      if (v && v !== TAG_COLOUR_NAME.get(colour)) names[colour] = v;
      else delete names[colour];
      S.cfg.tagNames = names;
      hooks.saveSoon();
    }
    name.textContent = tagName(S.cfg, colour);
    hooks.render();
  };
  f.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') finish(true);
    else if (e.key === 'Escape') finish(false);
  });
  f.addEventListener('click', (e) => e.stopPropagation());
  f.addEventListener('mousedown', (e) => e.stopPropagation());
  f.addEventListener('blur', () => finish(true));
}
