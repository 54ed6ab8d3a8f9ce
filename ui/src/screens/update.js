// The status bar's update button: offered once an update is downloaded, it restarts into it
// (or, while the queue is busy, arranges the restart for when it finishes).

import { S } from '../state.js';
import { btn, el } from '../dom.js';
import { updateOffer } from '../rules/update.js';

// What the update button asks of the rest of the page, filled in by main.js; sealed, so a hook
// not declared here throws at start.
export const hooks = Object.seal({
  /** Restarts into the downloaded update now, or once the queue is idle. */
  restartToUpdate: () => {},
});

/** The button for the status bar's right part, or null while no update waits. */
export function updateButton() {
  const offer = updateOffer(S);
  if (!offer) return null;
  const b = btn('', 'update-btn', () => hooks.restartToUpdate());
  b.append(el('span', 'update-lead', offer.lead), el('span', 'update-action', offer.action));
  b.id = 'update-restart';
  if (offer.title) b.title = offer.title;
  b.disabled = offer.disabled;
  return b;
}
