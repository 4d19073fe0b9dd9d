// The platform's interface zones drawn over the result, with a one-line
// verdict of which layer they cover.

import { bridge } from "./bridge.js";
import { panels } from "./panels.js";
import { el, OUTPUT, state } from "./state.js";

export const ESPERA_VEREDICTO_MS = 250;
let pendiente = null;

function ocultar() {
  el.safeArea.hidden = true;
  el.safeVerdict.hidden = true;
}

export async function renderSafeArea() {
  const horizontal = OUTPUT.orientation !== "vertical";
  el.safePick.hidden = horizontal;
  const plataforma = horizontal ? "" : el.safePreset.value;
  if (!plataforma || !bridge.available) {
    ocultar();
    return;
  }
  let zonas;
  try {
    zonas = await bridge.invoke("list_platform_zones", { platform: plataforma });
  } catch (err) {
    console.warn("list_platform_zones:", err);
    return;
  }
  el.safeArea.replaceChildren(
    ...zonas.map((z) => {
      const d = document.createElement("div");
      d.className = z.severe ? "safe-zone severe" : "safe-zone";
      d.style.left = `${z.x * 100}%`;
      d.style.top = `${z.y * 100}%`;
      d.style.width = `${z.width * 100}%`;
      d.style.height = `${z.height * 100}%`;
      d.textContent = z.label;
      return d;
    }),
  );
  el.safeArea.hidden = false;
  await renderSafeVerdict(plataforma);
}

export async function renderSafeVerdict(plataforma) {
  const linea = el.safeVerdict;
  if (!state.project) {
    linea.hidden = true;
    return;
  }
  let filas;
  try {
    filas = await bridge.invoke("check_platform_overlaps", {
      project: state.project,
      platform: plataforma,
      canvasWidth: OUTPUT.width,
      canvasHeight: OUTPUT.height,
    });
  } catch (err) {
    console.warn("check_platform_overlaps:", err);
    linea.hidden = true;
    return;
  }
  linea.hidden = false;
  linea.classList.remove("error", "warning");
  if (!filas.length) {
    linea.textContent = "Nada importante queda debajo de la interfaz.";
    return;
  }
  const grave = filas.find((f) => f.severe);
  const fila = grave ?? filas[0];
  linea.classList.add(grave ? "error" : "warning");
  const mas = filas.length > 1 ? ` (y ${filas.length - 1} más)` : "";
  linea.textContent = `«${fila.layer_id}» queda un ${fila.percent} % debajo de: ${fila.zone_label}${mas}.`;
}

// A drag asks the backend once, a quarter of a second after it stops.
export function programarVeredicto() {
  if (el.safeArea.hidden) return;
  clearTimeout(pendiente);
  pendiente = setTimeout(renderSafeArea, ESPERA_VEREDICTO_MS);
}

export function wireZones() {
  panels.zoneVerdict = programarVeredicto;
  panels.zoneArea = renderSafeArea;
  el.safePreset.addEventListener("change", renderSafeArea);
}
