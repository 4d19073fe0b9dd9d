// The Pavilo send panel on the real page against `corvanta-clip serve`, with
// a loopback server in this test playing the service.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { sendJson, startFakeService } from "./fake_service.mjs";
import { makeClip, openEditor, scaled, skipReason, tempDir, until } from "./support.mjs";

const opts = { skip: skipReason ?? false, timeout: scaled(180000) };

const note = (page) => page.evaluate(() => document.getElementById("paviloNote").textContent);
const noteIsError = (page) => page.evaluate(() => document.getElementById("paviloNote").classList.contains("error"));
const buttonDisabled = (page) => page.evaluate(() => document.getElementById("paviloBtn").disabled);

// Answers the service's requests; `refuseUpload` turns the next upload-place
// request into a refusal. Every reply waits a little so the page sees each stage.
async function startService() {
  const service = { requests: [], refuseUpload: false, base: "" };
  const fake = await startFakeService((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      service.requests.push({ method: req.method, path: req.url, size: Buffer.concat(chunks).length });
      const reply = (status, body) => setTimeout(() => sendJson(res, status, body), 250);
      if (req.url === "/api/content/claim-twitch") {
        return reply(200, { credential: "cred-1", connectorId: "k1", corvId: "C1", login: "ana_p" });
      }
      if (req.url === "/api/content/upload-url") {
        if (service.refuseUpload) return reply(500, { message: "Cuota agotada" });
        return reply(200, { assetId: "a1", uploads: [{ kind: "video", url: `${service.base}/put/v`, headers: {} }] });
      }
      if (req.url === "/put/v") return reply(200, {});
      if (req.url === "/api/content/complete") return reply(200, { assetId: "a1" });
      reply(404, { message: "no" });
    });
  });
  service.base = fake.base;
  service.close = fake.close;
  return service;
}

async function editorWith(service, { twitch, dialogs }) {
  const dir = tempDir();
  if (twitch) {
    const profile = join(dir, "data", "com.corvantastudio.corvantaclipedit");
    mkdirSync(profile, { recursive: true });
    writeFileSync(
      join(profile, "twitch.json"),
      JSON.stringify({ access_token: "tok", refresh_token: "r", login: "ana", user_id: "42", scopes: [] }),
    );
  }
  process.env.CORVANTA_PAVILO_URL = service.base;
  return openEditor({ dir, dialogs: typeof dialogs === "function" ? dialogs(dir) : dialogs });
}

async function loadAndExport(page, clip, size = null) {
  await page.click("#dropzone");
  await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip" });
  await page.click('.rail-tab[data-section="exportar"]');
  if (size) await page.selectOption("#outputSize", size);
  await page.click("#exportBtn");
  await until(page, async () => Boolean((await import("/state.js")).state.lastExport), null, {
    timeout: 90000,
    what: "the export",
  });
}

test("a vertical export with Twitch connected links on the first send and shows each stage", opts, async () => {
  const service = await startService();
  const dir = tempDir();
  const clip = makeClip(join(dir, "fuente.mp4"), { seconds: 1 });
  const ed = await editorWith(service, { twitch: true, dialogs: [clip, join(dir, "vertical.mp4")] });
  const { page } = ed;
  try {
    await until(page, async () => (await import("/state.js")).state.paviloLink !== null, null, { what: "the link" });
    assert.equal(await note(page), "Exporta un clip para poder enviarlo.");
    assert.equal(await buttonDisabled(page), true);

    await loadAndExport(page, clip);
    await until(page, async () => (await import("/state.js")).state.paviloPrecheck?.ok === true, null, {
      what: "the pre-check",
    });
    assert.equal(await note(page), "Al enviar se vinculará el editor con tu cuenta del Pavilo.");
    assert.equal(await buttonDisabled(page), false);

    await page.evaluate(() => {
      const node = document.getElementById("paviloNote");
      window.__notes = [];
      new MutationObserver(() => window.__notes.push(node.textContent)).observe(node, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    await page.click("#paviloBtn");
    assert.equal(await buttonDisabled(page), true);
    await until(page, () => document.getElementById("paviloNote").textContent.startsWith("Enviado"), null, {
      timeout: 30000,
      what: "the send",
    });
    assert.equal(await note(page), "Enviado. Ya puedes programarlo en el Pavilo.");
    assert.equal(await noteIsError(page), false);
    assert.equal(await buttonDisabled(page), false);
    const seen = await page.evaluate(() => window.__notes);
    const stages = ["Mirando el clip…", "Calculando la huella…", "Pidiendo sitio en el Pavilo…", "Subiendo el clip…", "Confirmando…"];
    assert.deepEqual(
      seen.filter((t) => stages.includes(t)),
      stages,
    );
    assert.deepEqual(
      service.requests.map((r) => `${r.method} ${r.path}`),
      ["POST /api/content/claim-twitch", "POST /api/content/upload-url", "PUT /put/v", "POST /api/content/complete"],
    );
    await page.evaluate(async () => (await import("/panels.js")).panels.paviloNote());
    assert.equal(await note(page), "Se enviará al calendario de ana_p.");

    // A refused send shows the service's sentence and the button works again.
    service.refuseUpload = true;
    await page.click("#paviloBtn");
    await until(page, () => document.getElementById("paviloNote").classList.contains("error"), null, {
      timeout: 30000,
      what: "the refusal",
    });
    assert.equal(await note(page), "Cuota agotada");
    assert.equal(await buttonDisabled(page), false);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
    await service.close();
  }
});

test("a horizontal export is refused by the pre-check; a batch result's MP4 is checked again", opts, async () => {
  const service = await startService();
  const dir = tempDir();
  const clip = makeClip(join(dir, "fuente.mp4"), { seconds: 1 });
  const batchMp4 = join(dir, "lote-1.mp4");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=s=1080x1920:r=30:d=1", "-c:v", "libx264",
    "-preset", "ultrafast", batchMp4]);
  const ed = await editorWith(service, { twitch: false, dialogs: [clip, join(dir, "horizontal.mp4")] });
  const { page } = ed;
  try {
    await until(page, () => document.getElementById("outputSize").options.length > 0, null, { what: "the sizes" });
    await loadAndExport(page, clip, "1080p-h");
    await until(page, async () => (await import("/state.js")).state.paviloPrecheck !== null, null, {
      what: "the pre-check",
    });
    assert.equal(
      await note(page),
      "El Pavilo solo admite 1080×1920 por ahora: un montaje horizontal todavía no se puede enviar.",
    );
    assert.equal(await noteIsError(page), true);
    assert.equal(await buttonDisabled(page), true);

    await page.evaluate(async (p) => (await import("/pavilo.js")).paviloBatchResult(p), batchMp4);
    const state = await page.evaluate(async () => {
      const { state } = await import("/state.js");
      return { lastExport: state.lastExport, ok: state.paviloPrecheck?.ok };
    });
    assert.deepEqual(state, { lastExport: batchMp4, ok: true });
    assert.equal(await note(page), "Conecta Twitch: el Pavilo necesita saber de quién es el clip.");
    assert.equal(await noteIsError(page), false);
    assert.equal(await buttonDisabled(page), false);
    assert.deepEqual(service.requests, []);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
    await service.close();
  }
});
