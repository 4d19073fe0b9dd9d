// The Twitch account, the clip box and the streams panel on the real page
// against `corvanta-clip serve`, with a loopback stand-in for the service
// and an xdg-open stand-in that records the addresses it is handed.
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
import { openTarget, TARGETS, targetSkipReason } from "./targets.mjs";

const opts = { skip: skipReason ?? false, timeout: scaled(240000) };

const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const disabled = (page, id) => page.evaluate((i) => document.getElementById(i).disabled, id);
const hidden = (page, id) => page.evaluate((i) => document.getElementById(i).hidden, id);
const hasError = (page, id) => page.evaluate((i) => document.getElementById(i).classList.contains("error"), id);

const VIDEO = (over = {}) =>
  helixVideo("2001", {
    title: "Partida larga",
    thumbnail_url: "https://x/t-%{width}x%{height}.jpg",
    duration: "1h2m3s",
    view_count: 12,
    ...over,
  });

// The service as the editor sees it. `script` is changed by each test.
async function startService(dir) {
  const media = makeClip(join(dir, "served.mp4"), { seconds: 2 });
  const svc = {
    requests: [],
    videos: [VIDEO(), VIDEO({ id: "2002", title: "", created_at: "nope", duration: "45m", view_count: 0 })],
    deviceStatus: 200,
    tokenPolls: 0,
    videosDelayMs: 0,
    revokeStatus: 200,
    revokeHold: Promise.resolve(),
  };
  const fake = await startFakeService((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      svc.requests.push(req.url);
      const json = (status, value) => sendJson(res, status, value);
      const url = new URL(req.url, "http://x");
      if (url.pathname === "/oauth2/device") {
        if (svc.deviceStatus !== 200) return json(svc.deviceStatus, { message: "invalid client" });
        return json(200, {
          device_code: "dev-1",
          user_code: "WXYZ-1234",
          interval: 0,
          expires_in: 1800,
          verification_uri: "https://evil.example/activate",
        });
      }
      if (url.pathname === "/oauth2/token") {
        if (svc.tokenPolls++ === 0) return json(400, { message: "authorization_pending" });
        return json(200, { access_token: "tok-ana", refresh_token: "r", scope: ["user:read:broadcast"] });
      }
      if (url.pathname === "/oauth2/revoke") {
        return svc.revokeHold.then(() => {
          if (svc.revokeStatus !== 200) return json(svc.revokeStatus, { message: "Invalid token" });
          res.writeHead(200);
          res.end();
        });
      }
      if (url.pathname === "/helix/users") return json(200, { data: [{ id: "42", login: "ana" }] });
      if (url.pathname === "/helix/videos") return setTimeout(() => json(200, { data: svc.videos }), svc.videosDelayMs);
      if (url.pathname === "/helix/clips") {
        return json(200, { data: [{ id: url.searchParams.get("id"), broadcaster_id: "42", title: "Gran jugada", game_id: "9" }] });
      }
      if (url.pathname === "/helix/games") return json(200, { data: [{ id: "9", name: "Juego" }] });
      if (url.pathname === "/helix/clips/downloads") {
        return json(200, { data: [{ landscape_download_url: `${svc.base}/media/clip.mp4` }] });
      }
      if (url.pathname === "/media/clip.mp4") {
        res.writeHead(200, { "content-type": "video/mp4" });
        return res.end(readFileSync(media));
      }
      json(404, { message: "Not Found" });
    });
  });
  svc.base = fake.base;
  svc.close = fake.close;
  return svc;
}

async function openWithService(dir, svc, browser) {
  return openEditor({
    dir,
    env: {
      PATH: `${browser.bin}:${process.env.PATH}`,
      CORVANTA_TWITCH_ID_URL: svc.base,
      CORVANTA_TWITCH_HELIX_URL: `${svc.base}/helix/`,
    },
  });
}

function storeSession(dir) {
  const folder = join(dir, "data", "com.corvantastudio.corvantaclipedit");
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    join(folder, "twitch.json"),
    JSON.stringify({ access_token: "tok-ana", refresh_token: "", login: "ana", user_id: "42", scopes: [] }),
  );
}

