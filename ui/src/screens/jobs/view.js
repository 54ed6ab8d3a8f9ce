// The Jobs view: the head with Pause/Resume queue, the paused banner, the four sections and the
// job cards. A full draw builds it; a progress redraw (updateJobs) redraws only the cards whose
// texts changed, and unfolded logs in sight take in their new lines. Outside text (names, engine
// lines, errors) reaches the page through textContent only.

import { S } from '../../state.js';
import { $, el, btn, toast, setText } from '../../dom.js';
import { jobSections, jobCard, queueButton } from '../../rules/jobview.js';
import { indexOf } from '../../rules/model.js';
import { logsDue, LOG_SIGHT_MARGIN } from '../../rules/layout.js';
import { hooks } from './hooks.js';
import { queue } from '../../queue.js';
import { drawLog } from './log.js';

// jid -> {el, sigs, bar, facts, log (see log.js)}
let cards = new Map();
let layoutSig = '';
// The view's scroll position survives its full redraws.
let lastScroll = 0;

const bookOf = (file) => indexOf(S.books).byKey.get(file) || null;
const ctx = () => ({ cfg: S.cfg, now: Date.now(), bookOf });

function bar(value) {
  const b = el('div', 'jc-bar');
  b.append(el('div', 'jc-fill'));
  setBar(b, value);
  return b;
}

// A bar drawn again in place: its fill element stays, so it glides to the new value.
function setBar(b, value) {
  b.classList.toggle('none', value === null);
  b.classList.toggle('busy', value === 'busy');
  const t = typeof value === 'number' ? `scaleX(${value.toFixed(3)})` : '';
  if (b.firstChild.style.transform !== t) b.firstChild.style.transform = t;
}

function factsBox(facts) {
  const box = el('div', 'jc-facts');
  facts.forEach((f, i) => {
    if (i) box.append(el('span', 'sep', ' · '));
    box.append(el('bdi', 'fact' + (f.cls ? ' ' + f.cls : ''), f.text));
  });
  return box;
}

// Logs that grew since they were drawn, and when each was last drawn (by job id).
const pendingLogs = new Set();
const drawnAt = new Map();
let logFrame = 0;

/** New lines of a job whose log is unfolded: drawn at a coming frame (see logsDue). */
export function logGrew(j) {
  const c = cards.get(j.jid);
  if (!c || !c.log) return;
  pendingLogs.add(j.jid);
  if (!logFrame && c.log.inSight) logFrame = requestAnimationFrame(flushLogs);
}

// Every box drawn in a frame takes its new height before any is scrolled, so that the frame
// lays the page out once. A box out of sight waits, however long, until it comes into sight.
function flushLogs(now) {
  logFrame = 0;
  const waiting = new Map();
  for (const id of pendingLogs) {
    const log = cards.get(id)?.log;
    if (!log) pendingLogs.delete(id);
    else if (log.inSight) waiting.set(id, drawnAt.get(id) || 0);
  }
  const due = logsDue(waiting, now);
  drawLogs(due, now);
  if (waiting.size > due.length) logFrame = requestAnimationFrame(flushLogs);
}

function drawLogs(ids, now) {
  const logs = [];
  for (const id of ids) {
    pendingLogs.delete(id);
    drawnAt.set(id, now);
    logs.push(cards.get(id).log);
  }
  for (const l of logs) l.sync();
  for (const l of logs) l.settle();
}

// Eight busy unfolded logs can't all be on screen, yet each one drawn was painted and
// composited anew five times a second. A box out of the view's sight (and a margin around it)
// takes no new lines at all; coming into sight it is drawn whole, in one step. The observer
// keeps what is in sight without reading the layout; a scroll of the view also looks at the
// boxes still waiting itself, so that one scrolled into sight is drawn in that same frame
// rather than the frame after the observer's report.
let sight = null;
const boxJob = new WeakMap();

function watchSight(scroller) {
  if (sight) sight.disconnect();
  sight = new IntersectionObserver(onSight, { root: scroller, rootMargin: `${LOG_SIGHT_MARGIN}px 0px` });
  scroller.addEventListener('scroll', () => catchUp(scroller), { passive: true });
}

function watchLog(jid, log) {
  log.inSight = true;
  boxJob.set(log.el, jid);
  if (sight) sight.observe(log.el);
}

function onSight(entries) {
  const came = [];
  for (const e of entries) {
    const jid = boxJob.get(e.target);
    const log = cards.get(jid)?.log;
    if (!log || log.el !== e.target) continue;
    log.inSight = e.isIntersecting;
    if (log.inSight && pendingLogs.has(jid)) came.push(jid);
  }
  if (came.length) drawLogs(came, performance.now());
}

