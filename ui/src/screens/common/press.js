// After a while with nothing to draw the page's frame clock stops, and the first frame asked
// for after that comes a whole frame later than one asked for while it runs: a click on a book
// after the pointer rested waited for that frame before its changes were drawn. A press keeps
// the clock running until the button is let go (at most two seconds), so the click that ends it
// is drawn in the next frame. Frames with nothing changed draw nothing.
const PRESS_MOST_MS = 2000;
let pressEnd = 0;
let pressRunning = false;

function runWhilePressed(now) {
  if (now >= pressEnd) {
    pressRunning = false;
    return;
  }
  requestAnimationFrame(runWhilePressed);
}

export function keepFramesWhilePressed() {
  document.addEventListener('pointerdown', () => {
    pressEnd = performance.now() + PRESS_MOST_MS;
    if (pressRunning) return;
    pressRunning = true;
    requestAnimationFrame(runWhilePressed);
  }, { capture: true, passive: true });
  // the click comes after the release: a frame or two more
  const released = () => {
    pressEnd = Math.min(pressEnd, performance.now() + 40);
  };
  document.addEventListener('pointerup', released, { capture: true, passive: true });
  document.addEventListener('pointercancel', released, { capture: true, passive: true });
}
