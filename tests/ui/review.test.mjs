import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  newFlow, startScan, scanAnswered, scanFailed, nextOpen, resolve, keepGoing, finish, progressed, markGone, orgSections,
  reasonWarns, checkRename, renameInFindings, nameWords, sizeMB, turnPage, orgSummary, coverSummary, crop, cutLabel,
  cutOfSlider, patchPlan, TOAST, libraryCount, unreadableText,
} from '../../ui/src/rules/review.js';
import {
  withRows, newName, pending, groupDone, keepKeys, choose, skip, undoSkip, checkRow, itemSub, formNote, barText, changeMark,
  TIDY_TOAST, tidySummary, offersChoice,
} from '../../ui/src/rules/tidy.js';

const pair = (kind, a, b) => ({ kind, a, b, why: ['Same cover', 'Names 90% alike', 'Same page count'], fix: null });
const lang = (a) => ({ kind: 'lang', a, b: null, why: ['Tag says JP', 'Book says English'], fix: a.replace('[JP]', '[EN]').replace('.cbz', '') });

test('the flow: a scan leads to review at its first finding, none to the summary, a failure back to start', () => {
  const st = newFlow();
  startScan(st);
  assert.equal(st.step, 'scanning');
  assert.ok(progressed(st, { done: 7, total: 10 }));
  assert.ok(progressed(st, { done: 5, total: 10 }), 'events out of order: the last one received counts');
  assert.deepEqual([st.done, st.total], [5, 10]);
  // The count of books that couldn't be looked at only grows: an older event arriving late keeps it.
  progressed(st, { done: 10, total: 10, unreadable: 3 });
  progressed(st, { done: 8, total: 10, unreadable: 1 });
  assert.equal(st.unreadable, 3);
  scanAnswered(st, [lang('X [JP].cbz'), pair('dup', 'A.cbz', 'B.cbz')]);
  assert.deepEqual([st.step, st.sel], ['review', 0]);
  assert.equal(progressed(st, { done: 1, total: 1 }), false, 'progress after the answer changes nothing');
  startScan(st);
  assert.equal(st.unreadable, 0, 'a new scan counts afresh');
  scanAnswered(st, []);
  assert.equal(st.step, 'summary');
  const org = newFlow();
  scanFailed(org, 'disk on fire', true);
  assert.deepEqual([org.step, org.error], ['start', 'The scan stopped: disk on fire']);
  const cov = newFlow();
  scanFailed(cov, 'no thumbs', false);
  assert.equal(cov.error, 'The check stopped: no thumbs');
});

test('moving on goes by the scan order: next open after the current one, else wraps, else the summary', () => {
  const f = (done) => done.map((d) => ({ done: d }));
  const cases = [
    // found's done marks, from, expected
    [[0, 0, 0], 0, 1],
    [[0, 0, 0], 2, 0],
    [[0, 'keep', 0], 0, 2],
    [[0, 'keep', 'keep'], 1, 0],
    [['keep', 0, 'keep'], 2, 1],
    [['keep', 'keep', 'keep'], 1, -1],
    [[0], 0, 0],
  ];
  for (const [marks, from, want] of cases) assert.equal(nextOpen(f(marks), from), want, `${JSON.stringify(marks)} from ${from}`);

  const st = newFlow();
  scanAnswered(st, [{}, {}, {}]);
  st.sel = 1;
  resolve(st, 1, 'keep');
  assert.equal(st.sel, 2, 'resolving one in the middle goes to the next open one');
  resolve(st, 2, 'keep');
  assert.equal(st.sel, 0, 'then wraps to the first open one');
  resolve(st, 0, 'trash');
  assert.equal(st.step, 'summary', 'resolving the last open one goes to the summary');
  resolve(st, 0, 'keep');
  assert.equal(st.found[0].done, 'trash', 'a resolved finding is not reopened');
  keepGoing(st);
  assert.equal(st.step, 'summary', 'Keep going with nothing open stays');
  finish(st);
  assert.deepEqual([st.step, st.found.length], ['start', 0]);
});

test('the Organizer starts at its first language finding though the list shows that section last', () => {
  const found = [lang('L [JP].cbz'), pair('maybe', 'C 1.cbz', 'C 1 .cbz'), pair('dup', 'A.cbz', 'a.cbz')];
  const st = newFlow();
  scanAnswered(st, found);
  assert.equal(st.found[st.sel].kind, 'lang');
  assert.deepEqual(orgSections(found).map((s) => [s.kind, s.label, s.items]), [
    ['dup', 'Likely duplicates', [2]],
    ['maybe', 'Worth a look', [1]],
    ['lang', 'Language tags', [0]],
  ]);
  resolve(st, 0, 'keep');
  assert.equal(st.sel, 1, 'moving on follows the scan, not the list');
});

