// The page's only way to the backend: the shell object that the window or
// the loopback host puts into the page before any script of ours runs.
const shell = globalThis.window?.__CORVANTA__;

export const SIN_MOTOR = "El motor local no está disponible";

export const bridge = {
  available: Boolean(shell),
  invoke(command, payload = {}) {
    if (!shell) return Promise.reject(SIN_MOTOR);
    try {
      return Promise.resolve(shell.invoke(command, payload ?? {}));
    } catch (err) {
      return Promise.reject(err);
    }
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
