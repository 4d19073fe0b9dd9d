// Loading a past broadcast from the streams panel on the real page against
// `corvanta-clip serve`: real yt-dlp against a loopback service that plays
// the broadcast as HLS, scripted folder and confirm dialogs.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { sendJson, sendSegment, startFakeService } from "./fake_service.mjs";
import {
  helixVideo,
  makeBroadcast,
  openEditor,
  pageState,
  scaled,
  skipReason,
  skipWithout,
  storeTwitchSession,
  tempDir,
  until,
} from "./support.mjs";

const ytDlpMissing = (process.env.PATH || "").split(":").some((d) => d && existsSync(join(d, "yt-dlp")))
  ? null
  : "yt-dlp (not on the PATH)";
const opts = { skip: skipReason ?? skipWithout(ytDlpMissing) ?? false, timeout: scaled(400000) };

const MISBEHAVING_YT_DLP = resolve(dirname(fileURLToPath(import.meta.url)), "../stand-ins/yt-dlp");

const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);

const VIDEO = (id, title) => helixVideo(id, { title });

async function startService(dir) {
  const media = makeBroadcast(join(dir, "broadcast"));
  const svc = { segmentDelayMs: 0, base: "" };
  const fake = await startFakeService((req, res) => {
    const url = new URL(req.url, "http://x");
    const json = (status, value) => sendJson(res, status, value);
    if (url.pathname === "/helix/videos") return json(200, { data: [VIDEO("3001", "Final"), VIDEO("3002", "Otra")] });
    if (url.pathname === "/helix/streams/markers") {
      return json(200, {
        data: [{ videos: [{ video_id: url.searchParams.get("video_id"), markers: [
          { id: "a", position_seconds: 12, description: "Jugada" },
          { id: "b", position_seconds: 40, description: "Gol" },
        ] }] }],
      });
    }
    const playlist = url.pathname.match(/^\/videos\/(\d+)$/);
    if (playlist) {
      const text = readFileSync(join(media, "index.m3u8"), "utf8").replace(/^seg/gm, "/seg/seg");
      res.writeHead(200, { "content-type": "application/vnd.apple.mpegurl" });
      return res.end(text);
    }
    const segment = url.pathname.match(/^\/seg\/(seg\d+\.ts)$/);
    if (segment) return sendSegment(res, media, segment[1], svc.segmentDelayMs);
    json(404, { message: "Not Found" });
  });
  svc.base = fake.base;
  svc.close = fake.close;
  return svc;
}

async function openPanel(dir, svc, dialogs, init = null, env = {}) {
  storeTwitchSession(dir);
  const ed = await openEditor({
    dir,
    dialogs,
    init,
    env: { CORVANTA_TWITCH_HELIX_URL: `${svc.base}/helix/`, CORVANTA_TWITCH_WEB_URL: svc.base, ...env },
  });
  const { page } = ed;
  // Every text the progress line shows, in order.
  await page.evaluate(() => {
    const record = (id, list) => {
      const node = document.getElementById(id);
      new MutationObserver(() => list.push(`${node.textContent}${node.disabled ? " (off)" : ""}`)).observe(node, {
        childList: true,
        characterData: true,
        subtree: true,
        attributes: true,
      });
    };
    window.__lines = [];
    window.__cancelLabels = [];
    const line = document.getElementById("vodProgressText");
    new MutationObserver(() => window.__lines.push(line.textContent)).observe(line, {
      childList: true,
      characterData: true,
      subtree: true,
    });
    record("cancelVodBtn", window.__cancelLabels);
  });
  await page.click("#streamsBtn");
  await until(page, () => document.querySelectorAll(".stream-row").length === 2, null, { what: "the broadcasts" });
  await page.click(".stream-row >> nth=0");
  return ed;
}

const lines = (page) => page.evaluate(() => window.__lines.slice());

