// The three review tools behind one entry: the library's main area hands them their views.

import { renderOrganizer } from './organizer.js';
import { renderCovers } from './covers.js';
import { renderTidy } from './tidy.js';

export { hooks } from './flow.js';
export { org } from './organizer.js';
export { cov } from './covers.js';
export { tidy } from './tidy.js';

const SCREENS = { organizer: renderOrganizer, covers: renderCovers, tidy: renderTidy };

/** Draws a review tool's view; answers false for any other view. */
export function renderReview(view) {
  const draw = SCREENS[view];
  if (!draw) return false;
  draw();
  return true;
}
