// The sidebar: its views with their counts, the jobs indicator, and the colour tags' entries
// with their names.

import { S } from '../../state.js';
import { $, $$, el } from '../../dom.js';
import { fmtNum } from '../../format.js';
import { TAGS, TAG_COLOUR_NAME, sidebarCounts, tagOfView, tagName } from '../../rules/model.js';
import { failedCount } from '../jobs/jobs.js';
import { hooks } from './hooks.js';
import { render } from './library.js';

export function renderSidebar() {
  const c = sidebarCounts(S);
  for (const b of $$('#sidebar [data-view]')) {
    b.classList.toggle('active', b.dataset.view === S.view);
    const count = b.querySelector('.count');
    if (!count || b.dataset.view === 'activity') continue;
    const t = tagOfView(b.dataset.view);
    const n = t ? c.tags[t] : c[b.dataset.view];
    count.textContent = n ? fmtNum(n) : '';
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
}

/** The sidebar's tag entries, built once. */
export function buildTagEntries() {
  const group = $('#sb-tags');
  for (const [t] of TAGS) {
    const b = el('button', 'sb-item');
    b.dataset.view = 'tag-' + t;
    b.append(el('span', 'sb-dot tag-' + t), el('span', 'sb-name', tagName(S.cfg, t)), el('span', 'count'));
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
    render();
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