test("a moment's stretch, reused the second time, then the whole broadcast: checks, summary, progress, the recording in the editor", opts, async () => {
  const dir = tempDir();
  const dest = join(dir, "destino");
  mkdirSync(dest);
  const svc = await startService(dir);
  const ed = await openPanel(dir, svc, [dest, true, dest, true]);
  const { page } = ed;
  try {
    // "Traer del VOD": the moment's stretch with its margins, then the same from the disk.
    const fetchStretch = () =>
      page.evaluate(async () => {
        const m = await import("/vod-download.js");
        const s = (await import("/state.js")).state;
        const r = await m.downloadMomentRange(s.currentStream, 25000, 30000);
        return r && { reused: r.reused, path: r.path };
      });
    const first = await fetchStretch();
    assert.ok(first, await text(page, "streamsNote"));
    assert.equal(first.reused, false);
    assert.ok(first.path.endsWith("twitch-vod-3001-4000-46000.mp4"), first.path);
    const stretchSummary = (await page.evaluate(() => window.__questions.slice())).find((q) => q.startsWith("Descargar "));
    assert.deepEqual(stretchSummary.split("\n").slice(0, 4), ["Descargar un tramo del 3001", "", "Tramo: 0:25 → 0:30", "Duración: 0:05"]);
    // The reused stretch is loaded again; a seek made before that load's
    // metadata step would be undone by it, so the test waits for the step.
    await until(page, async () => Boolean((await import("/state.js")).state.sourceVod), null, { what: "the stretch" });
    await page.evaluate(() => {
      window.__reloads = 0;
      document.getElementById("preview").addEventListener("loadedmetadata", () => (window.__reloads += 1));
    });
    const again = await fetchStretch();
    assert.equal(again.reused, true);
    assert.equal(await text(page, "vodProgressText"), "VOD 3001 reutilizado desde el disco.");

    // "Ir al VOD local": a broadcast position lands in the loaded stretch.
    await until(page, () => window.__reloads > 0, null, { what: "the stretch loaded again" });
    const went = await page.evaluate(async () => {
      const m = await import("/vod-download.js");
      const s = (await import("/state.js")).state;
      return [m.localVodPosition(s.currentStream, 40000), m.localVodPosition(s.currentStream, 2000), m.goToLocalVod(s.currentStream, 40000)];
    });
    assert.deepEqual(went, [36000, null, true]);
    await until(page, async () => Math.abs((await import("/state.js")).state.clock.tMs - 36000) < 1000, null, {
      what: "the seek",
    });

    // The whole broadcast through the panel's button.
    svc.segmentDelayMs = 150;
    await page.evaluate(() => {
      window.__lines.length = 0;
      window.__questions.length = 0;
    });
    await page.selectOption("#vodQuality", "720");
    await page.selectOption("#vodSpeed", "balanced");
    await page.click("#loadVodBtn");
    await until(page, () => document.getElementById("vodProgressText").textContent.includes("descargado y cargado"), null, {
      timeout: 240000,
      what: "the download",
    });
    const seen = await lines(page);
    assert.equal(seen[0], "Comprobando si el VOD ya está en este equipo…");
    assert.ok(seen.includes("No lo tengo descargado. Elige dónde guardarlo…"), seen.join("\n"));
    assert.ok(
      seen.some((l) =>
        // yt-dlp gives no time left on some lines of a fast download.
        /^Descargando VOD con 4 conexión\(es\) · \d+(\.\d)? [KMG]?B \/ \d+(\.\d)? [KMG]?B · \d+(\.\d)? [KMG]?B\/s( · \d+:\d\d restantes)?$/.test(l),
      ),
      seen.join("\n"),
    );
    assert.equal(await text(page, "vodProgressText"), "VOD 3001 descargado y cargado en el editor.");
    assert.equal(await text(page, "streamsNote"), "2 marcador(es) vinculados al VOD 3001.");

    const summary = (await page.evaluate(() => window.__questions.slice())).find((q) => q.startsWith("Descargar "));
    assert.ok(summary);
    const rows = summary.split("\n");
    assert.equal(rows[0], "Descargar VOD 3001");
    assert.equal(rows[1], "");
    assert.equal(rows[2], "Duración: 1:00");
    assert.equal(rows[3], "Calidad: hasta 720p");
    assert.equal(rows[4], "Descarga: equilibrada (hasta 4 conexiones)");
    assert.match(rows[5], /^Reserva estimada: \d+ MB$/);
    assert.match(rows[6], /^Espacio disponible: \d+(\.\d)? [MGT]B$/);
    assert.equal(rows[7], "");
    assert.equal(rows[8], "Se conservará una descarga parcial si cancelas para poder reanudarla.");
    assert.equal(rows.length, 9);

    // The recording plays, with its own metadata as the clip's source.
    await until(page, async () => (await import("/state.js")).state.sourceVod?.covers_ms === 0, null, {
      what: "the recording",
    });
    const st = await pageState(page);
    assert.equal(st.sourceVod.video_id, "3001");
    assert.equal(st.clipSource.vod_id, "3001");
    assert.equal(st.clipSource.url, "https://www.twitch.tv/videos/3001");
    await until(page, () => document.querySelector("video")?.readyState >= 2, null, { what: "the video" });
    assert.match(st.sourcePath, /twitch-vod-3001\.mp4$/);
    await page.evaluate(() => document.querySelector("video").play());
    await until(page, () => document.querySelector("video").currentTime > 0.3, null, { what: "playback" });
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
    await svc.close();
  }
});

