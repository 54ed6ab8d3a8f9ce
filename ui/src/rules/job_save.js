// Saving the job list: one save at a time, the newest list wins, and a save that fails is
// said once and tried again until it goes through. Only the text a save really wrote counts
// as saved, so a failure on a full disk is never mistaken for a saved list.

/**
 * A list belongs to the workspace it was asked for: a retry never writes it into another.
 *
 * @param {{ save: (data: string, workspace: string) => Promise<unknown>, onError: (e: unknown) => void,
 *           onRecovered?: () => void, retryMs?: number,
 *           setTimer?: (fn: () => void, ms: number) => unknown, clearTimer?: (t: unknown) => void }} o
 */
export function makeJobSaver(o) {
  const retryMs = o.retryMs ?? 5000;
  const setTimer = o.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = o.clearTimer ?? ((t) => clearTimeout(t));
  let saved = null; // [workspace, text] the last successful save wrote (or the one loaded)
  let wanted = null; // [workspace, text] asked for last
  let inFlight = false;
  let failing = false;
  let timer = null;

  const same = (a, b) => a !== null && b !== null && a[0] === b[0] && a[1] === b[1];

  function send() {
    if (inFlight || wanted === null || same(wanted, saved)) return;
    if (timer !== null) {
      clearTimer(timer);
      timer = null;
    }
    const data = wanted;
    inFlight = true;
    Promise.resolve()
      .then(() => o.save(data[1], data[0]))
      .then(
        () => {
          inFlight = false;
          saved = data;
          if (failing) {
            failing = false;
            o.onRecovered?.();
          }
          send();
        },
        (e) => {
          inFlight = false;
          if (!failing) {
            failing = true;
            o.onError(e);
          }
          if (timer === null) timer = setTimer(() => ((timer = null), send()), retryMs);
        },
      );
  }

  return {
    /** Asks for `data` to be saved in `workspace`; nothing happens when it is what was saved last. */
    save(data, workspace) {
      wanted = [workspace, data];
      if (!failing) send();
    },
    /** The text known to be on disk in `workspace` (after loading its list): what was waiting
     * for another workspace is dropped. */
    loaded(data, workspace) {
      saved = [workspace, data];
      wanted = saved;
      failing = false;
      if (timer !== null) {
        clearTimer(timer);
        timer = null;
      }
    },
    /** Whether the newest list is on disk. */
    get pending() {
      return wanted !== null && !same(wanted, saved);
    },
    get failing() {
      return failing;
    },
  };
}