test('findings whose books left the library are marked gone, resolved ones stay as they were', () => {
  const found = [pair('dup', 'A.cbz', 'B.cbz'), pair('dup', 'C.cbz', 'D.cbz'), { ...pair('dup', 'B.cbz', 'E.cbz'), done: 'trash' }, { file: 'W.cbz' }, lang('L [JP].cbz')];
  const have = new Set(['A.cbz', 'C.cbz', 'D.cbz', 'L [JP].cbz']);
  assert.equal(markGone(found, (f) => have.has(f)), 2);
  assert.deepEqual(found.map((f) => f.done || ''), ['gone', '', 'trash', 'gone', '']);
});

test('reason pills warn on "different", "says" and "couldn" in any case', () => {
  const cases = [['Different cover', true], ['Tag says JP', true], ["Couldn't compare covers", true], ['Same cover', false], ['Names 86% alike', false], ['DIFFERENT page count', true]];
  for (const [why, want] of cases) assert.equal(reasonWarns(why), want, why);
});

test('the Organizer rename: its checks in order, then every finding naming the old file names the new one', () => {
  const books = [{ file: 'A.cbz' }, { file: 'Taken Name.cbz' }, { file: 'translated/Free.cbz', out: true }];
  const cases = [
    ['', 'Type a new name first.'],
    ['  A  ', 'Type a new name first.'],
    ['A: B', "Name can't contain / or :"],
    ['x/y', "Name can't contain / or :"],
    ['taken name', 'Another book already has this name.'],
  ];
  for (const [text, error] of cases) assert.deepEqual(checkRename(text, 'A.cbz', books), { error }, text);
  assert.deepEqual(checkRename('  New   Name ', 'A.cbz', books), { name: 'New Name.cbz' });
  assert.deepEqual(checkRename('Free', 'A.cbz', books), { name: 'Free.cbz' }, "a translation's name is not taken");
  assert.deepEqual(checkRename('a', 'A.cbz', books), { name: 'a.cbz' }, 'a change of case is a rename of its own book');
  const found = [pair('dup', 'A.cbz', 'B.cbz'), pair('maybe', 'C.cbz', 'A.cbz'), lang('A.cbz')];
  renameInFindings(found, 'A.cbz', 'New.cbz');
  assert.deepEqual(found.map((f) => [f.a, f.b]), [['New.cbz', 'B.cbz'], ['C.cbz', 'New.cbz'], ['New.cbz', null]]);
});

test('facts: the words the other name lacks, sizes in MB', () => {
  assert.deepEqual(nameWords('Artist - Title Vol 2 [JP].cbz', 'artist - title [jp].cbz').filter((w) => w.diff).map((w) => w.w), ['Vol', '2']);
  assert.equal(sizeMB(1572864), '1.5 MB');
  assert.equal(sizeMB(0), '0.0 MB');
});

test('linked paging clamps each side to its own pages', () => {
  const pages = { a: 20, b: 12 };
  const cases = [
    // page, side, index, linked, pair, want
    [{ a: 0, b: 0 }, 'a', 15, true, true, { a: 15, b: 11 }],
    [{ a: 0, b: 0 }, 'a', 15, false, true, { a: 15, b: 0 }],
    [{ a: 3, b: 3 }, 'b', 40, true, true, { a: 11, b: 11 }],
    [{ a: 3, b: 0 }, 'a', -2, true, true, { a: 0, b: 0 }],
    [{ a: 3, b: 0 }, 'a', 4, true, false, { a: 4, b: 0 }],
  ];
  for (const [page, side, i, linked, isPair, want] of cases) assert.deepEqual(turnPage(page, side, i, pages, linked, isPair), want);
});