test("no folder, a declined summary, cancel, and the broadcast kept while a download runs", opts, async () => {
  const dir = tempDir();
  const dest = join(dir, "destino");
  mkdirSync(dest);
  const svc = await startService(dir);
  const ed = await openPanel(dir, svc, [null, dest, false, dest, true]);
  const { page } = ed;
  try {
    await page.click("#loadVodBtn");
    await until(page, () => document.getElementById("loadVodBtn").disabled === false &&
      document.getElementById("streamsNote").textContent.startsWith("No se eligió"), null, { what: "no folder" });
    assert.equal(await text(page, "streamsNote"),
      "No se eligió carpeta, así que no se ha descargado nada. El VOD no está en este equipo todavía.");
    assert.equal(await page.evaluate(() => document.getElementById("vodProgress").hidden), true);

    await page.click("#loadVodBtn");
    await until(page, () => document.getElementById("streamsNote").textContent.startsWith("Descarga cancelada."), null, {
      what: "the declined summary",
    });
    assert.equal(await text(page, "streamsNote"), "Descarga cancelada. El VOD sigue sin estar en este equipo.");

    // Nothing runs: the cancel says the download had ended.
    await page.evaluate(async () => (await import("/vod-download.js")).cancelVodDownload());
    assert.equal(await text(page, "vodProgressText"), "La descarga ya había terminado.");

    svc.segmentDelayMs = 1500;
    await page.selectOption("#vodSpeed", "compatible");
    await page.click("#loadVodBtn");
    await until(page, () => document.getElementById("vodProgressText").textContent.startsWith("Descargando VOD"), null, {
      timeout: 120000,
      what: "the download to run",
    });
    for (const id of ["loadVodBtn", "vodQuality", "vodSpeed", "openStreamPageBtn"]) {
      assert.equal(await page.evaluate((i) => document.getElementById(i).disabled, id), true, id);
    }
    // Another broadcast cannot be chosen meanwhile.
    await page.click(".stream-row >> nth=1");
    assert.equal(await text(page, "streamsNote"), "Espera a que termine la tarea del VOD antes de cambiar de directo.");
    assert.equal((await pageState(page)).currentStream.id, "3001");

    assert.equal(await page.evaluate(() => document.getElementById("cancelVodBtn").hidden), false);
    assert.equal(await text(page, "cancelVodBtn"), "Cancelar");
    await page.click("#cancelVodBtn");
    const pressed = await lines(page);
    assert.ok(pressed.includes("Cancelando; la parte descargada se conservará…"), pressed.join("\n"));
    assert.ok((await page.evaluate(() => window.__cancelLabels)).includes("Cancelando… (off)"));
    await until(page, () => document.getElementById("cancelVodBtn").hidden, null, { timeout: 60000, what: "the end" });
    const cancelled = "Descarga cancelada. El archivo parcial se conserva para reanudarla.";
    assert.equal(await text(page, "vodProgressText"), cancelled);
    assert.equal(await text(page, "streamsNote"), cancelled);
    assert.equal(await page.evaluate(() => document.getElementById("loadVodBtn").disabled), false);
  } finally {
    await ed.close();
    await svc.close();
  }
});

