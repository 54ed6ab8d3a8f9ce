// The road to the native side: the shell's bridge object, window.kobarin.

const k = () => {
  if (!window.kobarin) throw 'The application bridge is missing.';
  return window.kobarin;
};

const asText = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));

/** A command of the command table; rejects with its error text. */
export async function invoke(cmd, args = {}) {
  try {
    return await k().invoke(cmd, args);
  } catch (e) {
    throw asText(e);
  }
}

/** Subscribes to a native event; answers a promise of the function that ends it. */
export const listen = (event, fn) => k().listen(event, fn);

/** The native folder chooser, opened at `defaultPath` when given: a path, or null when cancelled. */
export async function chooseFolder(title, defaultPath) {
  const v = await k().dialog.open({ directory: true, multiple: false, title, ...(defaultPath ? { defaultPath } : {}) });
  return typeof v === 'string' ? v : null;
}

export const appVersion = () => k().app.getVersion();
export const bridge = k;
