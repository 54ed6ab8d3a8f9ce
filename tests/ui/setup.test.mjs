// The set-up steps display follows the set-up run's output lines.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stepAfter, appendLog } from '../../ui/src/rules/setup.js';

test('the step reached by an output line', () => {
  const cases = [
    // [step before, line, step after]
    [-1, '==> Downloading portable Python 3.10', 0],
    [-1, 'Python ready', 0],
    [0, 'cloning manga-image-translator at abc123', 1],
    [1, 'pip install: -r requirements-translator.lock.txt', 2],
    [1, 'pip install: torch (from the lock file)', 2],
    [1, 'pip install: torch', 1],
    [1, 'lock file pip install: torch', 1],
    [0, 'installing doujinshi-dl into venv-downloader', 3],
    [3, 'Python ready', 3],
    [2, 'Doujinshi-DL is case-sensitive', 2],
    [-1, 'unrelated line', -1],
  ];
  for (const [before, line, after] of cases) assert.equal(stepAfter(before, line), after, `${before} ${line}`);
});

test('the set-up log keeps its last 4000 lines', () => {
  const log = [];
  for (let i = 0; i < 4100; i++) appendLog(log, 'line ' + i);
  assert.equal(log.length, 4000);
  assert.equal(log[0], 'line 100');
  assert.equal(log[3999], 'line 4099');
});