function catchUp(scroller) {
  let view = null;
  const came = [];
  for (const id of pendingLogs) {
    const log = cards.get(id)?.log;
    if (!log || log.inSight) continue;
    view = view || scroller.getBoundingClientRect();
    const r = log.el.getBoundingClientRect();
    if (r.bottom > view.top - LOG_SIGHT_MARGIN && r.top < view.bottom + LOG_SIGHT_MARGIN) {
      log.inSight = true;
      came.push(id);
    }
  }
  if (came.length) drawLogs(came, performance.now());
}

function onJobAct(j, act) {
  if (act === 'retry') {
    hooks.setView('ready');
    S.selected.clear();
    S.selected.add(j.file);
    S.anchor = j.file;
    hooks.render();
    toast('Pick a preset in the bar over the list, then Retry.');
  } else if (act === 'preview' || act === 'open') {
    const src = bookOf(j.file);
    if (!src) return toast('That book is no longer in the library.');
    let show = src;
    if (act === 'open' && src.translated) show = bookOf('translated/' + src.translated) || src;
    S.selected.clear();
    S.selected.add(src.file);
    S.previewOpen = true;
    S.cfg.previewOpen = true;
    hooks.saveSoon();
    if (hooks.previewBook) hooks.previewBook(show);
    else toast('The preview comes with a later version.');
  } else if (act === 'log') {
    if (S.openLogs.has(j.jid)) S.openLogs.delete(j.jid);
    else S.openLogs.add(j.jid);
    redrawCard(j);
  } else queue.jobAction(j.jid, act);
}

function issuesBox(j, m) {
  const box = el('div', 'jc-issues');
  if (m.issues.kept) {
    const k = el('div', 'issue fatal');
    k.append(el('div', 'issue-title', `Not translated (${m.issues.kept.length})`));
    const chips = el('div', 'issue-chips');
    for (const c of m.issues.kept) {
      const chip = btn(c.label, 'page-chip', () => {
        const src = bookOf(j.file);
        if (!src) return;
        const show = (src.translated && bookOf('translated/' + src.translated)) || src;
        hooks.setView('all');
        S.selected.clear();
        S.selected.add(src.file);
        hooks.render();
        if (hooks.previewPage) hooks.previewPage(show, c.stem);
        else if (hooks.previewBook) hooks.previewBook(show);
      });
      chip.title = 'Show this page';
      chips.append(chip);
    }
    k.append(chips, el('div', 'issue-text', 'Original page kept. Click a page to look at it.'));
    box.append(k);
  }
  for (const i of m.issues.list) {
    const row = el('div', 'issue' + (i.fatal ? ' fatal' : ''));
    const head = el('div', 'issue-title');
    head.append(el('bdi', null, i.title));
    if (i.count > 1) head.append(el('span', 'issue-count', ` ×${i.count}`));
    row.append(head);
    if (i.where) row.append(el('div', 'issue-where', i.where));
    if (i.text) row.append(el('bdi', 'issue-text', i.text));
    box.append(row);
  }
  return box;
}

// What a card shows, in the parts a progress step may change alone (its bar, its facts) and the
// rest, whose change draws the card again.
const partSigs = (m, j) => ({
  bar: JSON.stringify(m.bar),
  facts: JSON.stringify(m.facts),
  rest: JSON.stringify([m.kind, m.name, m.buttons, m.hasLog, m.issues, S.openLogs.has(j.jid)]),
});

function buildCard(j, keepLog) {
  const m = jobCard(j, ctx());
  const card = el('div', `job-card ${j.state} ${j.type}`);
  card.dataset.jid = String(j.jid);
  const top = el('div', 'jc-top');
  top.append(el('span', 'jc-kind', m.kind));
  const name = el('bdi', 'jc-name', m.name);
  name.title = m.name;
  top.append(name);
  const btns = el('div', 'jc-btns');
  for (const b of m.buttons) {
    const x = btn(b.label, 'btn small' + (b.cls ? ' ' + b.cls : '') + (b.label === '✕' ? ' icon' : ''), () => onJobAct(j, b.act));
    if (b.tip) x.title = b.tip;
    if (b.aria) x.setAttribute('aria-label', b.aria);
    btns.append(x);
  }
  top.append(btns);
  card.append(top);
  const barEl = bar(m.bar);
  const facts = factsBox(m.facts);
  card.append(barEl, facts);
  let log = null;
  if (m.hasLog || m.issues) {
    const foot = el('div', 'jc-foot');
    if (m.hasLog) {
      const open = S.openLogs.has(j.jid);
      const sw = btn(open ? 'Hide log' : 'Show log', 'link small', () => onJobAct(j, 'log'));
      sw.setAttribute('aria-expanded', String(open));
      foot.append(sw);
    }
    card.append(foot);
  }
  if (m.issues) card.append(issuesBox(j, m));
  if (m.hasLog && S.openLogs.has(j.jid)) {
    log = keepLog || drawLog(j);
    if (!keepLog) {
      card.append(log.el);
      watchLog(j.jid, log);
    }
  }
  return { el: card, sigs: partSigs(m, j), bar: barEl, facts, log };
}

