// The page's way to the backend: the shell object that the window or the
// loopback host puts into the page before any script of ours runs.
const shell = window.__CORVANTA__;

export const bridge = {
  available: Boolean(shell),
  invoke(command, payload) {
    if (!shell) throw "El motor local no está disponible";
    return shell.invoke(command, payload ?? {});
  },
  listen(event, handler) {
    return shell ? shell.listen(event, handler) : () => {};
  },
  fileUrl(path) {
    return shell ? shell.fileUrl(path) : path;
  },
};
