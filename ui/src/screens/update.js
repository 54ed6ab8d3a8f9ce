// The status bar's update button: offered once an update is downloaded, it restarts into it
// (or, while the queue is busy, arranges the restart for when it finishes).

import { S } from '../state.js';
import { btn } from '../dom.js';

// What the update button asks of the rest of the page, filled in by main.js; sealed, so a hook
// not declared here throws at start.
export const hooks = Object.seal({
  /** Restarts into the downloaded update now, or once the queue is idle. */
  restartToUpdate: () => {},
});

/** The button for the status bar's right part, or null while no update waits. */
export function updateButton() {
  if (!S.update) return null;
  const waiting = S.restartWhenIdle;
  const b = btn(waiting ? 'Restart after queue' : 'Restart to update', 'btn small primary update-btn', () => hooks.restartToUpdate());
  b.id = 'update-restart';
  b.title = waiting ? `Kobarin restarts into version ${S.update.version} when the queue finishes.` : `Version ${S.update.version} is ready.`;
  b.disabled = waiting;
  return b;
}
