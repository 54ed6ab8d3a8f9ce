// The import rules of the interface (imports.mjs), on small import graphs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importFaults } from './imports.mjs';

const graph = (edges) => {
  const g = new Map();
  for (const [from, ...tos] of edges) g.set(from, tos);
  for (const tos of [...g.values()]) for (const t of tos) if (!g.has(t)) g.set(t, []);
  return g;
};

test('import faults: circles and imports between rooms', () => {
  const cases = [
    ['a clean house', [['main.js', 'screens/jobs/view.js', 'queue.js'], ['screens/jobs/view.js', 'queue.js', 'screens/common/vlist.js', 'rules/jobs.js'], ['queue.js', 'rules/jobs.js'], ['rules/jobs.js', 'format.js']], []],
    ['two modules of one screen in a circle', [['screens/jobs/a.js', 'screens/jobs/b.js'], ['screens/jobs/b.js', 'screens/jobs/a.js']],
      ['import circle: screens/jobs/a.js ↔ screens/jobs/b.js']],
    ['a longer circle through the ground floor', [['state.js', 'queue.js'], ['queue.js', 'dom.js'], ['dom.js', 'state.js']],
      ['import circle: dom.js ↔ queue.js ↔ state.js']],
    ['a module importing itself', [['rules/a.js', 'rules/a.js']], ['import circle: rules/a.js']],
    ['a screen folder importing another screen', [['screens/library/view.js', 'screens/jobs/jobs.js']],
      ['screens/library/view.js imports screens/jobs/jobs.js (screen:library may not import screen:jobs)']],
    ['a one-file screen importing a screen folder', [['screens/rename.js', 'screens/library/library.js']],
      ['screens/rename.js imports screens/library/library.js (screen:rename may not import screen:library)']],
    ['the ground floor importing a screen', [['queue.js', 'screens/jobs/view.js']],
      ['queue.js imports screens/jobs/view.js (ground may not import screen:jobs)']],
    ['screens/common importing a screen', [['screens/common/vlist.js', 'screens/library/rows.js']],
      ['screens/common/vlist.js imports screens/library/rows.js (common may not import screen:library)']],
    ['a rule importing the DOM helpers', [['rules/model.js', 'dom.js']], ['rules/model.js imports dom.js (rules may not import ground)']],
    ['a rule importing a screen', [['rules/model.js', 'screens/library/rows.js']],
      ['rules/model.js imports screens/library/rows.js (rules may not import screen:library)']],
    ['anything importing main.js', [['screens/update.js', 'main.js']], ['screens/update.js imports main.js (screen:update may not import main)']],
  ];
  for (const [name, edges, want] of cases) assert.deepEqual(importFaults(graph(edges)), want, name);
});
