// The page's only way to the backend: the shell object that the window or
// the loopback host puts into the page before any script of ours runs.
const shell = globalThis.window?.__CORVANTA__;

export const NO_ENGINE_TEXT = "El motor local no está disponible";

// Requests made while the page starts wait until it has been drawn once: the
// tools they run (engine probes, font listing, file checks) would otherwise
// compete with the first paint. A page that is not being drawn (a hidden
// window) holds them back only briefly.
const MAX_WAIT_MS = 250;
const raf = globalThis.requestAnimationFrame;
let painted = !shell || typeof raf !== "function";
const firstPaint = painted
  ? Promise.resolve()
  : new Promise((ready) => {
      raf(() => raf(() => setTimeout(ready, 0)));
      setTimeout(ready, MAX_WAIT_MS);
    }).then(() => {
      painted = true;
    });

function send(command, payload) {
  try {
    return Promise.resolve(shell.invoke(command, payload ?? {}));
  } catch (err) {
    return Promise.reject(err);
  }
}

export const bridge = {
  available: Boolean(shell),
  // "window" in the desktop window, "browser" under the loopback host.
  host: shell?.host ?? "browser",
  invoke(command, payload = {}) {
    if (!shell) return Promise.reject(NO_ENGINE_TEXT);
    if (painted) return send(command, payload);
    return firstPaint.then(() => send(command, payload));
  },
  async listen(event, handler) {
    if (!shell) return () => {};
    return shell.listen(event, handler);
  },
  // A URL the page may load for a local file; the path itself outside the shell.
  fileUrl(path) {
    return shell ? shell.fileUrl(path) : path;
  },
  // The window asks the page before it closes; the page calls this once it
  // agrees. Absent outside the desktop window.
  closeWindow: shell?.close ? () => shell.close() : null,
};
