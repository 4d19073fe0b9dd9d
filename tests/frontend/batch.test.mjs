// The batch dialog on the real page against `corvanta-clip serve`: a
// loopback stand-in for the service lists one broadcast and its marker, a
// recording of that broadcast is already in the catalogue, the moments are
// ticked in the moments panel and the batch runs with real FFmpeg. The
// page's calls to the backend are recorded (and some held back) by wrapping
// the page's fetch, which is how the loopback host carries them.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { sendJson, startFakeService } from "./fake_service.mjs";
import { helixVideo, makeClip, openEditor, pageState, scaled, skipReason, tempDir, until } from "./support.mjs";

const opts = { skip: skipReason ?? false, timeout: scaled(400000) };

const IDENTIFIER = "com.corvantastudio.corvantaclipedit";
const BROADCAST = helixVideo("3001", { title: "Final" });

const BUSY = "Espera a que termine la tarea en curso antes de montar el lote.";
const PLAN_STATUS = "2 clips. Se guardarán el MP4, el proyecto y su vídeo de origen en una carpeta nueva.";
const HINT = "1080 × 1920 · hasta 60 segundos por clip. Los momentos más largos usan sus 60 segundos centrales.";
const CANCELLING =
  "Cancelando… Si hay un análisis de voz o cámara en curso, se detendrá al terminarlo. Los clips terminados se conservan.";
const REVIEW_QUESTION = "Tienes un montaje sin guardar. ¿Abrir el clip del lote y descartar esos cambios?";

async function startService() {
  const fake = await startFakeService((req, res) => {
    const url = new URL(req.url, "http://x");
    const json = (status, value) => sendJson(res, status, value);
    if (url.pathname === "/helix/users") return json(200, { data: [{ id: "42", login: "ana" }] });
    if (url.pathname === "/helix/videos") return json(200, { data: [BROADCAST] });
    if (url.pathname === "/helix/clips") return json(200, { data: [] });
    if (url.pathname === "/helix/streams/markers") {
      return json(200, { data: [{ videos: [{ markers: [{ id: "m1", position_seconds: 50, description: "Remontada" }] }] }] });
    }
    json(404, { message: "Not Found" });
  });
  return { base: fake.base, close: fake.close };
}

// The Twitch session, and an eight-second recording of the whole broadcast
// already downloaded, in the catalogue of the editor's data folder.
function seed(dir) {
  const data = join(dir, "data", IDENTIFIER);
  mkdirSync(join(data, "vods"), { recursive: true });
  writeFileSync(
    join(data, "twitch.json"),
    JSON.stringify({ access_token: "tok-ana", refresh_token: "", login: "ana", user_id: "42", scopes: ["user:read:broadcast"] }),
  );
  const media = makeClip(join(dir, "twitch-vod-3001.mp4"), { width: 320, height: 180, seconds: 8 });
  const metadata = {
    schema_version: 1,
    provider: "twitch",
    video_id: "3001",
    broadcaster_id: "42",
    broadcaster_login: "ana",
    title: "Final",
    game_id: "9",
    game_name: "Juego",
    created_at: BROADCAST.created_at,
    duration_ms: 60000,
    url: BROADCAST.url,
    quality: "original",
    media_path: media,
    downloaded_at_unix_ms: 1790000000000,
    markers: [{ description: "Remontada", position_ms: 50000 }],
    chapters: [],
    origin_ms: 0,
    covers_ms: 0,
  };
  writeFileSync(join(data, "vods", "3001.json"), JSON.stringify(metadata, null, 2));
  return media;
}

