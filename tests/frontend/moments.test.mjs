// The moments panel on the real page against `corvanta-clip serve`: a
// loopback stand-in for the service answers the broadcasts, their clips and
// markers and the clip download, and an xdg-open stand-in records the pages
// it is asked to open.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { sendJson, startFakeService } from "./fake_service.mjs";
import {
  browserStandIn,
  helixVideo,
  makeClip,
  openEditor,
  pageState,
  scaled,
  skipReason,
  tempDir,
  until,
} from "./support.mjs";

const opts = { skip: skipReason ?? false, timeout: scaled(240000) };

const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const hidden = (page, id) => page.evaluate((i) => document.getElementById(i).hidden, id);
const hasError = (page, id) => page.evaluate((i) => document.getElementById(i).classList.contains("error"), id);

const FIRST = "2026-11-02T18:00:00Z";
const SECOND = "2026-11-05T18:00:00Z";

const video = (id, title, createdAt) => helixVideo(id, { title, created_at: createdAt, duration: "1h10m" });

const clip = (id, offset, duration, views, creator, title) => ({
  id,
  video_id: "2001",
  vod_offset: offset,
  duration,
  view_count: views,
  creator_name: creator,
  title,
  url: `https://clips.twitch.tv/${id}`,
  thumbnail_url: "",
});

const marker = (id, seconds, description) => ({ id, position_seconds: seconds, description });

async function startService(dir) {
  const media = makeClip(join(dir, "served.mp4"), { seconds: 2 });
  const svc = {
    requests: [],
    // Per broadcast start time: the clips answer, and a gate it waits at.
    clips: {
      [FIRST]: [200, { data: [clip("GranJugada", 100, 30, 50, "Ana", "Gran jugada"), clip("Otro", 110, 20, 10, "ana", "otra toma"), clip("Solo", 200, 30, 5, "Luis", "")] }],
      [SECOND]: [200, { data: [] }],
    },
    gates: {},
    answered: [],
    markers: {
      2001: [marker("m1", 140, "jugada"), marker("m2", 3723, "remontada")],
      2002: [marker("m3", 60, "inicio")],
    },
    markersRefused: false,
  };
  const fake = await startFakeService((req, res) => {
    req.resume();
    req.on("end", async () => {
      svc.requests.push(req.url);
      const json = (status, value) => sendJson(res, status, value);
      const url = new URL(req.url, "http://x");
      const path = url.pathname;
      if (path === "/helix/users") return json(200, { data: [{ id: "42", login: "ana" }] });
      if (path === "/helix/videos") {
        return json(200, { data: [video("2001", "Partida larga", FIRST), video("2002", "Otra partida", SECOND)] });
      }
      if (path === "/helix/clips" && url.searchParams.has("broadcaster_id")) {
        const startedAt = url.searchParams.get("started_at");
        const gate = svc.gates[startedAt];
        if (gate) await gate.promise;
        const [status, body] = svc.clips[startedAt];
        json(status, body);
        svc.answered.push(startedAt);
        return;
      }
      if (path === "/helix/streams/markers") {
        if (svc.markersRefused) return json(403, { message: "Missing scope: user:read:broadcast" });
        const list = svc.markers[url.searchParams.get("video_id")] ?? [];
        return json(200, { data: [{ videos: [{ markers: list }] }] });
      }
      if (path === "/helix/clips") {
        return json(200, { data: [{ id: url.searchParams.get("id"), broadcaster_id: "42", title: "Gran jugada", game_id: "9" }] });
      }
      if (path === "/helix/games") return json(200, { data: [{ id: "9", name: "Juego" }] });
      if (path === "/helix/clips/downloads") {
        return json(200, { data: [{ landscape_download_url: `${svc.base}/media/clip.mp4` }] });
      }
      if (path === "/media/clip.mp4") {
        res.writeHead(200, { "content-type": "video/mp4" });
        return res.end(readFileSync(media));
      }
      json(404, { message: "Not Found" });
    });
  });
  svc.base = fake.base;
  svc.close = fake.close;
  // Holds the clips answer of a broadcast until the returned function runs.
  svc.hold = (startedAt) => {
    let release;
    const promise = new Promise((r) => (release = r));
    svc.gates[startedAt] = { promise };
    return () => {
      delete svc.gates[startedAt];
      release();
    };
  };
  return svc;
}

