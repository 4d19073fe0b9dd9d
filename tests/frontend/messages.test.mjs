// What the user reads when something goes wrong: a sentence in the user's
// words first (the tool's own text may follow), on the stage tab that is
// showing. The real page against `corvanta-clip serve` (and in the window where
// a test names its target) and the real FFmpeg.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { sendJson, sendSegment, startFakeService } from "./fake_service.mjs";
import {
  cutMessage,
  helixVideo,
  makeBroadcast,
  makeClip,
  openEditor,
  scaled,
  skipReason,
  storeTwitchSession,
  tempDir,
  until,
} from "./support.mjs";
import { openTarget, TARGETS, targetSkipReason } from "./targets.mjs";

const opts = { skip: skipReason ?? false, timeout: scaled(240000) };

const text = (page, id) => page.evaluate((i) => document.getElementById(i)?.textContent ?? "", id);
// The message line of the result stage (it shows the source stage's line).
const resultLine = (page) =>
  page.evaluate(() => {
    const line = document.querySelector("#stageResult .frame-message");
    return line && !line.hidden && line.checkVisibility() ? line.textContent : null;
  });

test("a file that is not a video says so on the tab that is showing", opts, async () => {
  const dir = tempDir();
  const notes = join(dir, "notas.txt");
  writeFileSync(notes, "esto no es un vídeo\n");
  const empty = join(dir, "vacio.mp4");
  writeFileSync(empty, "");
  const fake = join(dir, "falso.mp4");
  writeFileSync(fake, "tampoco es un vídeo, aunque lo diga el nombre\n".repeat(50));
  const cases = [];
  for (const tab of ["tabSource", "tabResult"]) for (const file of [notes, empty, fake]) cases.push({ tab, file });
  const ed = await openEditor({ dir, dialogs: cases.map((c) => c.file) });
  const { page } = ed;
  try {
    for (const { tab, file } of cases) {
      await page.click(`#${tab}`);
      const name = file.split("/").at(-1);
      await page.evaluate(() => (document.getElementById("frameEmpty").textContent = ""));
      await page.click("#dropzone");
      const shown = await until(page, () => document.getElementById("frameEmpty").textContent || null, null, {
        what: `the message for ${name}`,
      });
      assert.match(shown, new RegExp(`^No se puede abrir «${name}»: no es un vídeo que el editor sepa leer`), name);
      assert.equal(shown.includes("\n"), false, "one line");
      if (tab === "tabResult") assert.equal(await resultLine(page), shown, `${name} on the result stage`);
      else assert.equal(await page.isVisible("#frameEmpty"), true, `${name} on the source stage`);
    }
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

test("export failures and a cancel say what happened, and go when another clip opens", opts, async () => {
  const dir = tempDir();
  const clip = makeClip(join(dir, "uno.mp4"), { seconds: 1, width: 320, height: 180 });
  const doomed = join(dir, "borrado.mp4");
  copyFileSync(clip, doomed);
  const cases = [
    // [what, save dialog answer, the line under the button]
    ["a folder nobody can write", "/proc/montaje.mp4", /^Falló la exportación: No se puede guardar el vídeo ahí: no se puede escribir en esa carpeta\. Elige otra carpeta\. \(/],
    ["a file taken for a folder", join(clip, "montaje.mp4"), /^Falló la exportación: No se puede guardar el vídeo ahí: esa carpeta no existe\. Elige otra carpeta\. \(/],
    ["the user's own cancel", null, /^Falló la exportación: Exportación cancelada$/],
  ];
  const ed = await openEditor({ dir, dialogs: [clip, ...cases.map((c) => c[1]), doomed, clip] });
  const { page } = ed;
  const exportNow = async () => {
    await page.evaluate(() => (document.getElementById("progressLabel").textContent = ""));
    await page.click("#exportBtn");
    return until(page, () => {
      const t = document.getElementById("progressLabel").textContent;
      return t && t !== "Preparando…" && !/^\d/.test(t) ? t : null;
    }, null, { what: "the export's answer", timeout: 60000 });
  };
  try {
    await page.click("#dropzone");
    await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip" });
    await page.click('.rail-tab[data-section="exportar"]');
    for (const [what, , want] of cases) {
      const shown = await exportNow();
      assert.match(shown, want, what);
      assert.equal(shown.includes(".tmp-"), false, `${what}: no temporary name`);
      assert.equal(await page.isVisible("#progressLabel"), true, what);
    }

    // A source deleted after it was opened.
    await page.click('.rail-tab[data-section="importar"]');
    await page.click("#dropzone");
    await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, doomed, { what: "the other clip" });
    rmSync(doomed);
    await page.click('.rail-tab[data-section="exportar"]');
    const gone = await exportNow();
    assert.equal(gone, `Falló la exportación: El vídeo de origen ya no está en «${doomed}»: puede que se haya movido o borrado. Vuelve a abrirlo antes de exportar.`);

    // Another clip: the last export's outcome is no longer about it.
    await page.click('.rail-tab[data-section="importar"]');
    await page.click("#dropzone");
    await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip again" });
    assert.equal(await page.isVisible("#progressLabel"), false);
    assert.equal(await text(page, "progressLabel"), "");
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

// A loopback stand-in of the service: one broadcast, served as slow HLS, and
// a clip whose download address is `clipBase` (a port nobody listens on).
async function startService(dir) {
  const media = makeBroadcast(join(dir, "broadcast"));
  const svc = { segmentDelayMs: 300 };
  const service = await startFakeService((req, res) => {
    const url = new URL(req.url, "http://x");
    const json = (status, value) => sendJson(res, status, value);
    if (url.pathname === "/helix/videos") return json(200, { data: [helixVideo("3001", { title: "Final" })] });
    if (url.pathname === "/helix/clips") {
      return json(200, { data: [{ id: url.searchParams.get("id"), broadcaster_id: "42", title: "Gran jugada", game_id: "" }] });
    }
    if (url.pathname === "/helix/clips/downloads") {
      return json(200, { data: [{ landscape_download_url: `${svc.closedBase}/media/clip.mp4` }] });
    }
    if (/^\/videos\/\d+$/.test(url.pathname)) {
      res.writeHead(200, { "content-type": "application/vnd.apple.mpegurl" });
      return res.end(readFileSync(join(media, "index.m3u8"), "utf8").replace(/^seg/gm, "/seg/seg"));
    }
    const segment = url.pathname.match(/^\/seg\/(seg\d+\.ts)$/);
    if (segment) return sendSegment(res, media, segment[1], svc.segmentDelayMs);
    json(404, { message: "Not Found" });
  });
  svc.base = service.base;
  // A port that was free a moment ago and that nothing listens on now.
  const closed = await startFakeService(() => {});
  svc.closedBase = closed.base;
  await closed.close();
  svc.close = service.close;
  return svc;
}

// The pids of the yt-dlp runs whose command line names `address`.
function ytDlpPids(address) {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let args;
    try {
      args = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
    } catch {
      continue;
    }
    if (args.some((a) => a.endsWith("yt-dlp")) && args.some((a) => a.includes(address))) pids.push(Number(entry));
  }
  return pids;
}

// The streams panel's answer to the current download, once it has one.
async function downloadAnswer(page) {
  await until(page, () => document.getElementById("streamsNote").classList.contains("error"), null, {
    what: "the download's answer",
    timeout: 180000,
  });
  const shown = await page.evaluate(() => [
    document.getElementById("streamsNote").textContent,
    document.getElementById("streamsNote").checkVisibility(),
    document.getElementById("vodProgressText").textContent,
  ]);
  assert.equal(shown[1], true, "the note is visible");
  assert.equal(shown[2], shown[0], "the progress line says the same");
  return shown[0];
}

test("an unreachable download and a killed downloader say what happened", opts, async () => {
  const dir = tempDir();
  const dest = join(dir, "destino");
  mkdirSync(dest);
  const svc = await startService(dir);
  storeTwitchSession(dir);
  const open = (web) =>
    openEditor({
      dir: join(dir, web === svc.base ? "live" : "refused"),
      dialogs: [dest, true, dest, true],
      env: {
        XDG_DATA_HOME: join(dir, "data"),
        CORVANTA_TWITCH_HELIX_URL: `${svc.base}/helix/`,
        CORVANTA_TWITCH_WEB_URL: web,
      },
    });
  const chooseBroadcast = async (page) => {
    await page.click("#streamsBtn");
    await until(page, () => document.querySelectorAll(".stream-row").length === 1, null, { what: "the broadcast" });
    await page.click(".stream-row >> nth=0");
  };
  // Each answer starts with a sentence of the editor's own; a tool's text may follow.
  const inOwnWords = (shown, what) => {
    const own = shown.split(/ (?=curl:|ERROR:|WARNING:)/)[0];
    assert.match(own, /^[A-ZÁÉÍÓÚ¿¡].*[a-záéíóúñ]\.$/, `${what}: ${shown}`);
    assert.equal(shown.includes("\n"), false, `${what}: one line`);
  };
  for (const sub of ["live", "refused"]) mkdirSync(join(dir, sub));
  try {
    // The clip box and the whole broadcast against an address that refuses the connection.
    let ed = await open(svc.closedBase);
    try {
      const { page } = ed;
      await page.fill("#twitchUrl", "https://clips.twitch.tv/Lejos");
      await page.click("#twitchFetchBtn");
      await until(page, () => document.getElementById("twitchNote").classList.contains("error"), null, {
        what: "the clip's answer",
        timeout: 60000,
      });
      const clipNote = await page.evaluate(() => document.getElementById("twitchNote").textContent);
      inOwnWords(clipNote, "the clip");
      assert.match(clipNote, /^La descarga del clip falló: El servidor no acepta la conexión\. .*curl: \(7\)/);
      assert.equal(await page.isVisible("#twitchNote"), true);

      await chooseBroadcast(page);
      await page.click("#loadVodBtn");
      const refused = await downloadAnswer(page);
      inOwnWords(refused, "the broadcast");
      assert.match(refused, /^No se pudo descargar el VOD: no se pudo conectar con el servidor del directo\. /);
      assert.deepEqual(ed.errors, []);
    } finally {
      await ed.close();
    }

    // yt-dlp killed while it downloads: its warnings are not the reason.
    ed = await open(svc.base);
    try {
      const { page } = ed;
      await chooseBroadcast(page);
      await page.click("#loadVodBtn");
      await until(page, () => document.getElementById("vodProgressText").textContent.startsWith("Descargando VOD"), null, {
        what: "the download's progress",
        timeout: 120000,
      });
      const pids = ytDlpPids(svc.base);
      assert.notEqual(pids.length, 0, "yt-dlp runs");
      for (const pid of pids) process.kill(pid, "SIGKILL");
      const killed = await downloadAnswer(page);
      assert.ok(
        killed ===
          "No se pudo completar la descarga del VOD: el descargador se cerró de forma inesperada. Prueba de nuevo." ||
          /^No se pudo descargar el VOD: ERROR: /.test(killed),
        killed,
      );
      assert.equal(killed.includes("WARNING"), false, killed);
      assert.deepEqual(ed.errors, []);
    } finally {
      await ed.close();
    }
  } finally {
    await svc.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

for (const target of TARGETS) {
  const opts = { skip: targetSkipReason(target) ?? false, timeout: scaled(120000) };
  test(`in the ${target}, a video its player cannot load says so with the player's reason`, opts, async () => {
    const dir = tempDir();
    // FFmpeg reads UT Video, so the probe lets it through to the player, which has no decoder for it.
    const odd = join(dir, "utvideo.mkv");
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=1", "-c:v", "utvideo", odd]);
    const ed = await openTarget(target, { dir, dialogs: [odd] });
    try {
      await ed.page.click("#dropzone");
      const shown = await until(ed.page, () => {
        const t = document.getElementById("frameEmpty").textContent;
        return t.startsWith("No se pudo cargar el vídeo: ") ? t : null;
      }, null, { what: "the player's failure", timeout: 30000 });
      const reason = "(carga cancelada|error de red al leer el archivo|no se pudo decodificar el vídeo|el origen fue rechazado o no es accesible)";
      if (target === "window") assert.match(shown, new RegExp(`^No se pudo cargar el vídeo: ${reason}\\. .*gstreamer1\\.0-libav`));
      else assert.match(shown, new RegExp(`^No se pudo cargar el vídeo: ${reason}$`));
      assert.equal(await ed.page.evaluate(() => document.getElementById("sourceWrap").classList.contains("loaded")), false);
      // Read whole on both stages at the window's smallest size.
      await ed.page.resize(900, 640);
      assert.equal(await ed.page.evaluate(cutMessage, "#frameEmpty"), null);
      await ed.page.click("#tabResult");
      assert.equal(await ed.page.evaluate(cutMessage, "#stageResult .frame-message"), null);
    } finally {
      await ed.close();
    }
  });
}

for (const target of TARGETS) {
  const opts = { skip: targetSkipReason(target) ?? false, timeout: scaled(120000) };
  test(`in the ${target}, a message is read whole where it shows, and a newer one takes the older one's place`, opts, async () => {
    const dir = tempDir();
    const empty = join(dir, "vacio.mp4");
    writeFileSync(empty, "");
    // A project cut short: the reader's sentence is far wider than the project line.
    const broken = join(dir, "roto.cvtclip");
    writeFileSync(broken, '{\n  "version": 1,\n  "source_path": "/tmp/x.mp4",\n  "proj');
    const clip = makeClip(join(dir, "uno.mp4"), { seconds: 2, width: 320, height: 180 });
    const ed = await openTarget(target, { dir, dialogs: [empty, broken, empty, clip] });
    const { page } = ed;
    const lines = () =>
      page.evaluate(() => {
        const line = (id) => {
          const n = document.getElementById(id);
          return { text: n.textContent, error: n.classList.contains("error") };
        };
        const onResult = document.querySelector("#stageResult .frame-message");
        return { frame: line("frameEmpty"), project: line("projectState"), onResult: Boolean(onResult && !onResult.hidden) };
      });
    const inError = (id) => document.getElementById(id).classList.contains("error");
    try {
      await page.resize(1180, 860);
      await page.click("#dropzone");
      await until(page, inError, "frameEmpty", { what: "the empty file's message", timeout: 30000 });
      await page.click("#openProjectBtn");
      await until(page, inError, "projectState", { what: "the broken project's message" });
      let shown = await lines();
      assert.match(shown.project.text, /^El archivo no es un proyecto válido: EOF .* line 4 column 7$/);
      assert.equal(await page.evaluate(cutMessage, "#projectState"), null);
      assert.deepEqual([shown.frame, shown.onResult], [{ text: "Sin clip cargado", error: false }, false], "the older message went");

      await page.click("#dropzone");
      await until(page, inError, "frameEmpty", { what: "the empty file's message again", timeout: 30000 });
      shown = await lines();
      assert.deepEqual(shown.project, { text: "", error: false }, "the project line back at rest");
      assert.match(shown.frame.text, /^No se puede abrir «vacio\.mp4»/);

      // The timeline's status: a refused cut at the very start.
      await page.click("#dropzone");
      await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip", timeout: 30000 });
      await page.click("#splitBtn");
      const status = await until(page, () => {
        const t = document.getElementById("tlStatus").textContent;
        return t.startsWith("La operación") ? t : null;
      }, null, { what: "the refused cut" });
      assert.match(status, /no se pudo aplicar: .*\. No se cambió nada\.$/);
      assert.equal(await page.evaluate(cutMessage, "#tlStatus"), null);
      // A title's short message fits its box, and the long one's note goes.
      await page.click("#addTitleBtn");
      await until(page, () => !document.getElementById("tlStatus").textContent.startsWith("La operación"), null, { what: "the next status" });
      assert.equal(await page.evaluate(cutMessage, "#tlStatus"), null);
      assert.equal(await page.evaluate(() => [...document.querySelectorAll(".whole-message")].some((n) => !n.hidden)), false);
    } finally {
      await ed.close();
    }
  });
}

// A failed open's notice over the picture of the clip still shown: put away
// by its own control or Escape, gone at the next open and at the next edit,
// and the boxes' handles beneath it keep the pointer.
for (const target of TARGETS) {
  const opts = { skip: targetSkipReason(target) ?? false, timeout: scaled(120000) };
  test(`in the ${target}, a failed open's notice over the picture can be put away and leaves the pointer to the boxes`, opts, async () => {
    const dir = tempDir();
    const clip = makeClip(join(dir, "uno.mp4"), { seconds: 2, width: 320, height: 180 });
    const other = join(dir, "dos.mp4");
    copyFileSync(clip, other);
    const fake = join(dir, "falso.mp4");
    writeFileSync(fake, "no es un vídeo, aunque lo diga el nombre\n".repeat(50));
    const ed = await openTarget(target, { dir, dialogs: [clip, fake, fake, fake, other, fake] });
    const { page } = ed;
    const opened = (path) =>
      until(page, async (p) => (await import("/state.js")).state.sourcePath === p, path, { what: path, timeout: 30000 });
    // The message as the user sees it, over the picture and on the result
    // stage: its text, or null where neither shows it.
    const shownMessage = () => {
      const line = document.getElementById("frameEmpty");
      const onResult = document.querySelector("#stageResult .frame-message");
      return line.getClientRects().length > 0 || (onResult && !onResult.hidden) ? line.textContent : null;
    };
    const failedOpen = async () => {
      await page.click("#dropzone");
      const shown = await until(page, shownMessage, null, { what: "the failed open's notice", timeout: 30000 });
      assert.match(shown, /^No se puede abrir «falso\.mp4»: no es un vídeo/);
      assert.equal(await page.evaluate(() => document.getElementById("frameEmpty").getClientRects().length > 0), true);
    };
    const gone = (what) =>
      until(page, () => {
        const onResult = document.querySelector("#stageResult .frame-message");
        return !document.getElementById("frameEmpty").getClientRects().length && onResult?.hidden !== false;
      }, null, { what });
    const camera = '#sourceBoxes .layer-box[data-id="camara"]';
    const cameraWidth = async () => (await import("/state.js")).state.project.tracks[1].items[0].source_rect.width;
    try {
      await page.click("#dropzone");
      await opened(clip);

      await failedOpen();
      const onHandles = await page.evaluate(() => {
        const c = document.getElementById("frameNoticeClose").getBoundingClientRect();
        return [...document.querySelectorAll("#sourceBoxes .handle")].filter((h) => {
          const r = h.getBoundingClientRect();
          return r.left < c.right && c.left < r.right && r.top < c.bottom && c.top < r.bottom;
        }).length;
      });
      assert.equal(onHandles, 0, "the close control covers no handle");
      await page.click("#frameNoticeClose");
      await gone("the notice put away by its control");
      assert.equal(await page.evaluate(() => document.getElementById("frameEmpty").textContent), "Sin clip cargado");

      await failedOpen();
      await page.press("Escape");
      await gone("the notice put away by Escape");

      await failedOpen();
      await page.click("#dropzone");
      await opened(other);
      await gone("the notice at the next open");

      // The camera box's bottom handle lies under the notice and is dragged
      // through it; the drag is an edit, and the notice goes.
      await failedOpen();
      const handle = `${camera} .handle.sw`;
      const under = await page.evaluate((s) => {
        const h = document.querySelector(s).getBoundingClientRect();
        const n = document.getElementById("frameLine").getBoundingClientRect();
        return h.left >= n.left && h.right <= n.right && h.top + 2 >= n.top && h.top + 2 < n.bottom;
      }, handle);
      assert.equal(under, true, "the handle lies under the notice");
      const before = await page.evaluate(cameraWidth);
      await page.drag(handle, 5, -35, { y: 2 });
      await until(page, async (w) => (await import("/state.js")).state.project.tracks[1].items[0].source_rect.width > w, before, {
        what: "the camera box widened by its handle",
      });
      await gone("the notice at the next edit");
      if (ed.errors) assert.deepEqual(ed.errors, []);
    } finally {
      await ed.close();
    }
  });
}