// A card drawn again keeps its unfolded log's box in the page: only the parts above it are
// replaced, so the log's scroll offset and a selection in its lines survive the redraw.
function redrawCard(j) {
  const old = cards.get(j.jid);
  const keep = old && old.log && S.openLogs.has(j.jid) ? old.log : null;
  const c = buildCard(j, keep);
  if (old && keep) {
    old.el.className = c.el.className;
    for (const n of Array.from(old.el.childNodes)) if (n !== keep.el) n.remove();
    keep.el.before(...c.el.childNodes);
    c.el = old.el;
  } else if (old) {
    if (old.log && sight) sight.unobserve(old.log.el);
    old.el.replaceWith(c.el);
  }
  cards.set(j.jid, c);
  if (c.log) c.log.settle();
}

function headTools() {
  const b = queueButton(S);
  const tools = el('div', 'mh-tools');
  if (b === 'pause') {
    const x = btn('Pause queue', 'btn small', () => queue.pauseQueue());
    x.title = 'Stop the running books; they go back to the front of the queue';
    tools.append(x);
  } else if (b === 'resume') tools.append(btn('Resume queue', 'btn small primary', () => queue.resumeQueue()));
  return tools;
}

const sectionsSig = () => JSON.stringify([queueButton(S), jobSections(S.jobs).map((s) => [s.key, s.jobs.map((j) => j.jid)])]);

/** The whole view, drawn into the main area. */
export function renderJobs(main) {
  cards = new Map();
  const head = el('div', 'main-head float');
  head.append(el('div', 'mh-title', 'Jobs'), el('div', 'mh-sub', 'Downloads and translations in this session.'), headTools());
  const scroller = el('div', 'scroller jobs-scroller');
  scroller.id = 'jobs-scroller';
  watchSight(scroller);
  scroller.append(el('div', 'head-spacer'));
  if (queueButton(S) === 'resume')
    scroller.append(el('div', 'banner info', 'The translation queue is paused. Resume it to carry on where each book stopped.'));
  const sections = jobSections(S.jobs);
  if (!S.jobs.length) {
    const empty = el('div', 'empty');
    empty.append(el('div', 'empty-title', 'No jobs yet'), el('div', 'empty-hint', 'Downloads and translations you start show up here.'));
    scroller.append(empty);
  }
  for (const s of sections) {
    const sec = el('section', 'job-sec');
    sec.dataset.sec = s.key;
    const h = el('div', 'job-sec-head');
    h.append(el('h2', null, s.title));
    if (s.key === 'done') h.append(btn('Clear', 'link small', clearDone));
    sec.append(h);
    for (const j of s.jobs) {
      const c = buildCard(j);
      cards.set(j.jid, c);
      sec.append(c.el);
    }
    scroller.append(sec);
  }
  main.append(head, scroller);
  layoutSig = sectionsSig();
  scroller.scrollTop = lastScroll;
  scroller.addEventListener('scroll', () => (lastScroll = scroller.scrollTop));
  for (const c of cards.values()) if (c.log) c.log.settle();
}

function clearDone() {
  S.jobs = S.jobs.filter((j) => j.state !== 'done');
  hooks.render();
}

/** A progress redraw: only cards whose texts changed; a changed layout draws the view again. */
export function updateJobs() {
  const main = $('#main');
  if (S.view !== 'activity' || !main) return;
  if (sectionsSig() !== layoutSig) {
    main.replaceChildren();
    renderJobs(main);
    return;
  }
  const c0 = ctx();
  for (const j of S.jobs) {
    const c = cards.get(j.jid);
    if (!c) continue;
    const m = jobCard(j, c0);
    const sigs = partSigs(m, j);
    if (sigs.rest !== c.sigs.rest) {
      redrawCard(j);
      continue;
    }
    if (sigs.bar !== c.sigs.bar) setBar(c.bar, m.bar);
    if (sigs.facts !== c.sigs.facts) patchFacts(c, m.facts);
    c.sigs = sigs;
  }
}

// Facts of the same shape keep their elements and take the new texts; any other change of
// shape draws the line again.
function patchFacts(c, facts) {
  const shown = c.facts.querySelectorAll('.fact');
  const same = shown.length === facts.length && facts.every((f, i) => shown[i].className === 'fact' + (f.cls ? ' ' + f.cls : ''));
  if (!same) {
    const box = factsBox(facts);
    c.facts.replaceWith(box);
    c.facts = box;
    return;
  }
  facts.forEach((f, i) => setText(shown[i], f.text));
}
