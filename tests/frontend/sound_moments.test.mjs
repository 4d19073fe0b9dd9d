// The streams panel's searches without the viewers on the real page against
// `corvanta-clip serve`: "Buscar momentos por sonido" with real yt-dlp
// fetching a broadcast's audio-only variant from a loopback service (or a
// recording already in the catalogue), and "Mirar el HUD (Dead by Daylight)"
// on a generated recording whose lower-left portraits change.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { sendJson, startFakeService } from "./fake_service.mjs";
import { helixVideo, openEditor, pageState, scaled, skipReason, skipWithout, tempDir, until } from "./support.mjs";

const ytDlpMissing = (process.env.PATH || "").split(":").some((d) => d && existsSync(join(d, "yt-dlp")))
  ? null
  : "yt-dlp (not on the PATH)";
const opts = { skip: skipReason ?? skipWithout(ytDlpMissing) ?? false, timeout: scaled(400000) };

const IDENTIFIER = "com.corvantastudio.corvantaclipedit";
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const hasError = (page, id) => page.evaluate((i) => document.getElementById(i).classList.contains("error"), id);

const NOISY = "2026-11-02T18:00:00Z";
const video = (id, title, createdAt) => helixVideo(id, { title, created_at: createdAt, duration: "1m30s" });

const ffmpeg = (...args) => execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", ...args]);

// A minute of sound: a quiet tone with a louder and a very loud stretch, as
// HLS segments of a picture variant and an audio-only one.
function makeBroadcast(dir) {
  mkdirSync(dir, { recursive: true });
  const sound = "aevalsrc='0.05*sin(2*PI*440*t)+0.15*sin(2*PI*880*t)*between(t,10.25,13.25)" +
    "+0.4*sin(2*PI*660*t)*between(t,40.25,42.25)':s=48000:d=60";
  const hls = (name, prefix) => [
    "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
    "-hls_segment_filename", join(dir, `${prefix}%03d.ts`), join(dir, name),
  ];
  ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=60", "-f", "lavfi", "-i", sound,
    "-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-c:a", "aac", ...hls("index.m3u8", "seg"));
  ffmpeg("-f", "lavfi", "-i", sound, "-c:a", "aac", ...hls("audio.m3u8", "aud"));
  return dir;
}

// 90 s of the game's display at 2 fps with a steady tone: from the top, the
// portraits turn white 20 s to 75 s, red from 25 s, white from 30 s, red from 70 s.
function makeRecording(path) {
  ffmpeg("-f", "lavfi", "-i", "color=c=0x404040:s=640x360:r=2:d=90", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=90",
    "-vf",
    "drawbox=x=0:y=205:w=60:h=17:c=white:t=fill:enable='between(t,20,74.9)'," +
      "drawbox=x=0:y=227:w=60:h=17:c=red:t=fill:enable='gte(t,25)'," +
      "drawbox=x=0:y=247:w=60:h=17:c=white:t=fill:enable='gte(t,30)'," +
      "drawbox=x=0:y=267:w=60:h=17:c=red:t=fill:enable='gte(t,70)'",
    "-c:v", "libx264", "-preset", "ultrafast", "-g", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path);
  return path;
}

