/*
 * Supplies the JavaScript that gives a page window.kobarin, turning its calls into messages to the
 * native handler and native event batches into callbacks. A call goes through post, which sends
 * one JSON string, and then readAnswer, which takes a value, JSON text or an address to fetch; an
 * "error" key in the result rejects the promise, otherwise "ok" resolves it. Events come back
 * through __kobarinDeliver, which runs over a copy of an event's listeners, so a callback may
 * unlisten while a batch is delivered. withProgress and startDrag register their listener before
 * they make the call, so that early events aren't missed.
 */
#include "shell/gtk/internal.h"

namespace kobarin::shell {

// Injected at document start into the application's own pages only (the user script's allow
// list is kobarin://app/*; the native side also checks the view's address on every message).
const char* bridge_script() {
  // The text is a string literal with static storage, so the pointer stays valid for the whole run
  // and must not be freed. The script must not contain a closing parenthesis followed by JS and a
  // double quote, which would end the literal early. In readAnswer, pieces may be split across
  // chunks: if "[1,2]", a newline and "[3" arrive first, the newline at index 5 ends one piece and
  // the 2 bytes of "[3" are held. When ",4]" and a newline follow, both parts are joined before
  // decoding, and the result is {ok: [1,2,3,4]}.
  return R"JS(
/*
 * window.kobarin: the page's road to the native side. Every call answers a Promise; a failed
 * call rejects with the error text (a string).
 *
 *   invoke(name, args = {})            a command of the command table -> its JSON answer
 *   listen(event, fn)                  fn(payload, event) for each event -> Promise of unlisten()
 *   app.getVersion() / app.getName()   "1.5.1" / "Kobarin"
 *   app.relaunch()                     starts the application afresh, with the arguments it was
 *                                      started with; after an installed update, the new version
 *   updater.check()                    -> null (no update) | {version, currentVersion, body, date,
 *                                         canUpdate, reason}
 *   updater.canUpdate()                -> {canUpdate: bool, reason: null | why this copy can't
 *                                         install an update itself}; asks no server
 *   updater.download(onProgress)       downloads and verifies the update the last check found
 *                                      -> {version, currentVersion, body, date};
 *                                      onProgress({received, total}) meanwhile (total 0: unknown)
 *   updater.cancel()                   abandons a check or a download: it rejects, and leaves no
 *                                      file behind
 *   updater.install()                  puts the downloaded update in place of this version
 *   updater.downloadAndInstall(onProgress)
 *   dialog.open({directory, multiple, title, defaultPath, filters: [{name, extensions: ["cbz"]}]})
 *                                      -> null (cancelled) | "/abs/path" | ["/abs/path", ...] (multiple)
 *   window.innerSize()                 -> {width, height} in logical pixels
 *   window.setSize(w, h), window.setMinSize(w, h)
 *   window.startDragging()             moves the window with the pressed mouse button
 *   window.toggleMaximize(), window.minimize(), window.close(), window.scaleFactor()
 *   window.buttonsArea()               -> {x, y, width, height} of the window's own buttons over the page
 *   window.onDragDropEvent(fn)         files dragged over the window: fn({type: "enter", paths}),
 *                                      fn({type: "leave"}), fn({type: "drop", paths}); absolute paths.
 *                                      The page itself gets no DOM drop for files. -> Promise of unlisten()
 *   drag.startDrag({item: [absPath...], icon: "data:image/png;base64,..."}, onEnd)
 *                                      a drag of files out of the window; resolves once it has begun,
 *                                      onEnd({result: "dropped" | "cancelled"}) is called once at its end
 *   opener.openUrl(url)                opens mailto:, tel:, http(s): addresses in the desktop's browser
 *   clipboard.writeText(text)          puts the text on the desktop's clipboard
 *
 * Elements with the attribute data-kobarin-drag-region move the window when pressed (the
 * element itself, not its children); a double click toggles maximise.
 */
(() => {
  if (window.kobarin) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kobarin;
  if (!handler) return;

  // Answers come as JSON text, parsed here: a large one (a whole library) as a value would be
  // rebuilt object by object on its way into the page. A long list is fetched from the address
  // the answer gives, as the bytes of its pieces, one JSON array a line, each parsed as soon as
  // its last byte has come, while the rest are still on their way, a few at a time between
  // tasks so that the page keeps drawing and answering input meanwhile. Errors the native side
  // gives before it has read the message still come as values.
  const turn = new MessageChannel();
  const turnWaiting = [];
  turn.port1.onmessage = () => turnWaiting.shift()();
  const nextTask = () => new Promise((resolve) => { turnWaiting.push(resolve); turn.port2.postMessage(0); });
  const unreadable = 'the answer could not be read';
  const parse = (text) => {
    try {
      return JSON.parse(text);
    } catch {
      throw unreadable;
    }
  };
  // Pieces are parsed back to back until a task has run this long: a turn per piece would
  // let the page draw a frame between every two of them, which costs more than the parsing.
  const taskBudgetMs = 8;
  // The list the window's start read ahead (the answer says "start") is read while the page
  // shows nothing but its splash: a frame of it every 8 ms cost a large library's list a
  // third more time, so its tasks run up to the length past which a task counts as long.
  const startTaskBudgetMs = 50;
  const decoder = new TextDecoder();
  const readAnswer = async (raw) => {
    if (typeof raw === 'string') return parse(raw);
    if (!raw || typeof raw.answerAt !== 'string') return raw;
    let reader;
    try {
      const res = await fetch(raw.answerAt);
      if (!res.ok || !res.body) throw res.status;
      reader = res.body.getReader();
    } catch {
      throw unreadable;
    }
    const budget = raw.start === true ? startTaskBudgetMs : taskBudgetMs;
    const list = [];
    let ended = false;
    let failed = null;
    let since = -Infinity;
    // The bytes of the piece under way that came in earlier chunks.
    let held = [];
    let heldBytes = 0;
    const piece = async (tail) => {
      let bytes = tail;
      if (held.length) {
        bytes = new Uint8Array(heldBytes + tail.length);
        let at = 0;
        for (const part of held) {
          bytes.set(part, at);
          at += part.length;
        }
        bytes.set(tail, at);
        held = [];
        heldBytes = 0;
      }
      if (performance.now() - since >= budget) {
        await nextTask();
        since = performance.now();
      }
      const part = parse(decoder.decode(bytes));
      // An answer written while it is read ends with null, or with its command's error when
      // that failed on the way; nothing may follow either.
      const error = raw.ends && part !== null && typeof part === 'object' && !Array.isArray(part) &&
        Object.prototype.hasOwnProperty.call(part, 'error');
      if (ended || (part === null && !raw.ends) || (part !== null && !Array.isArray(part) && !error)) throw unreadable;
      if (error) failed = part;
      if (part === null || error) ended = true;
      else for (const item of part) list.push(item);
    };
    for (;;) {
      let chunk;
      try {
        chunk = await reader.read();
      } catch {
        throw unreadable;
      }
      if (chunk.done) break;
      const bytes = chunk.value;
      let at = 0;
      for (let end; (end = bytes.indexOf(10, at)) >= 0; at = end + 1) await piece(bytes.subarray(at, end));
      if (at < bytes.length) {
        held.push(bytes.subarray(at));
        heldBytes += bytes.length - at;
      }
    }
    if (heldBytes) await piece(new Uint8Array(0));
    if (raw.ends && !ended) throw unreadable;
    return failed || { ok: list };
  };
  const post = (op, fields) =>
    handler.postMessage(JSON.stringify(Object.assign({ op, answer: 'text' }, fields))).then(
      async (raw) => {
        const answer = await readAnswer(raw);
        if (answer && Object.prototype.hasOwnProperty.call(answer, 'error')) throw String(answer.error);
        return answer ? answer.ok : null;
      },
      (e) => { throw typeof e === 'string' ? e : (e && e.message) || String(e); });
  const call = (name, args) => post('shell', { call: name, args: args || {} });

  const listeners = new Map();
  let nextId = 1;
  const listen = (event, fn) => {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, fn);
    return Promise.resolve(() => {
      const set = listeners.get(event);
      if (set) set.delete(id);
    });
  };
  Object.defineProperty(window, '__kobarinDeliver', {
    value: (batch) => {
      for (const [event, payload] of batch) {
        const set = listeners.get(event);
        if (!set) continue;
        for (const fn of Array.from(set.values())) {
          try { fn(payload, event); } catch (e) { console.error(e); }
        }
      }
    },
  });

  const withProgress = async (name, onProgress) => {
    const unlisten = await listen('kobarin://update-progress', (p) => { if (onProgress) onProgress(p); });
    try {
      return await call(name);
    } finally {
      unlisten();
    }
  };

  let dragSeq = 1;
  window.kobarin = Object.freeze({
    invoke: (cmd, args) => post('invoke', { cmd: String(cmd), args: args === undefined ? {} : args }),
    listen,
    app: Object.freeze({
      getVersion: () => call('app.version'),
      getName: () => call('app.name'),
      relaunch: () => call('app.relaunch'),
    }),
    dialog: Object.freeze({ open: (options) => call('dialog.open', options) }),
    window: Object.freeze({
      innerSize: () => call('window.innerSize'),
      setSize: (width, height) => call('window.setSize', { width, height }),
      setMinSize: (width, height) => call('window.setMinSize', { width, height }),
      startDragging: () => call('window.startDragging'),
      toggleMaximize: () => call('window.toggleMaximize'),
      minimize: () => call('window.minimize'),
      close: () => call('window.close'),
      scaleFactor: () => call('window.scaleFactor'),
      buttonsArea: () => call('window.buttonsArea'),
      onDragDropEvent: (fn) => listen('kobarin://drag-drop', fn),
    }),
    drag: Object.freeze({
      startDrag: async (options, onEnd) => {
        const id = dragSeq++;
        const unlisten = await listen('kobarin://drag-end', (p) => {
          if (!p || p.id !== id) return;
          unlisten();
          if (onEnd) onEnd({ result: p.result });
        });
        try {
          await call('drag.start', { id, item: options.item, icon: options.icon });
        } catch (e) {
          unlisten();
          throw e;
        }
      },
    }),
    updater: Object.freeze({
      check: () => call('updater.check'),
      canUpdate: () => call('updater.canUpdate'),
      download: (onProgress) => withProgress('updater.download', onProgress),
      cancel: () => call('updater.cancel'),
      install: () => call('updater.install'),
      downloadAndInstall: (onProgress) => withProgress('updater.downloadAndInstall', onProgress),
    }),
    opener: Object.freeze({ openUrl: (url) => call('opener.openUrl', { url: String(url) }) }),
    clipboard: Object.freeze({ writeText: (text) => call('clipboard.writeText', { text: String(text) }) }),
  });

  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-kobarin-drag-region')) return;
    e.preventDefault();
    if (e.detail === 2) call('window.toggleMaximize').catch(() => {});
    else call('window.startDragging').catch(() => {});
  }, true);
})();
)JS";
}

}  // namespace kobarin::shell
