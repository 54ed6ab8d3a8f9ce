// Application updates as the page drives them: checks, the background download, the restart
// that waits for the queue, and the state as text. The shell's updater does the network, the
// signature and the install; this module never sees the archive. No DOM here.

export const FIRST_CHECK_MS = 5000;
export const CHECK_EVERY_MS = 6 * 3600 * 1000;
export const IDLE_CHECK_MS = 30000;
// Without a GPU every change the window shows costs the web process tens of ms of compositing,
// whatever its size; a status line redrawn with each of the updater's reports (ten a second)
// kept a whole CPU busy. Twice a second is plenty to watch a download move.
export const PROGRESS_EVERY_MS = 500;

/** Some job is running or queued; a paused queue still counts, its jobs are waiting to run. */
export const queueBusy = (jobs) => (jobs || []).some((j) => j && (j.state === 'running' || j.state === 'queued'));

const asText = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));

/**
 * Why this copy can't replace itself (a shared or read-only install folder), when the updater
 * says so, else ''. No download is started then.
 */
export function installBlocked(answer) {
  if (!answer || typeof answer !== 'object') return '';
  const no = answer.canInstall === false || answer.installable === false || answer.canUpdate === false || answer.selfUpdate === false;
  if (!no) return '';
  return String(answer.reason || answer.whyNot || "This copy of Kobarin can't update itself.");
}

/** The General tab's status line(s) for a state. */
export function updateStatusText(st) {
  switch (st.updateState) {
    case 'checking':
      return 'Checking…';
    case 'downloading': {
      const p = st.updateProgress;
      const pct = p && p.total > 0 ? ` ${Math.floor((100 * p.received) / p.total)}%` : '';
      return `Downloading version ${st.updateOffer || ''}…${pct}`;
    }
    case 'none':
      return 'Kobarin is up to date.';
    case 'error':
      return "Couldn't reach the update server.";
    case 'blocked':
      return st.updateNote || '';
    case 'ready': {
      const body = st.update && st.update.body ? '\n' + String(st.update.body) : '';
      return `Version ${st.update.version} is ready. Restart to update.${body}`;
    }
    default:
      return '';
  }
}

/**
 * The status bar's offer of a downloaded update: its lead ("Kobarin {version} is ready · "), the
 * action after it, whether it is disabled (the restart already waits for the queue), and its
 * tooltip, the update's notes. Null while no update waits.
 */
export function updateOffer(st) {
  if (!st.update) return null;
  const waiting = !!st.restartWhenIdle;
  return {
    lead: `Kobarin ${st.update.version} is ready · `,
    action: waiting ? 'Restarts when the queue finishes' : 'Restart to update',
    disabled: waiting,
    title: String(st.update.body || ''),
  };
}

/** A failed install's toast. The updater's own text may already begin with a lead-in; say it once. */
export function installFailedText(e) {
  const text = asText(e);
  const own = /^the update couldn't be installed:\s*/i;
  return `Couldn't install the update: ${own.test(text) ? text.replace(own, '') : text}`;
}

export const checkRunning = (st) => st.updateState === 'checking' || st.updateState === 'downloading';

/**
 * The update driver. `st` holds update, updateState, restartWhenIdle (and the progress and the
 * reason a copy can't update); `updater` is the shell's {check, download(onProgress), install};
 * `relaunch()` starts the new version; `draw()` shows the state; `toast(text)`.
 */
export function makeUpdates({ st, updater, relaunch, busy, draw = () => {}, toast = () => {}, autoOn = () => true, timers = globalThis, now = () => Date.now() }) {
  async function checkForUpdate(manual) {
    if (st.update) {
      if (manual) toast(`Version ${st.update.version} is ready. Restart to update.`);
      return;
    }
    if (checkRunning(st)) return;
    st.updateState = 'checking';
    st.updateNote = '';
    draw();
    try {
      const found = await updater.check();
      const blocked = installBlocked(found);
      if (blocked) {
        st.updateState = 'blocked';
        st.updateNote = blocked;
      } else if (found && found.version) {
        st.updateState = 'downloading';
        st.updateOffer = found.version;
        st.updateProgress = null;
        draw();
        // A report is drawn when its text differs from the one shown and the last drawn is
        // PROGRESS_EVERY_MS old; the state that follows the download is drawn in any case.
        let shown = updateStatusText(st);
        let drawnAt = -Infinity;
        const got = await updater.download((p) => {
          st.updateProgress = p;
          const text = updateStatusText(st);
          const t = now();
          if (text === shown || t - drawnAt < PROGRESS_EVERY_MS) return;
          shown = text;
          drawnAt = t;
          draw(true);
        });
        const again = installBlocked(got);
        if (again) {
          st.updateState = 'blocked';
          st.updateNote = again;
        } else {
          st.update = { version: (got && got.version) || found.version, body: (got && got.body) ?? found.body ?? '' };
          st.updateState = 'ready';
        }
      } else st.updateState = 'none';
    } catch (e) {
      st.updateState = 'error';
      if (manual) toast(`Couldn't check for updates: ${asText(e)}`);
    }
    st.updateProgress = null;
    draw();
  }

  async function restartToUpdate() {
    if (!st.update) return;
    if (busy()) {
      st.restartWhenIdle = true;
      draw();
      toast('Kobarin will restart to update when the queue finishes.');
      return;
    }
    try {
      await updater.install();
      await relaunch();
    } catch (e) {
      st.restartWhenIdle = false;
      draw();
      toast(installFailedText(e));
    }
  }

  let started = false;
  function startUpdateChecks() {
    if (started) return;
    started = true;
    const auto = () => {
      if (autoOn()) checkForUpdate(false);
    };
    timers.setTimeout(auto, FIRST_CHECK_MS);
    timers.setInterval(auto, CHECK_EVERY_MS);
    timers.setInterval(() => {
      if (st.restartWhenIdle && !busy()) restartToUpdate();
    }, IDLE_CHECK_MS);
  }

  return { checkForUpdate, restartToUpdate, startUpdateChecks };
}