function storeSession(dir, scopes) {
  const folder = join(dir, "data", "com.corvantastudio.corvantaclipedit");
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    join(folder, "twitch.json"),
    JSON.stringify({ access_token: "tok-ana", refresh_token: "", login: "ana", user_id: "42", scopes }),
  );
}

const rows = (page) =>
  page.$$eval("#momentList li", (lis) =>
    lis.map((li) => ({
      score: li.querySelector(".moment-score").textContent,
      mark: ["top", "mid"].find((m) => li.querySelector(".moment-score").classList.contains(m)) ?? "",
      title: li.querySelector(".moment-title").textContent,
      detail: li.querySelector(".moment-detail").textContent,
      actions: [...li.querySelectorAll(".moment-actions button")].map((b) => b.textContent),
    })),
  );

const COUNT = " momento(s). El orden sale de cuánta gente los cortó y de cuánto se vieron.";
const RECONNECT = " Reconecta Twitch para que cuenten también tus marcadores del directo.";

const chooseStream = (page, n) => page.click(`#streamList li:nth-child(${n}) button`);

test("a broadcast's moments: the reading note, rows best first, the clip, the broadcast's page, late answers and refusals", opts, async () => {
  const dir = tempDir();
  const svc = await startService(dir);
  const browser = browserStandIn(dir);
  storeSession(dir, ["user:read:broadcast"]);
  const ed = await openEditor({
    dir,
    env: {
      PATH: `${browser.bin}:${process.env.PATH}`,
      CORVANTA_TWITCH_ID_URL: svc.base,
      CORVANTA_TWITCH_HELIX_URL: `${svc.base}/helix/`,
    },
  });
  const { page } = ed;
  try {
    await until(page, async () => (await import("/state.js")).state.twitch?.connected, null, { what: "the session" });
    await page.click("#streamsBtn");
    await until(page, () => document.querySelectorAll("#streamList li").length === 2, null, { what: "the broadcasts" });
    assert.equal(await hidden(page, "momentsPanel"), true);

    // Choosing: the title and the reading note while the service thinks.
    const release = svc.hold(FIRST);
    await chooseStream(page, 1);
    assert.equal(await hidden(page, "momentsPanel"), false);
    assert.equal(await text(page, "momentsTitle"), "Partida larga");
    assert.equal(await text(page, "momentsNote"), "Leyendo los clips de ese directo…");
    release();
    await until(page, () => document.querySelectorAll("#momentList li").length === 3, null, { what: "the moments" });
    assert.ok(
      svc.requests.includes(`/helix/clips?broadcaster_id=42&started_at=${FIRST}&first=100`),
      svc.requests.join("\n"),
    );
    assert.deepEqual(await rows(page), [
      {
        score: "74",
        mark: "top",
        title: "Gran jugada",
        detail: "1:43 · lo marcaste en directo · 2 clips de la misma persona · 60 visitas · coinciden casi en el mismo segundo",
        actions: ["Traer clip", "Traer del VOD", "Ver VOD en 2:20"],
      },
      {
        score: "63",
        mark: "mid",
        title: "remontada",
        detail: "1:01:38 · lo marcaste en directo",
        actions: ["Traer del VOD", "Ver VOD en 1:02:03"],
      },
      {
        score: "31",
        mark: "",
        title: "Momento sin título",
        detail: "3:18 · un solo clip · 5 visitas",
        actions: ["Traer clip", "Traer del VOD", "Ver VOD en 3:18"],
      },
    ]);
    assert.equal(await text(page, "momentsNote"), `3${COUNT}`);
    assert.equal(await hasError(page, "momentsNote"), false);

    // The broadcast's page at the marker.
    await page.click("#momentList li:nth-child(2) .watch-vod");
    for (let i = 0; i < 100 && !browser.opened(); i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(browser.opened(), "https://www.twitch.tv/videos/2001?t=1h2m3s\n");

    // The best clip into the editor; the streams panel closes.
    await page.evaluate(() => {
      window.__notes = [];
      const note = document.getElementById("momentsNote");
      new MutationObserver(() => window.__notes.push(note.textContent)).observe(note, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    await page.click("#momentList li:nth-child(1) .bring-clip");
    await until(page, () => window.__notes.includes("Clip cargado en el editor."), null, { what: "the clip" });
    assert.deepEqual(await page.evaluate(() => window.__notes), ["Trayendo «Gran jugada»…", "Clip cargado en el editor."]);
    assert.equal(await hidden(page, "twitchPanel"), true);
    // The player takes the file over once its metadata arrives.
    await until(page, async () => (await import("/state.js")).state.sourcePath?.endsWith("/clips/GranJugada.mp4"), null, {
      what: "the clip in the player",
    });
    assert.equal((await pageState(page)).clipSource.slug, "GranJugada");

    // A second broadcast chosen while the first one's answer is held: the
    // late answer is dropped.
    await page.click("#streamsBtn");
    const late = svc.hold(FIRST);
    await chooseStream(page, 1);
    await until(page, () => document.getElementById("momentsNote").textContent === "Leyendo los clips de ese directo…");
    await chooseStream(page, 2);
    await until(page, () => document.querySelectorAll("#momentList li").length === 1, null, { what: "the second list" });
    const answered = svc.answered.length;
    late();
    while (svc.answered.length === answered) await new Promise((r) => setTimeout(r, 20));
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await text(page, "momentsTitle"), "Otra partida");
    assert.deepEqual((await rows(page)).map((r) => r.title), ["inicio"]);
    assert.equal(await text(page, "momentsNote"), `1${COUNT}`);

    // While a broadcast download runs the choice is refused.
    // The late answer's own later requests (its markers) may still arrive:
    // count only the first page of clips that a new choice would ask for.
    const firstPage = `/helix/clips?broadcaster_id=42&started_at=${FIRST}&first=100`;
    const asked = svc.requests.filter((u) => u === firstPage).length;
    await page.evaluate(async () => ((await import("/state.js")).state.downloadingVod = true));
    await chooseStream(page, 1);
    assert.equal(await text(page, "streamsNote"), "Espera a que termine la tarea del VOD antes de cambiar de directo.");
    assert.equal(await hasError(page, "streamsNote"), true);
    assert.equal((await pageState(page)).currentStream.id, "2002");
    assert.equal(svc.requests.filter((u) => u === firstPage).length, asked);
    await page.evaluate(async () => ((await import("/state.js")).state.downloadingVod = false));

    // A refusal empties the list and is shown as an error.
    svc.clips[FIRST] = [500, { message: "caído" }];
    await chooseStream(page, 1);
    await until(page, () => document.getElementById("momentsNote").classList.contains("error"), null, { what: "the refusal" });
    assert.equal(await text(page, "momentsNote"), "Twitch respondió 500: caído");
    assert.equal(await page.$$eval("#momentList li", (l) => l.length), 0);
    assert.deepEqual((await pageState(page)).moments, []);

    // A session without the markers scope is told how to have them count.
    storeSession(dir, []);
    svc.markersRefused = true;
    svc.clips[FIRST] = [200, { data: [clip("GranJugada", 100, 30, 50, "Ana", "Gran jugada")] }];
    await page.evaluate(async () => (await import("/twitch.js")).refreshTwitchStatus());
    await chooseStream(page, 1);
    await until(page, () => document.getElementById("momentsNote").textContent.startsWith("1 "), null, { what: "the note" });
    assert.equal(await text(page, "momentsNote"), `1${COUNT}${RECONNECT}`);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
    await svc.close();
  }
});

test("moments from other searches join the list by score", opts, async () => {
  const ed = await openEditor();
  const { page } = ed;
  try {
    const order = await page.evaluate(async () => {
      const { addMoments } = await import("/moments.js");
      const { state } = await import("/state.js");
      const row = (title, score) => ({ title, score, start_ms: 1000, why: "", clips: [], markers: [] });
      addMoments("twitch", [row("a", 0.9), row("b", 0.3)]);
      addMoments("sound", [row("c", 0.5), row("d", 0.95)]);
      // Searching again replaces that search's moments only.
      addMoments("sound", [row("e", 0.1)]);
      return [state.moments.map((m) => `${m.kind}:${m.title}`), [...document.querySelectorAll("#momentList .moment-title")].map((n) => n.textContent)];
    });
    assert.deepEqual(order, [
      ["twitch:a", "twitch:b", "sound:e"],
      ["a", "b", "e"],
    ]);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});
