// The interface's import rules, checked on the import graph esbuild writes as its metafile:
// no import circle; a screen imports only its own folder, screens/common, the rules and the
// ground floor (screens meet through main.js and their hooks); the ground floor and
// screens/common import no screen; the rules import only the rules and the DOM-free format.js,
// so node:test can import them.
//
//   node imports.mjs ESBUILD UI_SRC_DIR   bundles UI_SRC_DIR/main.js and prints every fault

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

// The ground-floor modules the rules may use: they touch neither the DOM nor the bridge.
const DOM_FREE = new Set(['format.js']);

/** Where a module (a path relative to ui/src) lives: main, ground, rules, common or screen:NAME. */
export function roomOf(path) {
  const parts = path.split('/');
  if (parts.length === 1) return path === 'main.js' ? 'main' : 'ground';
  if (parts[0] === 'rules') return 'rules';
  if (parts[0] === 'screens') {
    if (parts[1] === 'common') return 'common';
    return 'screen:' + parts[1].replace(/\.js$/, '');
  }
  return 'other:' + parts[0];
}

function allowed(from, to, toPath) {
  const a = roomOf(from);
  const b = roomOf(to);
  if (a === 'main') return true;
  if (b === 'main') return false;
  if (a === 'rules') return b === 'rules' || (b === 'ground' && DOM_FREE.has(toPath));
  if (b === 'rules' || b === 'ground') return true;
  if (a === 'ground') return false;
  if (b === 'common') return a === 'common' || a.startsWith('screen:');
  return a === b && a.startsWith('screen:');
}

// The strongly connected components of more than one module, and modules importing themselves.
function circles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const on = new Set();
  const found = [];
  let n = 0;
  const visit = (v) => {
    index.set(v, n);
    low.set(v, n);
    n++;
    stack.push(v);
    on.add(v);
    for (const w of graph.get(v) || []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (on.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) !== index.get(v)) return;
    const part = [];
    let w;
    do {
      w = stack.pop();
      on.delete(w);
      part.push(w);
    } while (w !== v);
    if (part.length > 1 || (graph.get(v) || []).includes(v)) found.push(part.sort());
  };
  for (const v of [...graph.keys()].sort()) if (!index.has(v)) visit(v);
  return found;
}

/** The faults of an import graph (Map of module -> modules it imports, paths relative to ui/src). */
export function importFaults(graph) {
  const faults = [];
  for (const c of circles(graph)) faults.push(`import circle: ${c.join(' ↔ ')}`);
  for (const [from, tos] of [...graph].sort()) {
    for (const to of tos) if (!allowed(from, to, to)) faults.push(`${from} imports ${to} (${roomOf(from)} may not import ${roomOf(to)})`);
  }
  return faults;
}

/** The import graph of an esbuild metafile's inputs, relative to the directory it was made in. */
export function graphOf(meta) {
  const graph = new Map();
  for (const [path, input] of Object.entries(meta.inputs)) graph.set(path, input.imports.map((i) => i.path));
  return graph;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [esbuild, dir] = process.argv.slice(2);
  const tmp = mkdtempSync(join(tmpdir(), 'kobarin-imports-'));
  try {
    const metaPath = join(tmp, 'meta.json');
    execFileSync(esbuild, ['main.js', '--bundle', '--format=iife', '--log-level=warning', `--metafile=${metaPath}`, `--outfile=${join(tmp, 'main.js')}`], { cwd: dir, stdio: 'inherit' });
    const graph = graphOf(JSON.parse(readFileSync(metaPath, 'utf8')));
    const faults = importFaults(graph);
    for (const f of faults) console.log(f);
    console.log(`${graph.size} modules, ${faults.length} faults`);
    process.exitCode = faults.length ? 1 : 0;
  } finally {
    rmSync(tmp, { recursive: true, force: true });
  }
}
