// The page's only way to the backend: the shell object that the window or
// the loopback host puts into the page before any script of ours runs.
const shell = globalThis.window?.__CORVANTA__;

export const SIN_MOTOR = "El motor local no está disponible";

// Requests made while the page starts wait until it has been drawn once: the
// tools they run (engine probes, font listing, file checks) would otherwise
// compete with the first paint. A page that is not being drawn (a hidden
// window) holds them back only briefly.
const ESPERA_MAXIMA_MS = 250;
const raf = globalThis.requestAnimationFrame;
let dibujada = !shell || typeof raf !== "function";
const primerCuadro = dibujada
  ? Promise.resolve()
  : new Promise((listo) => {
      raf(() => raf(() => setTimeout(listo, 0)));
      setTimeout(listo, ESPERA_MAXIMA_MS);
    }).then(() => {
      dibujada = true;
    });

function enviar(command, payload) {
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
    if (!shell) return Promise.reject(SIN_MOTOR);
    if (dibujada) return enviar(command, payload);
    return primerCuadro.then(() => enviar(command, payload));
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
