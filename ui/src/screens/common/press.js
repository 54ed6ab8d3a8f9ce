// After a while with nothing to draw the page's frame clock stops, and the first frame asked
// for after that comes a whole period after it was asked for, against half of one on average
// while the clock runs. The clock lives in the window's process and the page asks it for ticks.
// Once the page has asked for none for two ticks it lets go; the clock ticks some twenty times
// more (a third of a second) and then stops. Started again, it waits a whole period before its
// first tick: with no display to follow, as under a virtual X server, it is a thread that sleeps
// a period before each tick. Here the first frame after a second of stillness came 17 ms after
// it was asked for, every time, and 5-9 ms after when an empty frame had been asked for 250-300
// ms before. So a change made on a stopped clock is drawn a frame late, and a book shown again
// took three frames' time to be on screen instead of two.
//
// Two things keep it running when a change is likely to come:
// - A press keeps asking for frames until the button is let go (at most two seconds), so the
//   click that ends it is drawn in the next frame. Frames with nothing changed draw nothing.
// - For two seconds after any input (the pointer moved, a click, a key, the wheel, the window
//   focused) or a book shown, an empty frame is asked for five times a second: the clock
//   never stops meanwhile, and a click with no press before it (a key, an assistive tool, a
//   script) or the next key is drawn in the next frame too. Those frames draw nothing and wake
//   the page a few times a second; once the two seconds pass the page asks for nothing.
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

// How long the clock is kept after the last input, and how often it is asked for a tick
// meanwhile: well inside the third of a second it ticks on once let go.
const CLOCK_KEPT_MS = 2000;
const CLOCK_ASK_MS = 200;
let clockEnd = 0;
let clockTimer = 0;
const nothing = () => {};

function askClock() {
  if (performance.now() >= clockEnd) {
    clockTimer = 0;
    return;
  }
  requestAnimationFrame(nothing);
  clockTimer = setTimeout(askClock, CLOCK_ASK_MS);
}

/** Keeps the frame clock running for the next two seconds (a change is likely to come). */
export function keepClockRunning() {
  clockEnd = performance.now() + CLOCK_KEPT_MS;
  if (!clockTimer) askClock();
}

export function keepClockAfterInput() {
  const opts = { capture: true, passive: true };
  for (const type of ['pointermove', 'click', 'keydown', 'wheel']) document.addEventListener(type, keepClockRunning, opts);
  window.addEventListener('focus', keepClockRunning, opts);
}