test("connect, the login note and the button's texts, a refused login, reload and disconnect", opts, async () => {
  const dir = tempDir();
  const svc = await startService(dir);
  const browser = browserStandIn(dir);
  const ed = await openWithService(dir, svc, browser);
  const { page } = ed;
  try {
    assert.equal(await text(page, "twitchConnectBtn"), "Conectar con Twitch");
    assert.equal(await hidden(page, "twitchLoginNote"), true);
    await page.click("#twitchConnectBtn");
    await until(page, () => document.getElementById("twitchLoginNote").textContent.endsWith("Esperando…"), null, {
      what: "the login note",
    });
    assert.equal(await page.$eval("#twitchLoginNote strong", (n) => n.textContent), "WXYZ-1234");
    assert.equal(await disabled(page, "twitchConnectBtn"), true);
    await until(page, () => document.getElementById("twitchLoginNote").textContent.startsWith("Conectado"), null, {
      what: "the connection",
    });
    assert.equal(
      await text(page, "twitchLoginNote"),
      "Conectado como ana. Esta cuenta es la que identifica tus clips en el Pavilo.",
    );
    await until(page, () => document.getElementById("twitchConnectBtn").textContent === "Desconectar ana");
    assert.equal(await disabled(page, "twitchConnectBtn"), false);
    assert.equal((await pageState(page)).twitch.connected, true);
    // The page the reply named is on another host: the built-in one opened instead.
    assert.equal(browser.opened(), "https://www.twitch.tv/activate\n");

    await page.reload();
    await until(page, () => document.getElementById("twitchConnectBtn").textContent === "Desconectar ana", null, {
      what: "the stored connection after a reload",
    });

    await page.click("#twitchConnectBtn");
    await until(page, () => document.getElementById("twitchConnectBtn").textContent === "Conectar con Twitch");
    assert.equal(await hidden(page, "twitchLoginNote"), true);

    svc.deviceStatus = 400;
    await page.click("#twitchConnectBtn");
    await until(page, () => document.getElementById("twitchLoginNote").classList.contains("error"), null, {
      what: "the refusal",
    });
    assert.equal(
      await text(page, "twitchLoginNote"),
      "Twitch no aceptó el inicio de sesión. Twitch respondió 400: invalid client",
    );
    assert.equal(await hasError(page, "twitchNote"), true);
    assert.equal(await disabled(page, "twitchConnectBtn"), false);
    assert.equal(await text(page, "twitchConnectBtn"), "Conectar con Twitch");
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
    await svc.close();
  }
});

// The revocation is held until the test lets it answer: meanwhile the page's
// other calls, a cancel among them, answer as if nothing waited.
for (const target of TARGETS) {
  const both = { skip: targetSkipReason(target) ?? false, timeout: scaled(240000) };
  test(`${target}: a refused revoke is told where the account is shown; nothing waits on it`, both, async () => {
    const dir = tempDir();
    const svc = await startService(dir);
    storeSession(dir);
    svc.revokeStatus = 400;
    let letGo;
    svc.revokeHold = new Promise((r) => (letGo = r));
    const ed = await openTarget(target, {
      dir,
      env: { CORVANTA_TWITCH_ID_URL: svc.base, CORVANTA_TWITCH_HELIX_URL: `${svc.base}/helix/` },
    });
    const { page } = ed;
    try {
      await until(page, () => document.getElementById("twitchConnectBtn").textContent === "Desconectar ana");
      await page.click("#twitchConnectBtn");
      const end = Date.now() + scaled(30000);
      while (!svc.requests.includes("/oauth2/revoke")) {
        if (Date.now() > end) throw new Error("the revocation never came");
        await new Promise((r) => setTimeout(r, 50));
      }
      const calls = await page.evaluate(async () => {
        const { bridge } = await import("/bridge.js");
        const out = [];
        for (const command of ["list_templates", "twitch_status", "cancel_export", "cancel_twitch_vod_download"]) {
          const t0 = performance.now();
          const answer = await bridge.invoke(command);
          out.push({ command, ms: performance.now() - t0, answer: Array.isArray(answer) ? "list" : answer });
        }
        return out;
      });
      for (const c of calls) assert.ok(c.ms < scaled(1000), `${c.command} took ${c.ms} ms`);
      assert.deepEqual(
        calls.map((c) => c.answer),
        ["list", { connected: true, login: "ana", has_markers_scope: false }, false, false],
      );

      letGo();
      await until(page, () => document.getElementById("twitchConnectBtn").textContent === "Conectar con Twitch", null, {
        what: "the disconnection",
      });
      assert.equal(await hidden(page, "twitchLoginNote"), false);
      assert.equal(
        await text(page, "twitchLoginNote"),
        "Se ha olvidado la sesión en este equipo, pero Twitch no confirmó que el permiso quedara revocado: " +
          "Twitch respondió 400: Invalid token",
      );
      assert.equal(await hasError(page, "twitchLoginNote"), true);
      assert.equal((await pageState(page)).twitch.connected, false);
      if (ed.errors) assert.deepEqual(ed.errors, []);
    } finally {
      letGo();
      await ed.close();
      await svc.close();
    }
  });
}