test('the summaries count what was done', () => {
  assert.equal(orgSummary([]).title, 'Your library looks tidy');
  const f = [{ done: 'trash' }, { done: 'trash' }, { done: 'rename' }, { done: 'different' }, { done: 'keep' }, {}];
  assert.deepEqual(orgSummary(f), {
    title: 'Stopped for now',
    lines: ['2 moved to the Trash', '1 renamed', "1 marked as different (won't be shown again)", '1 left as they are'],
    open: true,
  });
  assert.deepEqual(orgSummary([{ done: 'gone' }]), { title: 'All tidy', lines: ['Nothing changed.'], open: false });
  assert.deepEqual(coverSummary([]), { title: 'Every cover looks right', lines: ['No book starts with a wide page.'] });
  assert.deepEqual(coverSummary([{ done: 'keep' }, {}]).lines, ['0 cut in two', "1 kept as they are (won't be shown again)", '1 left for now']);
  assert.equal(coverSummary([{ done: 'cut' }]).title, 'All covers checked');
  // Books the check couldn't look at are never passed over in silence.
  assert.deepEqual(coverSummary([], 2), {
    title: 'No wide covers found',
    lines: ['No book that could be looked at starts with a wide page.', "2 books couldn't be looked at."],
  });
  assert.deepEqual(coverSummary([{ done: 'cut' }], 1).lines, ['1 cut in two', "1 book couldn't be looked at."]);
  assert.equal(unreadableText(0), '');
});

test('toasts and counts', () => {
  assert.equal(TOAST.renamed('New'), 'Renamed to “New”');
  assert.equal(TOAST.trashed('A', true), 'Moved “A” to the Trash with its translation');
  assert.equal(TOAST.trashed('A', false), 'Moved “A” to the Trash');
  assert.equal(TOAST.cutFailed('nope'), "Couldn't cut the cover: nope");
  assert.equal(libraryCount([{ file: 'a' }, { file: 'translated/a', out: true }]), '1 book');
  assert.equal(libraryCount([{ file: 'a' }, { file: 'b' }]), '2 books');
});

test('the crop of each half: 30 % with page 1 on the left', () => {
  const size = { width: 1000, height: 700 };
  const left = crop(0.3, 'left', size, 'left', 'second');
  assert.equal(left.ratio, (0.3 * 1000) / 700);
  assert.equal(left.aspect, '300 / 700');
  assert.deepEqual([left.label, left.first, left.shift], ['Page 1', true, 0]);
  assert.ok(Math.abs(left.imgWidth - 333.333) < 0.001);
  const right = crop(0.3, 'right', size, 'left', 'last');
  assert.ok(Math.abs(right.ratio - 700 / 700) < 1e-9);
  assert.deepEqual([right.label, right.first], ['Last page', false]);
  assert.ok(Math.abs(right.shift - (0.3 / 0.7) * 100) < 1e-9);
  assert.equal(crop(0.5, 'left', size, 'right', 'second').label, 'Page 2');
  assert.equal(cutLabel(0.3), '30.0%');
  assert.equal(cutLabel(0.4567), '45.7%');
  const sliders = [['20', 0.2], ['80', 0.8], ['45.3', 0.453], ['10', 0.2], ['95', 0.8]];
  for (const [v, want] of sliders) assert.equal(cutOfSlider(v), want, v);
});

test('patchList: replaced when the count, an element or a key differs, else patched with only changed images', () => {
  const item = (key, imgs, tag = 'button') => ({ tag, key, imgs });
  const old = [item('0', ['a', 'b']), item('1', ['c'])];
  const cases = [
    [[item('0', ['a', 'b'])], { replace: true }],
    [[item('0', ['a', 'b']), item('2', ['c'])], { replace: true }],
    [[item('0', ['a', 'b'], 'div'), item('1', ['c'])], { replace: true }],
    [[item('0', ['a', 'b']), item('1', ['c'])], { replace: false, items: [{ i: 0, whole: false, imgs: [] }, { i: 1, whole: false, imgs: [] }] }],
    [[item('0', ['a', 'x']), item('1', ['c', 'd'])], { replace: false, items: [{ i: 0, whole: false, imgs: [1] }, { i: 1, whole: true }] }],
  ];
  for (const [next, want] of cases) assert.deepEqual(patchPlan(old, next), want, JSON.stringify(next));
});

// ---- Tidy Names ------------------------------------------------------------------------------

const work = (name, artist, extra = {}) => ({ file: name + '.cbz', name, artist, editions: ['JP'], suggested: '', key: name.toLowerCase(), ...extra });
const spelling = () =>
  withRows({
    id: 'spelling:circlea:Circle A|circle a',
    kind: 'spelling',
    title: 'Circle A',
    forms: [{ text: 'Circle A', works: 1, galleries: 2 }, { text: 'circle a', works: 1, galleries: 0 }],
    works: [work('Circle A - One [JP]', 'Circle A'), work('circle a - Two [JP]', 'circle a'), work('Other [JP]', '')],
  });