// Holds the host's events until the test lets them through, as a slow event
// stream would deliver them after the answers of the calls that sent them.
function holdEvents() {
  const Real = window.EventSource;
  window.__held = [];
  window.EventSource = class extends Real {
    set onmessage(deliver) {
      super.onmessage = (e) => window.__held.push(() => deliver(e));
    }
  };
}

test("progress that arrives after the download has ended leaves the line the ending wrote", opts, async () => {
  const dir = tempDir();
  const dest = join(dir, "destino");
  mkdirSync(dest);
  const svc = await startService(dir);
  const ed = await openPanel(dir, svc, [dest, true], holdEvents);
  const { page } = ed;
  try {
    const done = await page.evaluate(async () => {
      const m = await import("/vod-download.js");
      const s = (await import("/state.js")).state;
      return Boolean(await m.downloadMomentRange(s.currentStream, 25000, 30000));
    });
    assert.ok(done, await text(page, "streamsNote"));
    const ended = "VOD 3001 descargado y cargado en el editor.";
    assert.equal(await text(page, "vodProgressText"), ended);
    const late = await page.evaluate(() => {
      const held = window.__held.splice(0);
      for (const deliver of held) deliver();
      return held.length;
    });
    assert.ok(late > 0, "the download sent no progress");
    assert.equal(await text(page, "vodProgressText"), ended);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
    await svc.close();
  }
});

// The panel's cancel ends listening to the broadcast as well (a yt-dlp that
// goes silent fetches its sound here); the button is ready for the next task.
test("a cancel ends listening to the broadcast, and the cancel button comes back for the next task", opts, async () => {
  const dir = tempDir();
  const svc = await startService(dir);
  const ed = await openPanel(dir, svc, [], null, {
    PATH: `${MISBEHAVING_YT_DLP}:${process.env.PATH}`,
    CVT_YT_DLP_MODE: "silent",
  });
  const { page } = ed;
  try {
    await page.click("#listenVodBtn");
    await until(page, () => !document.getElementById("cancelVodBtn").hidden, null, { what: "the listening to run" });
    await page.click("#cancelVodBtn");
    await until(page, () => document.getElementById("cancelVodBtn").hidden, null, { timeout: 60000, what: "the end" });
    assert.equal(await text(page, "streamsNote"), "Descarga del audio cancelada.");
    assert.equal(await page.evaluate(() => document.getElementById("listenVodBtn").disabled), false);

    await page.click("#listenVodBtn");
    await until(page, () => !document.getElementById("cancelVodBtn").hidden, null, { what: "the second listening" });
    assert.equal(await text(page, "cancelVodBtn"), "Cancelar");
    assert.equal(await page.evaluate(() => document.getElementById("cancelVodBtn").disabled), false);
    await page.click("#cancelVodBtn");
    await until(page, () => document.getElementById("cancelVodBtn").hidden, null, { timeout: 60000, what: "the end" });

    // A cancel at once, before the editor has begun to fetch anything, is
    // not answered "already done": the listening ends before its download.
    await page.evaluate(() => {
      document.getElementById("listenVodBtn").click();
      document.getElementById("cancelVodBtn").click();
    });
    await until(page, () => document.getElementById("cancelVodBtn").hidden, null, { timeout: 60000, what: "the end" });
    assert.equal(await text(page, "streamsNote"), "Descarga del audio cancelada.");
    assert.equal(await page.evaluate(() => document.getElementById("listenVodBtn").disabled), false);
  } finally {
    await ed.close();
    await svc.close();
  }
});