test("the streams panel: loading note, rows, the chosen broadcast's page, loaded once", opts, async () => {
  const dir = tempDir();
  const svc = await startService(dir);
  const browser = browserStandIn(dir);
  storeSession(dir);
  const ed = await openWithService(dir, svc, browser);
  const { page } = ed;
  try {
    assert.equal(await hidden(page, "twitchPanel"), true);
    await page.evaluate(async () => {
      const { onStreamChosen } = await import("/twitch.js");
      window.__chosen = [];
      onStreamChosen((s) => window.__chosen.push(s.id));
      document.getElementById("momentsPanel").hidden = false;
    });
    svc.videosDelayMs = 1500;
    await page.click("#streamsBtn");
    assert.equal(await hidden(page, "momentsPanel"), true);
    assert.equal(await text(page, "streamsNote"), "Buscando tus directos…");
    assert.equal(await disabled(page, "streamsBtn"), true);
    await until(page, () => document.querySelectorAll("#streamList li").length === 2, null, { what: "the rows" });
    assert.equal(await text(page, "streamsNote"), "Elige un directo para ver los momentos que clipeó tu público.");
    const rows = await page.$$eval("#streamList li", (lis) =>
      lis.map((li) => [li.querySelector(".stream-title").textContent, li.querySelector(".stream-data").textContent]),
    );
    const day = await page.evaluate(() =>
      new Date("2026-11-02T18:00:00Z").toLocaleDateString(undefined, { day: "numeric", month: "short" }),
    );
    assert.deepEqual(rows, [
      ["Partida larga", `${day} · 1:02:03 · 12 visitas`],
      ["Sin título", "45:00 · 0 visitas"],
    ]);
    const videoRequests = svc.requests.filter((r) => r.startsWith("/helix/videos"));
    assert.deepEqual(videoRequests, ["/helix/videos?user_id=42&type=archive&first=20"]);

    assert.equal(await hidden(page, "openStreamPageBtn"), true);
    await page.click("#streamList li:first-child button");
    assert.deepEqual(await page.evaluate(() => window.__chosen), ["2001"]);
    assert.equal((await pageState(page)).currentStream.id, "2001");
    await page.click("#openStreamPageBtn");
    for (let i = 0; i < 100 && !browser.opened(); i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(browser.opened(), "https://www.twitch.tv/videos/2001\n");

    // Closing and opening the panel does not ask again.
    await page.click("#streamsBtn");
    assert.equal(await hidden(page, "twitchPanel"), true);
    await page.click("#streamsBtn");
    assert.equal(await hidden(page, "twitchPanel"), false);
    assert.equal(svc.requests.filter((r) => r.startsWith("/helix/videos")).length, 1);

    // A position opens the page at that time.
    const url = await page.evaluate(async () =>
      (await import("/twitch.js")).streamPageUrl({ url: "https://www.twitch.tv/videos/1" }, 3723999),
    );
    assert.equal(url, "https://www.twitch.tv/videos/1?t=1h2m3s");
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
    await svc.close();
  }
});

test("an empty channel, a refusal and no session in the streams panel", opts, async () => {
  const dir = tempDir();
  const svc = await startService(dir);
  const browser = browserStandIn(dir);
  const ed = await openWithService(dir, svc, browser);
  const { page } = ed;
  try {
    await page.click("#streamsBtn");
    await until(page, () => document.getElementById("streamsNote").classList.contains("error"), null, {
      what: "the refusal",
    });
    assert.equal(await text(page, "streamsNote"), "Conecta tu cuenta de Twitch para ver tus directos.");
    assert.equal(await disabled(page, "streamsBtn"), false);

    storeSession(dir);
    svc.videos = [];
    // The list is empty, so opening again asks again.
    await page.click("#streamsBtn");
    await page.click("#streamsBtn");
    await until(page, () => document.getElementById("streamsNote").textContent === "No hay directos guardados en tu canal.");
    assert.equal(await hasError(page, "streamsNote"), false);
    assert.equal(await page.$$eval("#streamList li", (l) => l.length), 0);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
    await svc.close();
  }
});

test("the clip box: a link and a bare slug with Enter, each stage, the clip plays; VOD and empty notes", opts, async () => {
  const dir = tempDir();
  const svc = await startService(dir);
  const browser = browserStandIn(dir);
  storeSession(dir);
  const ed = await openWithService(dir, svc, browser);
  const { page } = ed;
  try {
    await page.evaluate(() => {
      window.__notes = [];
      new MutationObserver(() => window.__notes.push(document.getElementById("twitchNote").textContent)).observe(
        document.getElementById("twitchNote"),
        { childList: true, characterData: true, subtree: true },
      );
    });
    await page.click("#twitchFetchBtn");
    assert.equal(await text(page, "twitchNote"), "Pega la URL de un clip de Twitch.");
    await page.fill("#twitchUrl", "  https://www.twitch.tv/videos/40400  ");
    await page.press("#twitchUrl", "Enter");
    await until(page, () => document.getElementById("twitchNote").textContent.startsWith("Por ahora"));
    assert.equal(await text(page, "twitchNote"), "Por ahora solo se descargan clips, no VOD completos.");
    assert.equal(await hasError(page, "twitchNote"), true);
    assert.equal(await disabled(page, "twitchFetchBtn"), false);
    assert.equal(svc.requests.filter((r) => r.startsWith("/helix/")).length, 0);

    for (const [input, slug] of [
      [" https://clips.twitch.tv/Abc_def-1 ", "Abc_def-1"],
      ["BareSlug", "BareSlug"],
    ]) {
      await page.evaluate(() => (window.__notes = []));
      await page.fill("#twitchUrl", input);
      await page.press("#twitchUrl", "Enter");
      // A download and a probe each: slow on a busy machine.
      await until(page, () => window.__notes.includes("Clip descargado y cargado."), null, {
        what: `the clip ${slug}`,
        timeout: 60000,
      });
      const seen = await page.evaluate(() => window.__notes.filter((n, i, all) => n && n !== all[i - 1]));
      assert.deepEqual(seen, [
        "Descargando…",
        "Buscando el clip…",
        "Pidiendo el enlace de descarga…",
        "Descargando «Gran jugada»…",
        "Clip descargado",
        "Clip descargado y cargado.",
      ]);
      assert.equal(await hasError(page, "twitchNote"), false);
      assert.equal(await disabled(page, "twitchFetchBtn"), false);
      // The player takes the file once its metadata has arrived.
      await until(page, async (s) => (await import("/state.js")).state.sourcePath?.endsWith(`/clips/${s}.mp4`), slug, {
        what: `the player on ${slug}`,
        timeout: 60000,
      });
      assert.deepEqual((await pageState(page)).clipSource, { title: "Gran jugada", game: "Juego", slug });
    }
    await until(page, () => document.getElementById("sourceWrap").classList.contains("loaded"), null, {
      what: "the player",
      timeout: 60000,
    });
    await page.click("#playBtn");
    await until(page, () => document.getElementById("preview").currentTime > 0.2, null, {
      what: "playback",
      timeout: 60000,
    });

    // A failure is an error in the note and the button works again.
    await page.fill("#twitchUrl", "https://example.com/x");
    await page.click("#twitchFetchBtn");
    await until(page, () => document.getElementById("twitchNote").textContent === "Esa URL no es de Twitch");
    assert.equal(await hasError(page, "twitchNote"), true);
    assert.equal(await disabled(page, "twitchFetchBtn"), false);

    // Megabytes pasted in the box get the link's sentence.
    await page.$eval("#twitchUrl", (n) => (n.value = "a".repeat(2 << 20)));
    await page.click("#twitchFetchBtn");
    await until(page, () => document.getElementById("twitchNote").textContent === "El identificador del clip no es válido");
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
    await svc.close();
  }
});
