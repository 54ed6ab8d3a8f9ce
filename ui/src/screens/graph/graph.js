// Book Graph: the whole library on one canvas, every work a cover linked to its best related
// works. Names are drawn as canvas text (never markup); the hover card takes them as textContent.
// This module builds the view and draws it; the graph's state is in state.js, its building in
// build.js, drawing in draw.js, covers in covers.js, the camera in camera.js, the pointer and
// keys in pointer.js.

import { el } from '../../dom.js';
import { key } from '../../platform.js';
import { G, changed } from './state.js';
import { graphRedraw, forgetPalette } from './draw.js';
import { buildGraph, signature } from './build.js';
import { bindGraph } from './pointer.js';

export { graphKey } from './pointer.js';
export { graphFocus, graphZoom, graphFit, graphPan } from './camera.js';
export { graphFacts, graphNodeOf } from './facts.js';

function buildView() {
  const root = el('div', 'graph-view');
  root.innerHTML = `<div class="main-head graph-head">
      <div class="mh-title">Book Graph</div><div class="mh-sub" id="graph-stats">Building graph…</div>
      <div class="mh-tools">
        <button class="tb-btn" id="graph-rebuild" title="Rebuild the graph" aria-label="Rebuild the graph">↻</button>
        <input id="graph-find" class="fld search" type="search" placeholder="Find a book" aria-label="Find a book" spellcheck="false" autocomplete="off">
      </div></div>
    <div class="graph-area" id="graph-area">
      <canvas id="graph-canvas" tabindex="0" aria-label="Book Graph"></canvas>
      <div class="graph-tip" id="graph-tip" hidden><img alt=""><bdi class="graph-tip-name"></bdi></div>
      <div class="graph-zoom">
        <button type="button" id="graph-in" title="Zoom in (${key('+')})" aria-label="Zoom in">+</button>
        <button type="button" id="graph-out" title="Zoom out (${key('−')})" aria-label="Zoom out">−</button>
        <button type="button" id="graph-fit" title="Show everything (${key('0')})" aria-label="Show everything">⤢</button>
      </div>
      <div class="graph-busy" id="graph-busy" hidden><div class="graph-bar"><div id="graph-bar-fill"></div></div><div id="graph-busy-text"></div></div>
    </div>`;
  G.root = root;
  G.canvas = root.querySelector('#graph-canvas');
  bindGraph(root);
  new ResizeObserver(graphRedraw).observe(root.querySelector('#graph-area'));
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    forgetPalette();
    changed();
    graphRedraw();
  });
}

/** Draws the view: built once and kept; built again only when the library's books changed. */
export function renderGraph(main) {
  if (!G.root) buildView();
  if (main.firstElementChild !== G.root || main.children.length !== 1) main.replaceChildren(G.root);
  const sig = signature();
  if (sig !== G.sig) buildGraph(sig);
  else graphRedraw();
}