async function startService(dir) {
  const media = makeBroadcast(join(dir, "broadcast"));
  const svc = { requests: [] };
  const fake = await startFakeService((req, res) => {
    svc.requests.push(req.url);
    const url = new URL(req.url, "http://x");
    const json = (status, value) => sendJson(res, status, value);
    const path = url.pathname;
    if (path === "/helix/videos") {
      return json(200, {
        data: [
          video("3001", "Con ruido", NOISY),
          video("3002", "Grabado", "2026-11-03T18:00:00Z"),
          video("3003", "Vacío", "2026-11-04T18:00:00Z"),
        ],
      });
    }
    if (path === "/helix/clips") {
      // One viewer's clip, of the noisy broadcast only.
      const clip = {
        id: "Uno", video_id: "3001", vod_offset: 20, duration: 30, view_count: 9, creator_name: "Luis",
        title: "Risas", url: "https://clips.twitch.tv/Uno", thumbnail_url: "",
      };
      return json(200, { data: url.searchParams.get("started_at") === NOISY ? [clip] : [] });
    }
    if (path === "/helix/streams/markers") {
      const id = url.searchParams.get("video_id");
      const markers = id === "3002" ? [{ id: "m", position_seconds: 50, description: "Remate" }] : [];
      return json(200, { data: [{ videos: [{ video_id: id, markers }] }] });
    }
    const master = path.match(/^\/videos\/(\d+)$/);
    if (master) {
      res.writeHead(200, { "content-type": "application/vnd.apple.mpegurl" });
      return res.end(
        "#EXTM3U\n" +
          '#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x90,CODECS="avc1.64000b,mp4a.40.2"\n/variant/index.m3u8\n' +
          '#EXT-X-STREAM-INF:BANDWIDTH=130000,CODECS="mp4a.40.2"\n/variant/audio.m3u8\n',
      );
    }
    const variant = path.match(/^\/variant\/(index|audio)\.m3u8$/);
    if (variant) {
      const body = readFileSync(join(media, `${variant[1]}.m3u8`), "utf8").replace(/^(seg|aud)/gm, "/seg/$1");
      res.writeHead(200, { "content-type": "application/vnd.apple.mpegurl" });
      return res.end(body);
    }
    const segment = path.match(/^\/seg\/((?:seg|aud)\d+\.ts)$/);
    if (segment && existsSync(join(media, segment[1]))) {
      res.writeHead(200, { "content-type": "video/mp2t" });
      return res.end(readFileSync(join(media, segment[1])));
    }
    json(404, { message: "Not Found" });
  });
  svc.base = fake.base;
  svc.close = fake.close;
  svc.broadcastRequests = () => svc.requests.filter((u) => /^\/(videos|variant|seg)\//.test(u)).length;
  return svc;
}

function storeProfile(dir, recording) {
  const folder = join(dir, "data", IDENTIFIER);
  mkdirSync(join(folder, "vods"), { recursive: true });
  writeFileSync(
    join(folder, "twitch.json"),
    JSON.stringify({ access_token: "tok-ana", refresh_token: "", login: "ana", user_id: "42", scopes: ["user:read:broadcast"] }),
  );
  // The whole recording of 3002, as a finished download leaves it in the catalogue.
  writeFileSync(
    join(folder, "vods", "3002.json"),
    JSON.stringify({
      schema_version: 1, provider: "twitch", video_id: "3002", broadcaster_id: "42", broadcaster_login: "ana",
      title: "Grabado", game_id: "9", game_name: "Juego", created_at: "2026-11-02T18:00:00Z", duration_ms: 90000,
      url: "https://www.twitch.tv/videos/3002", quality: "720", media_path: recording, downloaded_at_unix_ms: 1,
      markers: [],
    }),
  );
  return join(folder, "vods");
}

const rows = (page) =>
  page.$$eval("#momentList li", (lis) =>
    lis.map((li) => ({
      score: Number(li.querySelector(".moment-score").textContent),
      title: li.querySelector(".moment-title").textContent,
      detail: li.querySelector(".moment-detail").textContent,
    })),
  );

const SOUND_DONE = " momento(s) encontrados escuchando el directo entero. Con «Traer del VOD» se baja solo ese tramo en vídeo.";
const LOUD_DETAIL = /^\d+:\d\d · \+\d+\.\d dB sobre el fondo · \d+ s$/;

async function chooseAndWait(page, n, count) {
  await page.click(`#streamList li:nth-child(${n}) button`);
  await until(page, (c) => document.querySelectorAll("#momentList li").length === c &&
    !document.getElementById("momentsNote").textContent.startsWith("Leyendo"), count, { what: `the moments of ${n}` });
}

// Waits until the panel's busy mark is gone after a search started by `click`.
async function runSearch(page, button) {
  await page.click(`#${button}`);
  await until(page, async () => !(await import("/vod-download.js")).vodTaskRunning(), null, {
    timeout: 240000,
    what: `the end of ${button}`,
  });
}

// The steps share one editor and one broadcast service, each from where the
// last one left the broadcast list and its moments.
describe("searching by sound and reading the game's display, beside the viewers' moments", { skip: opts.skip }, () => {
  let svc;
  let vods;
  let ed;
  let page;
  before(async () => {
    const dir = tempDir();
    svc = await startService(dir);
    const recording = makeRecording(join(dir, "grabado.mp4"));
    vods = storeProfile(dir, recording);
    ed = await openEditor({
      dir,
      env: { CORVANTA_TWITCH_HELIX_URL: `${svc.base}/helix/`, CORVANTA_TWITCH_WEB_URL: svc.base },
    });
    page = ed.page;
    await page.evaluate(() => {
      window.__lines = [];
      const line = document.getElementById("vodProgressText");
      new MutationObserver(() => window.__lines.push(line.textContent)).observe(line, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
  }, { timeout: opts.timeout });
  after(async () => {
    await ed?.close();
    await svc?.close();
  });
  const lines = () => page.evaluate(() => window.__lines.splice(0));

  test("the rows the sound and display answers become", opts, async () => {
    // The rows the answers become.
    const shaped = await page.evaluate(async () => {
      const m = await import("/sound-moments.js");
      return [
        m.soundMoment({ desde_ms: 2000, hasta_ms: 17500, pico_ms: 9000, fuerza_db: 9.96 }),
        m.soundMoment({ desde_ms: 0, hasta_ms: 1400, pico_ms: 0, fuerza_db: 31 }),
        m.hudMoment({ desde_ms: 8000, hasta_ms: 36000, carriles: 3 }),
        m.hudMoment({ desde_ms: 0, hasta_ms: 6000, carriles: 4 }),
      ];
    });
    const row = (start_ms, end_ms, score, title, why) => ({ start_ms, end_ms, score, title, why, clips: [], markers: [] });
    assert.deepEqual(shaped, [
      row(2000, 17500, 9.96 / 20, "Sube el volumen", "+10.0 dB sobre el fondo · 16 s"),
      row(0, 1400, 1, "Sube el volumen", "+31.0 dB sobre el fondo · 1 s"),
      row(8000, 36000, 0.75, "3 supervivientes a la vez", "El HUD dice que 3 retratos cambiaron de estado juntos"),
      row(0, 6000, 1, "4 supervivientes a la vez", "El HUD dice que 4 retratos cambiaron de estado juntos"),
    ]);
    assert.deepEqual(ed.errors, []);
  });

  test("with no broadcast chosen the searches are not offered, and a call is refused", opts, async () => {
    // No broadcast chosen yet: the buttons are not offered, and a call is refused.
    assert.equal(await page.evaluate(() => document.getElementById("listenVodBtn").hidden), true);
    await page.evaluate(async () => (await import("/sound-moments.js")).listenToVod());
    assert.equal(await text(page, "streamsNote"), "Elige antes un VOD de la lista.");
    assert.equal(await hasError(page, "streamsNote"), true);
    assert.equal(await text(page, "vodProgressText"), "Elige antes un VOD de la lista.");

    await page.click("#streamsBtn");
    await until(page, () => document.querySelectorAll("#streamList li").length === 3, null, { what: "the broadcasts" });
    await chooseAndWait(page, 1, 1);
    assert.equal(await page.evaluate(() => document.getElementById("listenVodBtn").hidden), false);
    assert.equal(await text(page, "hudVodBtn"), "Mirar el HUD (Dead by Daylight)");
    assert.deepEqual(ed.errors, []);
  });

  test("a broadcast not on disk: only its sound comes down and is listened to; again, the file on disk is, and the sound rows are replaced", opts, async () => {
    const viewers = (await rows(page))[0];
    // Not on disk: only its sound comes down, then it is listened to.
    await lines();
    await runSearch(page, "listenVodBtn");
    const seen = await lines();
    assert.equal(seen[0], "Buscando el audio del directo…", seen.join("\n"));
    assert.ok(seen.some((l) => l.startsWith("Bajando solo el audio · ")), seen.join("\n"));
    assert.ok(seen.some((l) => l.startsWith("Escuchando · ") || /^\d+ momentos/.test(l)), seen.join("\n"));
    assert.equal(await text(page, "streamsNote"), `2${SOUND_DONE}`);
    assert.equal(await hasError(page, "streamsNote"), false);
    assert.equal(await text(page, "vodProgressText"), `2${SOUND_DONE}`);
    assert.equal(await page.evaluate(() => document.getElementById("vodProgressFill").style.width), "100%");
    assert.ok(existsSync(join(vods, "audio-3001.m4a")));
    const first = await rows(page);
    assert.equal(first.length, 3);
    assert.deepEqual(first.filter((r) => r.title !== "Sube el volumen"), [viewers]);
    const loud = first.filter((r) => r.title === "Sube el volumen");
    assert.equal(loud.length, 2);
    for (const r of loud) assert.match(r.detail, LOUD_DETAIL);
    assert.deepEqual(first.map((r) => r.score), first.map((r) => r.score).sort((a, b) => b - a));
    // The louder stretch ranks higher, and neither one reaches the cap.
    const strength = (r) => Number(r.detail.match(/\+(\d+\.\d) dB/)[1]);
    assert.ok(strength(loud[0]) > strength(loud[1]), JSON.stringify(loud));
    assert.ok(loud.every((r) => r.score < 100), JSON.stringify(loud));

    // Again: the file on disk is listened to, and the sound rows are replaced.
    const asked = svc.broadcastRequests();
    await runSearch(page, "listenVodBtn");
    assert.equal(svc.broadcastRequests(), asked);
    assert.deepEqual(await rows(page), first);
    const kinds = (await pageState(page)).moments.map((m) => m.kind).sort();
    assert.deepEqual(kinds, ["sound", "sound", "twitch"]);
    assert.deepEqual(ed.errors, []);
  });

  test("while other work on the broadcast runs, no search starts", opts, async () => {
    // While other work on the broadcast runs, nothing starts.
    await page.evaluate(async () => ((await import("/state.js")).state.downloadingVod = true));
    await page.evaluate(async () => (await import("/sound-moments.js")).listenToVod());
    assert.equal(await text(page, "streamsNote"), "Ya hay algo en marcha. Espera a que termine.");
    assert.equal(await hasError(page, "streamsNote"), true);
    await page.evaluate(async () => ((await import("/state.js")).state.downloadingVod = false));
    assert.deepEqual(ed.errors, []);
  });

  test("the game's display is read from video only", opts, async () => {
    // The game's display is read from video only.
    await runSearch(page, "hudVodBtn");
    assert.equal(
      await text(page, "streamsNote"),
      "El HUD se lee del vídeo, y este VOD no está descargado. La pista de audio no sirve para esto. " +
        "Descarga el VOD, o trae los tramos que te interesen y míralos en el editor.",
    );
    assert.equal(await hasError(page, "streamsNote"), true);
    assert.deepEqual(ed.errors, []);
  });

  test("a broadcast without any moment gives the display nowhere to look", opts, async () => {
    // A broadcast without any moment gives the display nowhere to look.
    await chooseAndWait(page, 3, 0);
    await runSearch(page, "hudVodBtn");
    assert.equal(
      await text(page, "streamsNote"),
      "Primero pulsa «Buscar momentos por sonido»: el HUD se mira solo donde ya hay algo que mirar, " +
        "para no recorrer cinco horas de vídeo.",
    );
    assert.equal(await hasError(page, "streamsNote"), true);
    assert.deepEqual(ed.errors, []);
  });

  test("a recording in the catalogue is listened to as it is; its steady sound has no peaks", opts, async () => {
    // A recording in the catalogue is listened to as it is; its steady sound has no peaks.
    await chooseAndWait(page, 2, 1);
    const marked = await rows(page);
    await lines();
    const before = svc.broadcastRequests();
    await runSearch(page, "listenVodBtn");
    const listened = await lines();
    assert.deepEqual(listened.slice(0, 2), ["Buscando el audio del directo…", "Escuchando el VOD que ya tienes…"]);
    assert.equal(svc.broadcastRequests(), before);
    assert.equal(
      await text(page, "streamsNote"),
      "El sonido del directo es muy parejo, así que no hay picos que señalar. " +
        "Puede pasar con un directo tranquilo o con la música muy alta.",
    );
    assert.equal(await hasError(page, "streamsNote"), false);
    assert.deepEqual(await rows(page), marked);
    assert.ok(!readdirSync(vods).some((f) => f.startsWith("audio-3002")));
    assert.deepEqual(ed.errors, []);
  });

  test("around the streamer's marker the portraits change together", opts, async () => {
    const marked = await rows(page);
    // Around the streamer's marker the portraits change together.
    await runSearch(page, "hudVodBtn");
    const note = await text(page, "streamsNote");
    assert.match(note, /^HUD leído en 1 de 1 tramos: [1-9]\d* momento\(s\) donde varios supervivientes cambian de estado a la vez\.$/);
    assert.equal(await hasError(page, "streamsNote"), false);
    const read = await rows(page);
    const hud = read.filter((r) => / supervivientes a la vez$/.test(r.title));
    assert.ok(hud.length >= 1, JSON.stringify(read));
    for (const r of hud) {
      const lanes = Number(r.title.split(" ")[0]);
      assert.ok(lanes >= 2 && lanes <= 4, r.title);
      assert.equal(r.score, Math.round(Math.min(lanes / 4, 1) * 100));
      assert.ok(r.detail.endsWith(`El HUD dice que ${lanes} retratos cambiaron de estado juntos`), r.detail);
    }
    assert.deepEqual(read.filter((r) => !hud.includes(r)), marked);
    assert.deepEqual(read.map((r) => r.score), read.map((r) => r.score).sort((a, b) => b - a));
    assert.deepEqual(ed.errors, []);
  });
});