const spacing = () =>
  withRows({
    id: 'spacing',
    kind: 'spacing',
    title: 'Spacing and tags',
    forms: [],
    works: [
      work('A  -  One [jp]', 'A ', { suggested: 'A - One [JP]', key: 'spacing:a - one' }),
      work('B - Two [jp]', 'B', { suggested: 'B - Two [JP]', key: 'spacing:b - two' }),
      work('C - 3 [jp]', 'C', { suggested: 'C - 3 [JP]', key: 'spacing:c - 3' }),
    ],
  });

test("Tidy: a work's new name from the chosen spelling, or the fix's suggestion", () => {
  const g = spelling();
  assert.equal(g.pick, 'Circle A');
  assert.deepEqual(g.rows.map((r) => r.name), ['Circle A - One [JP]', 'Circle A - Two [JP]', 'Other [JP]']);
  assert.deepEqual(g.rows.map(pending), [false, true, false]);
  assert.equal(newName(g, g.rows[0].w, 'CIRCLE A'), 'CIRCLE A - One [JP]');
  const s = spacing();
  assert.deepEqual(s.rows.map((r) => r.name), ['A - One [JP]', 'B - Two [JP]', 'C - 3 [JP]']);
});

test("Tidy: choosing a spelling, Other: with an empty field changes nothing, Skip and Undo", () => {
  const g = spelling();
  assert.equal(choose(g, '   '), false);
  assert.equal(g.pick, 'Circle A');
  assert.ok(choose(g, '  Circle   A. '));
  assert.deepEqual(g.rows.map((r) => r.name), ['Circle A. - One [JP]', 'Circle A. - Two [JP]', 'Other [JP]']);
  skip(g.rows[0]);
  g.rows[1].state = 'done';
  assert.ok(choose(g, 'circle a'));
  assert.deepEqual(g.rows.map((r) => r.name), ['Circle A. - One [JP]', 'Circle A. - Two [JP]', 'Other [JP]'], 'done and skipped rows keep their names');
  undoSkip(g, g.rows[0]);
  assert.equal(g.rows[0].name, 'circle a - One [JP]');
  assert.equal(groupDone(g), false);
});

test("Tidy's keep keys: the group id with forms, the pending works' keys otherwise", () => {
  assert.deepEqual(keepKeys(spelling()), ['spelling:circlea:Circle A|circle a']);
  const s = spacing();
  skip(s.rows[1]);
  s.rows[2].state = 'done';
  assert.deepEqual(keepKeys(s), ['spacing:a - one']);
  s.rows[0].name = 'A  -  One [jp]';
  assert.deepEqual(keepKeys(s), [], 'a row whose name no longer changes is not pending');
  assert.ok(groupDone(s));
  const kept = spacing();
  kept.kept = true;
  assert.ok(groupDone(kept));
});

test('Tidy: row checks, texts and the highlighted change', () => {
  assert.deepEqual(checkRow({ name: ' A : B ' }), { error: "Name can't contain / or :" });
  assert.deepEqual(checkRow({ name: ' A   B ' }), { name: 'A B', suggested: 'A B.cbz' });
  assert.equal(itemSub(spelling()), '2 spellings · 3 works');
  assert.equal(itemSub({ forms: [], works: [{}] }), '1 work');
  assert.deepEqual(formNote({ works: 0, galleries: 1 }, 1), { suggested: false, text: 'No works yet · 1 gallery title' });
  assert.deepEqual(formNote({ works: 2, galleries: 0 }, 0), { suggested: true, text: '2 works' });
  assert.equal(barText(spacing()), '3 works to rename. Edit any name, or rename them one by one.');
  const k = spacing();
  k.kept = true;
  assert.equal(barText(k), "Kept as it is. It won't be shown again.");
  assert.deepEqual(changeMark('A  -  One [jp]', 'A - One [JP]'), ['A ', '␣-␣␣One␣[jp', ']']);
  assert.deepEqual(changeMark('circle a - Two', 'Circle A - Two'), ['', 'circle␣a', ' - Two']);
  assert.deepEqual(changeMark('Same', 'Same'), ['Same', '', '']);
  assert.equal(TIDY_TOAST.batch(2, 1), "Renamed 2. 1 couldn't be renamed; see the red notes.");
  assert.equal(TIDY_TOAST.batch(1, 0), 'Renamed 1 work, with their editions.');
});

