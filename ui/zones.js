// The platform's interface zones drawn over the result, with a one-line
// verdict of which layer they cover.

import { bridge } from "./bridge.js";
import { panels } from "./panels.js";
import { el, OUTPUT, state } from "./state.js";

export const VERDICT_DELAY_MS = 250;
let pending = null;

function hide() {
  el.safeArea.hidden = true;
  el.safeVerdict.hidden = true;
}

export async function renderSafeArea() {
  const horizontal = OUTPUT.orientation !== "vertical";
  el.safePick.hidden = horizontal;
  const platform = horizontal ? "" : el.safePreset.value;
  if (!platform || !bridge.available) {
    hide();
    return;
  }
  let zones;
  try {
    zones = await bridge.invoke("list_platform_zones", { platform });
  } catch (err) {
    console.warn("list_platform_zones:", err);
    return;
  }
  el.safeArea.replaceChildren(
    ...zones.map((z) => {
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
  await renderSafeVerdict(platform);
}

export async function renderSafeVerdict(platform) {
  const line = el.safeVerdict;
  if (!state.project) {
    line.hidden = true;
    return;
  }
  let rows;
  try {
    rows = await bridge.invoke("check_platform_overlaps", {
      project: state.project,
      platform,
      canvasWidth: OUTPUT.width,
      canvasHeight: OUTPUT.height,
    });
  } catch (err) {
    console.warn("check_platform_overlaps:", err);
    line.hidden = true;
    return;
  }
  line.hidden = false;
  line.classList.remove("error", "warning");
  if (!rows.length) {
    line.textContent = "Nada importante queda debajo de la interfaz.";
    return;
  }
  const severe = rows.find((f) => f.severe);
  const row = severe ?? rows[0];
  line.classList.add(severe ? "error" : "warning");
  const more = rows.length > 1 ? ` (y ${rows.length - 1} más)` : "";
  line.textContent = `«${row.layer_id}» queda un ${row.percent} % debajo de: ${row.zone_label}${more}.`;
}

// A drag asks the backend once, a quarter of a second after it stops.
export function scheduleVerdict() {
  if (el.safeArea.hidden) return;
  clearTimeout(pending);
  pending = setTimeout(renderSafeArea, VERDICT_DELAY_MS);
}

export function wireZones() {
  panels.zoneVerdict = scheduleVerdict;
  panels.zoneArea = renderSafeArea;
  el.safePreset.addEventListener("change", renderSafeArea);
}
