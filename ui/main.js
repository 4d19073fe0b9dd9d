import { bridge } from "./bridge.js";

const el = Object.fromEntries(
  [...document.querySelectorAll("[id]")].map((node) => [node.id, node]),
);

const VIDEO = /\.(mp4|mkv|mov|webm)$/i;

function loadFromPath(path) {
  if (!VIDEO.test(path)) {
    el.sourceStatus.textContent = "Ese archivo no es un vídeo admitido (MP4, MKV, MOV o WEBM).";
    return;
  }
  el.sourceStatus.textContent = path;
  el.player.src = bridge.fileUrl(path);
  el.player.hidden = false;
}

async function showEngine() {
  try {
    const engine = await bridge.invoke("engine_status");
    el.engineBadge.textContent = engine.ffmpeg ? `FFmpeg listo · ${engine.encoder}` : "FFmpeg no encontrado";
    el.betaTag.textContent = `v${engine.version} ${engine.channel}`;
  } catch {
    el.engineBadge.textContent = "Motor no disponible";
  }
}

async function checkUpdate() {
  let info;
  try {
    info = await bridge.invoke("check_update");
  } catch {
    return;
  }
  if (!info.available) return;
  el.updateText.textContent = `Hay una versión nueva: ${info.version}. Se cerrará la aplicación para instalar, así que guarda antes.`;
  el.updateBar.hidden = false;
  el.updateInstallBtn.focus();
}

el.updateLaterBtn.addEventListener("click", () => {
  el.updateBar.hidden = true;
});

el.updateInstallBtn.addEventListener("click", async () => {
  if (!(await window.confirm("Se cerrará la aplicación para instalar. ¿Instalar de todas formas?"))) {
    el.updateInstallBtn.focus();
    return;
  }
  el.updateInstallBtn.disabled = el.updateLaterBtn.disabled = true;
  el.updateText.textContent = "Descargando la actualización…";
  try {
    await bridge.invoke("install_update");
  } catch (err) {
    el.updateText.textContent = `No se pudo actualizar: ${err}`;
    el.updateInstallBtn.disabled = el.updateLaterBtn.disabled = false;
    await window.alert(`No se pudo actualizar: ${err}`);
    el.updateInstallBtn.focus();
  }
});

el.openBtn.addEventListener("click", async () => {
  try {
    const path = await bridge.invoke("pick_clip");
    if (path) loadFromPath(path);
  } catch (err) {
    await window.alert(String(err));
  }
});

bridge.listen("shell://drag-drop", (payload) => {
  el.dropzone.classList.remove("over");
  const path = payload?.paths?.[0];
  if (path) loadFromPath(path);
});
bridge.listen("shell://drag-enter", () => el.dropzone.classList.add("over"));
bridge.listen("shell://drag-leave", () => el.dropzone.classList.remove("over"));

// The start-up requests go out once the first section is on screen: a
// synchronous command holds the window while it runs.
if (bridge.available) {
  requestAnimationFrame(() =>
    setTimeout(() => {
      showEngine();
      checkUpdate();
      bridge.invoke("startup_clip").then((path) => path && loadFromPath(path), () => {});
    }, 0),
  );
} else {
  el.engineBadge.textContent = "Motor no disponible";
}
