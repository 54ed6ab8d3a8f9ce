// Giving the page's thread back between slices of long work. A zero timer is held to 4 ms once
// timers nest, which would leave the thread idle a third of the time between 8 ms slices; a
// message to oneself comes back as the next task, after input and painting had their turn.

const channel = new MessageChannel();
const waiting = [];
channel.port1.onmessage = () => waiting.shift()?.();

/** Resolves in a later task of the page. */
export function nextTask() {
  return new Promise((resolve) => {
    waiting.push(resolve);
    channel.port2.postMessage(0);
  });
}