// Records every command the page sends, holds back the ones asked for, and
// writes down every text of the dialog's status.
async function watchPage(page) {
  await page.evaluate(async () => {
    const { state } = await import("/state.js");
    window.__calls = [];
    window.__args = {};
    window.__reviews = [];
    window.__gates = {};
    window.__statuses = [];
    const send = window.fetch.bind(window);
    window.fetch = async (url, init) => {
      if (String(url).includes("/__cvt/call") && typeof init?.body === "string") {
        const msg = JSON.parse(init.body);
        if (msg.kind === "invoke") {
          window.__calls.push(msg.command);
          window.__args[msg.command] = msg.args;
          const gate = window.__gates[msg.command];
          if (gate) await gate.promise;
        }
      }
      return send(url, init);
    };
    window.__hold = (command) => {
      let release;
      const promise = new Promise((r) => (release = r));
      window.__gates[command] = { promise, release };
    };
    window.__release = (command) => {
      const gate = window.__gates[command];
      delete window.__gates[command];
      gate.release();
    };
    // Whether the results' buttons could be pressed, each time they are drawn.
    const results = document.getElementById("batchResults");
    new MutationObserver(() => {
      const buttons = [...results.querySelectorAll(".batch-review")];
      if (buttons.length) window.__reviews.push({ active: state.batch.active, enabled: buttons.some((b) => !b.disabled) });
    }).observe(results, { childList: true });
    const status = document.getElementById("batchStatus");
    new MutationObserver(() => window.__statuses.push(status.textContent)).observe(status, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
}

const calls = (page) => page.evaluate(() => window.__calls.slice());
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const dialogOpen = (page) => page.evaluate(() => document.getElementById("batchDialog").open);
const noteIsError = (page) => page.evaluate(() => document.getElementById("momentsNote").classList.contains("error"));
const momentTitles = (page) => page.$$eval("#momentList .moment-title", (n) => n.map((x) => x.textContent));
const ticked = (page) => page.$$eval("#momentList .batch-mark", (n) => n.map((x) => x.checked));
const tick = (page, title) =>
  page.evaluate((t) => {
    const row = [...document.querySelectorAll("#momentList li")].find((li) => li.querySelector(".moment-title").textContent === t);
    row.querySelector(".batch-mark").click();
  }, title);

const resultRows = (page) =>
  page.$$eval("#batchResults li", (lis) =>
    lis.map((li) => ({
      lines: [...li.querySelectorAll("p")].map((p) => p.textContent),
      review: li.querySelector(".batch-review")?.textContent ?? null,
    })),
  );

// The editor with the broadcast chosen, the recording loaded in the player,
// an unsaved change, and the moments: the marker's, two short ones and one
// that runs past the broadcast's end.
async function openBroadcast(dialogs, dir = tempDir()) {
  const svc = await startService();
  const media = seed(dir);
  const ed = await openEditor({
    dir,
    dialogs,
    env: { CORVANTA_TWITCH_ID_URL: svc.base, CORVANTA_TWITCH_HELIX_URL: `${svc.base}/helix/` },
  });
  const { page } = ed;
  await until(page, async () => (await import("/state.js")).state.twitch?.connected, null, { what: "the session" });
  await page.click("#streamsBtn");
  await until(page, () => document.querySelectorAll(".stream-row").length === 1, null, { what: "the broadcasts" });
  await page.click(".stream-row");
  await until(page, () => document.querySelectorAll("#momentList li").length === 1, null, { what: "the marker's moment" });
  // The recording from the catalogue into the player.
  await page.click("#loadVodBtn");
  await until(page, async () => (await import("/state.js")).state.durationMs > 0, null, { what: "the recording" });
  assert.equal((await pageState(page)).sourcePath, media);
  await page.evaluate(() =>
    import("/moments.js").then((m) =>
      m.addMoments("sound", [
        { title: "Primera", score: 0.9, start_ms: 1000, end_ms: 3000, why: "", clips: [], markers: [] },
        { title: "", score: 0.8, start_ms: 4000, end_ms: 6000, why: "", clips: [], markers: [] },
        { title: "Tarde", score: 0.1, start_ms: 59000, end_ms: 61000, why: "", clips: [], markers: [] },
      ]),
    ),
  );
  // An unsaved change of the edit.
  await page.evaluate(() => document.getElementById("optNormalize").click());
  await watchPage(page);
  return { ed, page, dir, svc };
}

// The steps share one editor on the broadcast, each from where the last one
// left the moments' marks and the dialog.
describe("the batch dialog before a clip is made", { skip: opts.skip }, () => {
  let ed;
  let page;
  let svc;
  before(async () => {
    ({ ed, page, svc } = await openBroadcast(["/carpeta-que-no-se-usa", null]));
  }, { timeout: opts.timeout });
  after(async () => {
    await ed?.close();
    await svc?.close();
  });

  test("the marks start clear; Marcar todos marks and unmarks every moment, four ticks read Desmarcar todos, a redraw keeps them", opts, async () => {
    assert.deepEqual(await momentTitles(page), ["Primera", "Momento sin título", "Remontada", "Tarde"]);
    assert.deepEqual(await ticked(page), [false, false, false, false]);
    assert.equal(await text(page, "batchOpenBtn"), "Montar seleccionados (0)");
    assert.equal(await page.evaluate(() => document.getElementById("batchOpenBtn").disabled), true);
    assert.equal(await page.evaluate(() => document.getElementById("batchLastBtn").hidden), true);

    // "Marcar todos" marks every moment and turns into "Desmarcar todos".
    const markAll = [
      ["Desmarcar todos", [true, true, true, true], "Montar seleccionados (4)"],
      ["Marcar todos", [false, false, false, false], "Montar seleccionados (0)"],
    ];
    for (const [label, boxes, open] of markAll) {
      await page.click("#batchMarkAllBtn");
      assert.equal(await text(page, "batchMarkAllBtn"), label);
      assert.deepEqual(await ticked(page), boxes);
      assert.equal(await text(page, "batchOpenBtn"), open);
    }
    // Ticking one by one: all four ticked reads "Desmarcar todos" too.
    for (const title of ["Primera", "Momento sin título", "Remontada", "Tarde"]) await tick(page, title);
    assert.equal(await text(page, "batchMarkAllBtn"), "Desmarcar todos");
    // The marks live on the moments: a redraw keeps them.
    await page.evaluate(() => import("/moments.js").then((m) => m.renderMoments()));
    assert.deepEqual(await ticked(page), [true, true, true, true]);
    assert.deepEqual(ed.errors, []);
  });

  test("a ticked moment that runs past the broadcast's end is an error and opens no dialog", opts, async () => {
    await tick(page, "Remontada");
    await page.click("#batchOpenBtn");
    assert.equal(await text(page, "momentsNote"), "Error: Hay un momento con tiempos inválidos.");
    assert.equal(await noteIsError(page), true);
    assert.equal(await dialogOpen(page), false);
    await tick(page, "Tarde");
    assert.equal(await text(page, "batchOpenBtn"), "Montar seleccionados (2)");
    assert.deepEqual(ed.errors, []);
  });

  test("other work of the editor keeps the dialog closed and says why", opts, async () => {
    const busy = [
      ["a broadcast task", "import('/vod-download.js').then((m) => m.beginVodTask('sound'))", "import('/vod-download.js').then((m) => m.endVodTask())"],
      ["an export", "import('/state.js').then((m) => (m.state.exporting = true))", "import('/state.js').then((m) => (m.state.exporting = false))"],
      ["a transcription", "import('/state.js').then((m) => (m.state.transcribing = true))", "import('/state.js').then((m) => (m.state.transcribing = false))"],
      ["an assistant request", "import('/state.js').then((m) => (m.state.assistant.waiting = true))", "import('/state.js').then((m) => (m.state.assistant.waiting = false))"],
    ];
    for (const [what, begin, end] of busy) {
      await page.evaluate(begin);
      await page.click("#batchOpenBtn");
      assert.equal(await text(page, "momentsNote"), BUSY, what);
      assert.equal(await noteIsError(page), true, what);
      assert.equal(await dialogOpen(page), false, what);
      await page.evaluate(end);
    }
    assert.deepEqual(ed.errors, []);
  });

  test("opening the dialog stops playback and shows the plan, preset from the editor's choices", opts, async () => {
    // The language select is locked without the speech engine; its value
    // is still the editor's choice.
    await page.evaluate(() => {
      document.getElementById("language").value = "en";
      document.getElementById("optBlurBg").checked = true;
    });
    await page.evaluate(async () => (await import("/state.js")).state.clock.playing || document.getElementById("playBtn").click());
    await until(page, async () => (await import("/state.js")).state.clock.playing, null, { what: "playback" });
    await page.click("#batchOpenBtn");
    assert.equal(await dialogOpen(page), true);
    assert.equal((await pageState(page)).clock.playing, false, "playback stops");
    assert.deepEqual(await page.$$eval("#batchPlan li", (n) => n.map((x) => x.textContent)), [
      "Primera · 0:01 → 0:03",
      "Momento sin título · 0:04 → 0:06",
    ]);
    assert.equal(await text(page, "batchStatus"), PLAN_STATUS);
    assert.ok((await text(page, "batchBody")).includes(HINT));
    const options = await page.evaluate(async () => {
      const { state } = await import("/state.js");
      const get = (id) => document.getElementById(id);
      return {
        templates: [...get("batchTemplate").options].map((o) => o.value),
        all: state.templates.map((t) => t.id),
        template: get("batchTemplate").value,
        editorTemplate: get("templateSelect").value,
        models: get("batchModel").options.length,
        captions: [get("batchCaptions").checked, get("batchCaptions").disabled],
        note: get("batchCaptionsNote").textContent,
        language: get("batchLanguage").value,
        languages: [...get("batchLanguage").options].map((o) => `${o.value}:${o.textContent}`),
        blur: get("batchBlur").checked,
        labels: [...get("batchBody").querySelectorAll("label.check")].map((l) => l.textContent.trim()),
        start: get("batchStartBtn").textContent,
      };
    });
    assert.deepEqual(options.templates, options.all);
    assert.ok(options.all.length > 0);
    assert.equal(options.template, options.editorTemplate);
    // No speech model is installed in this data folder.
    assert.equal(options.models, 0);
    assert.deepEqual(options.captions, [false, true]);
    assert.equal(options.note, "Para generar subtítulos, instala el motor y descarga un modelo desde Subtítulos.");
    assert.equal(options.language, "en");
    assert.deepEqual(options.languages, ["es:Español", "en:Inglés", "auto:Detectar"]);
    assert.equal(options.blur, true);
    assert.deepEqual(options.labels, ["Generar subtítulos", "Rellenar bordes con fondo desenfocado"]);
    assert.equal(options.start, "Elegir carpeta y generar");
    assert.deepEqual(ed.errors, []);
  });

  test("with the dialog open, Space, the Ctrl shortcuts and a dropped file do nothing", opts, async () => {
    assert.equal(await dialogOpen(page), true);
    const was = await pageState(page);
    await page.evaluate(() => (window.__calls.length = 0));
    await page.keyboard.press("Space");
    await page.keyboard.press("Control+s");
    await page.keyboard.press("Control+z");
    await page.evaluate(() => window.__CORVANTA__.__deliver("shell://drag-drop", { paths: ["/tmp/otro.mp4"] }));
    await new Promise((r) => setTimeout(r, 300));
    const now = await pageState(page);
    assert.equal(now.clock.playing, false);
    assert.equal(now.sourcePath, was.sourcePath);
    assert.equal(now.dirty, true);
    assert.deepEqual(await calls(page), []);
    assert.deepEqual(ed.errors, []);
  });

  test("Escape while the folder picker is open cancels the batch before it begins; the dialog stays, a second start starts nothing", opts, async () => {
    await page.evaluate(() => window.__hold("pick_vod_folder"));
    await page.click("#batchStartBtn");
    await until(page, () => window.__calls.includes("pick_vod_folder"), null, { what: "the folder picker" });
    const held = await page.evaluate(() => {
      const get = (id) => document.getElementById(id);
      return ["batchTemplate", "batchModel", "batchCaptions", "batchLanguage", "batchBlur", "batchCloseBtn", "batchStartBtn"].filter(
        (id) => !get(id).disabled,
      );
    });
    assert.deepEqual(held, [], "options, close and start are disabled");
    await page.evaluate(() => import("/batch.js").then((m) => m.startBatchMontage()));
    await page.keyboard.press("Escape");
    assert.equal(await dialogOpen(page), true);
    assert.equal(await text(page, "batchStatus"), CANCELLING);
    await page.keyboard.press("Escape");
    assert.equal(await dialogOpen(page), true);
    await page.evaluate(() => window.__release("pick_vod_folder"));
    await until(page, () => document.getElementById("batchStatus").textContent === "Lote cancelado antes de empezar.", null, {
      what: "the early end",
    });
    assert.deepEqual(await calls(page), ["pick_vod_folder"]);
    assert.equal(await page.evaluate(() => document.getElementById("batchStartBtn").disabled), false);
    assert.equal(await page.evaluate(() => document.getElementById("batchCloseBtn").disabled), false);
    assert.deepEqual(ed.errors, []);
  });

  test("no folder chosen: the status says so and the user may try again", opts, async () => {
    await page.click("#batchStartBtn");
    await until(page, () => document.getElementById("batchStatus").textContent.startsWith("No se eligió"), null, {
      what: "no folder",
    });
    assert.equal(await text(page, "batchStatus"), "No se eligió carpeta. Puedes volver a intentarlo.");
    assert.deepEqual(await calls(page), ["pick_vod_folder", "pick_vod_folder"]);
    assert.equal(await page.evaluate(() => document.getElementById("batchStartBtn").hidden), false);
    assert.deepEqual(ed.errors, []);
  });

  test("with no batch running, Escape closes the dialog; nothing was made, so there is no last batch to see again", opts, async () => {
    await page.keyboard.press("Escape");
    assert.equal(await dialogOpen(page), false);
    assert.equal(await page.evaluate(() => document.getElementById("batchLastBtn").hidden), true);
    assert.deepEqual(ed.errors, []);
  });
});

test("a batch of two clips: a refused start, progress, results, a clip opened in the editor, the last batch again, and a cancel sent with the first event", opts, async () => {
  const dir = tempDir();
  const dest = join(dir, "lotes");
  mkdirSync(dest);
  const { ed, page, svc } = await openBroadcast([join(dir, "no-existe"), dest, true, dest], dir);
  try {
    await tick(page, "Primera");
    await tick(page, "Momento sin título");
    await page.click("#batchOpenBtn");
    assert.equal(await dialogOpen(page), true);
    // A template without cameras, so no face search runs.
    const template = await page.evaluate(async () => (await import("/state.js")).state.templates.find((t) => t.webcams_needed === 0)?.id);
    assert.ok(template);
    await page.selectOption("#batchTemplate", template);

    // A folder that is not there: the backend's refusal, and no results.
    await page.click("#batchStartBtn");
    await until(page, () => document.getElementById("batchStatus").textContent.startsWith("El lote no pudo"), null, {
      what: "the refusal",
    });
    assert.equal(await text(page, "batchStatus"), "El lote no pudo terminar: Elige una carpeta de salida existente.");
    assert.equal(await page.evaluate(() => document.getElementById("batchStatus").classList.contains("error")), true);
    assert.deepEqual(await resultRows(page), []);
    assert.equal(await page.evaluate(() => document.getElementById("batchStartBtn").hidden), false);
    assert.equal(await page.evaluate(() => document.getElementById("batchLastBtn").hidden), true);

    // The run.
    await page.evaluate(() => (window.__statuses.length = 0));
    await page.click("#batchStartBtn");
    await until(page, () => document.getElementById("batchStatus").textContent.includes(" terminados · "), null, {
      timeout: 240000,
      what: "the batch",
    });
    const request = await page.evaluate(() => window.__args.montage_batch.request);
    assert.deepEqual(request.moments, [
      { title: "Primera", start_ms: 1000, end_ms: 3000 },
      { title: "Momento sin título", start_ms: 4000, end_ms: 6000 },
    ]);
    assert.equal(request.stream.id, "3001");
    assert.equal(request.destination, dest);
    assert.equal(request.template_id, template);
    assert.deepEqual(
      [request.quality, request.download_mode, request.captions, request.model, request.language, request.blurred_background, request.video_quality],
      ["original", "fast", false, null, "es", false, 23],
    );
    assert.ok("caption_style" in request && "caption_grouping" in request);

    const final = await text(page, "batchStatus");
    const match = final.match(/^2 terminados · 0 fallidos · 0 cancelados\. Carpeta: (.+)$/);
    assert.ok(match, final);
    const folder = match[1];
    assert.match(folder, new RegExp(`^${dest}/clips-\\d+-0$`));
    const statuses = await page.evaluate(() => window.__statuses.slice());
    assert.equal(statuses[0], "Preparando el lote…");
    const running = statuses.slice(1, -1);
    assert.ok(running.length > 0);
    for (const s of running) assert.match(s, /^(1\/2 · Primera|2\/2 · Momento sin título) · \S.*$/);
    for (const s of ["1/2 · Primera · Recortando el momento…", "1/2 · Primera · Exportando MP4…", "2/2 · Momento sin título · Clip terminado"]) {
      assert.ok(running.includes(s), `${s}\n${statuses.join("\n")}`);
    }
    assert.ok(running.indexOf("1/2 · Primera · Clip terminado") < running.indexOf("2/2 · Momento sin título · Recortando el momento…"));
    assert.equal(await page.evaluate(() => document.getElementById("batchProgressFill").style.width), "100%");
    assert.equal(await page.evaluate(() => document.getElementById("batchStartBtn").hidden), true);
    assert.equal(await page.evaluate(() => document.getElementById("batchCancelBtn").hidden), true);

    const clip = (n, start) => join(folder, `00${n}-${start}`);
    const expected = [
      { lines: ["Primera · Terminado", join(clip(1, 1000), "clip.mp4")], review: "Revisar en el editor" },
      { lines: ["Momento sin título · Terminado", join(clip(2, 4000), "clip.mp4")], review: "Revisar en el editor" },
    ];
    assert.deepEqual(await resultRows(page), expected);
    for (const n of [[1, 1000], [2, 4000]]) {
      for (const f of ["origen.mp4", "proyecto.cvtclip", "clip.mp4"]) assert.ok(existsSync(join(clip(...n), f)), join(clip(...n), f));
    }
    assert.equal(JSON.parse(readFileSync(join(folder, "lote.json"), "utf8")).cancelled, false);
    // The rows that arrived during the run could not be opened until it ended.
    const reviews = await page.evaluate(() => window.__reviews.slice());
    assert.ok(reviews.some((r) => r.active), JSON.stringify(reviews));
    assert.ok(reviews.every((r) => !(r.active && r.enabled)), JSON.stringify(reviews));
    assert.equal(await page.evaluate(() => document.getElementById("batchLastBtn").hidden), false);

    // The first clip into the editor, over the unsaved change.
    assert.equal((await pageState(page)).dirty, true);
    await page.click("#batchResults li:nth-child(1) .batch-review");
    await until(page, async () => (await import("/state.js")).state.projectPath?.endsWith("/001-1000/proyecto.cvtclip"), null, {
      what: "the clip's project",
    });
    assert.deepEqual(await page.evaluate(() => window.__questions.slice()), [REVIEW_QUESTION]);
    assert.equal(await dialogOpen(page), false);
    const opened = await pageState(page);
    assert.equal(opened.lastExport, join(clip(1, 1000), "clip.mp4"));
    assert.equal(opened.stage, "result");
    assert.equal(opened.sourcePath, join(clip(1, 1000), "origen.mp4"));
    await until(page, () => document.querySelector("video")?.readyState >= 2, null, { what: "the clip's video" });
    await page.evaluate(() => document.querySelector("video").play());
    await until(page, () => document.querySelector("video").currentTime > 0.3, null, { what: "playback" });

    // "Ver último lote" shows the same results again.
    await page.click("#batchLastBtn");
    assert.equal(await dialogOpen(page), true);
    assert.equal(await text(page, "batchStatus"), final);
    assert.deepEqual(await resultRows(page), expected);
    await page.click("#batchCloseBtn");
    assert.equal(await dialogOpen(page), false);

    // A cancel pressed before the first event waits for it, and is sent then.
    await page.click("#batchOpenBtn");
    await page.evaluate(() => {
      window.__hold("montage_batch");
      window.__statuses.length = 0;
      window.__calls.length = 0;
    });
    await page.click("#batchStartBtn");
    await until(page, () => window.__calls.includes("montage_batch"), null, { what: "the batch call" });
    assert.equal(await page.evaluate(() => document.getElementById("batchCancelBtn").hidden), false);
    assert.equal(await text(page, "batchCancelBtn"), "Cancelar lote");
    await page.click("#batchCancelBtn");
    assert.equal(await text(page, "batchStatus"), CANCELLING);
    assert.equal(await page.evaluate(() => document.getElementById("batchCancelBtn").disabled), true);
    // Pressing again, or Escape, sends nothing more.
    await page.keyboard.press("Escape");
    await page.evaluate(() => import("/batch.js").then((m) => m.cancelBatchMontage()));
    assert.deepEqual(await calls(page), ["pick_vod_folder", "montage_batch"]);
    await page.evaluate(() => window.__release("montage_batch"));
    await until(page, () => document.getElementById("batchStatus").textContent.includes(" cancelados. Carpeta: "), null, {
      timeout: 120000,
      what: "the cancelled batch",
    });
    assert.deepEqual(await calls(page), ["pick_vod_folder", "montage_batch", "cancel_montage_batch"]);
    const after = await page.evaluate(() => window.__statuses.slice());
    assert.deepEqual(after.slice(0, 2), ["Preparando el lote…", CANCELLING]);
    assert.equal(after.length, 3, after.join("\n"));
    const summary = await text(page, "batchStatus");
    const cancelledFolder = summary.match(/Carpeta: (.+)$/)[1];
    const manifest = JSON.parse(readFileSync(join(cancelledFolder, "lote.json"), "utf8"));
    assert.equal(manifest.cancelled, true);
    assert.equal(manifest.clips.at(-1).status, "cancelled");
    const ready = manifest.clips.filter((c) => c.status === "ready").length;
    assert.equal(summary, `${ready} terminados · 0 fallidos · ${2 - ready} cancelados. Carpeta: ${cancelledFolder}`);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
    await svc.close();
  }
});