test('Tidy: a work whose book left the library is gone, never counted as renamed', () => {
  const cases = [
    [[1, 0, 1], 'Renamed 1 work, with their editions. 1 is no longer in the library.'],
    [[0, 0, 1], 'Nothing renamed: this work is no longer in the library.'],
    [[0, 0, 3], 'Nothing renamed: these 3 works are no longer in the library.'],
    [[1, 1, 2], "Renamed 1. 1 couldn't be renamed; see the red notes. 2 are no longer in the library."],
  ];
  for (const [args, text] of cases) assert.equal(TIDY_TOAST.batch(...args), text, JSON.stringify(args));
  const g = spelling();
  g.rows[0].state = 'done';
  g.rows[1].state = 'gone';
  const lines = tidySummary([g]).lines;
  assert.equal(lines[0], '1 work renamed, with their editions');
});

test('Tidy: a group with nothing left to rename offers neither Keep nor Rename', () => {
  const g = spacing();
  assert.ok(offersChoice(g));
  for (const r of g.rows) r.state = 'done';
  assert.ok(!offersChoice(g), 'every row renamed');
  const s = spacing();
  s.rows.forEach((r, i) => (r.state = i ? 'skip' : 'gone'));
  assert.ok(!offersChoice(s), 'skipped and gone rows');
  assert.deepEqual(keepKeys(s), []);
  const k = spelling();
  k.kept = true;
  assert.ok(!offersChoice(k));
});

test('Tidy: the summary', () => {
  assert.equal(tidySummary([]).title, 'Your names look tidy');
  const a = spelling();
  a.rows[1].state = 'done';
  const b = spacing();
  b.kept = true;
  const c = spacing();
  assert.deepEqual(tidySummary([a, b, c]), {
    title: 'Stopped for now',
    lines: ['1 work renamed, with their editions', "1 group kept as they are (won't be shown again)", '1 group left for later'],
    open: true,
  });
});

test('a book rewritten under its name (a cover cut) gets a new thumbnail address; the server still reads "thumb"', async () => {
  const { thumbUrl, fileVersion } = await import('../../ui/src/rules/paths.js');
  const path = '/w/library/A [JP].cbz';
  const before = thumbUrl(path, fileVersion({ size: 1000, added: 1700000000 }));
  const cases = [
    [{ size: 1200, added: 1700000000 }, true],
    [{ size: 1000, added: 1700000050 }, true],
    [{ size: 1000, added: 1700000000.9 }, false],
  ];
  for (const [b, changes] of cases) assert.equal(thumbUrl(path, fileVersion(b)) !== before, changes, JSON.stringify(b));
  assert.equal(before, 'cbz://v1000-1700000000/%2Fw%2Flibrary%2FA%20%5BJP%5D.cbz?thumb');
  assert.equal(thumbUrl(path), 'cbz://localhost/%2Fw%2Flibrary%2FA%20%5BJP%5D.cbz?thumb');
  assert.equal(fileVersion({}), '0-0');
});

test('the review tools are the views the preview panel steps aside for', async () => {
  const { reviewView } = await import('../../ui/src/rules/review.js');
  for (const [view, want] of [['organizer', true], ['covers', true], ['tidy', true], ['all', false], ['graph', false], ['activity', false]])
    assert.equal(reviewView(view), want, view);
});

// The cover address made from a workspace, a name and its folder is the one made from the whole
// path, whatever the workspace's path holds, and follows a workspace that changed since the
// last address (the folder's code is kept from one call to the next).
test('a cover address from a workspace and a name is the address of the whole path, after any change of workspace', async () => {
  const { thumbUrl, thumbUrlIn, bookPath } = await import('../../ui/src/rules/paths.js');
  const spaces = [null, undefined, '/w', '/w/', '/w//', '/Mes livres/été', '/a%20b?c#d&e', '/😀 books', '', null, '/w\u2068'];
  const names = ['A [JP].cbz', '[1][Ärtist][T] [EN (AI)].cbz', '100% #1?.cbz', '😀.cbz', ''];
  for (const again of [false, true]) {
    for (const ws of spaces) {
      for (const name of names) {
        for (const translated of [false, true]) {
          for (const version of ['', '1000-1700000000']) {
            const want = thumbUrl(bookPath(ws, name, translated), version);
            assert.equal(thumbUrlIn(ws, name, translated, version), want, JSON.stringify({ ws, name, translated, version, again }));
          }
        }
      }
    }
    spaces.reverse();
  }
});
