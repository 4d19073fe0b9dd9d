// The update controls and the "Novedades" dialog against a loopback
// manifest and change log, in headless Chromium and in the desktop window.
import assert from "node:assert/strict";
import { test } from "node:test";

import { startFakeService } from "./fake_service.mjs";
import { recordQuestions, scaled, tempDir, until } from "./support.mjs";
import { openTarget, TARGETS, targetSkipReason } from "./targets.mjs";

// A loopback site whose answers each test sets: route → {status, body},
// `hold` (answered once released) or `drop` (the connection is cut, as an
// unreachable host shows). Counts the requests of each path.
async function startSite() {
  const routes = {};
  const hits = {};
  const fake = await startFakeService(async (req, res) => {
    hits[req.url] = (hits[req.url] ?? 0) + 1;
    const r = routes[req.url] ?? { status: 404, body: "no" };
    if (r.hold) await r.hold;
    if (r.drop) return req.socket.destroy();
    const body = typeof r.body === "string" ? r.body : JSON.stringify(r.body);
    res.writeHead(r.status ?? 200, { "Content-Type": "application/json", ...(r.headers ?? {}) });
    res.end(body);
  });
  const base = fake.base;
  return {
    routes,
    hits,
    base,
    env: { CORVANTA_UPDATE_URL: `${base}/latest.json`, CORVANTA_CHANGELOG_URL: `${base}/changelog.json` },
    close: fake.close,
  };
}

// Waits on this side of the test for the site to have seen something.
async function seen(fn, what) {
  const end = Date.now() + 30000;
  while (!fn()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const manifest = (site, version, notes) => ({
  version,
  notes,
  pub_date: "2026-03-01T10:00:00Z",
  platforms: { "linux-x86_64": { url: `${site.base}/pkg.tar.gz`, signature: "bm8gZXMgdW5hIGZpcm1h" } },
});
const NOTES = "\n   \n  Subtítulos <b>más</b> rápidos  \nY otra línea";
const OFFERED_BAR =
  "Hay una versión nueva: 9.9.9 — Subtítulos <b>más</b> rápidos. Se cerrará la aplicación para instalar, así que guarda antes.";
const NEUTRAL = { estado: null, label: "Actualizar", title: "Comprobar si hay una versión nueva" };

const button = (page) =>
  page.evaluate(() => {
    const b = document.getElementById("updateCheckBtn");
    return { estado: b.dataset.estado ?? null, label: b.textContent, title: b.title, disabled: b.disabled };
  });
const dialogOpen = (page) => page.evaluate(() => document.getElementById("changelogModal").open);
const bodyText = (page) => page.evaluate(() => document.getElementById("changelogBody").textContent);
// The rendered entries: each head's texts, then each block as [tag, text].
const rendered = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("#changelogBody .changelog-entry")].map((s) => [
      [...s.querySelector("header").children].map((c) => c.textContent),
      [...s.children].slice(1).map((b) => [b.tagName, b.tagName === "UL" ? [...b.children].map((li) => li.textContent) : b.textContent]),
    ]),
  );

async function open(target, site, dialogs = []) {
  const ed = await openTarget(target, { dir: tempDir(), dialogs, env: site.env });
  // Every question the page puts is written down before it is answered.
  await recordQuestions(ed.page);
  return ed;
}

for (const target of TARGETS) {
  const opts = { skip: targetSkipReason(target) ?? false, timeout: scaled(240000) };

  test(`${target}: an update offered at start-up lights the button and shows the bar; the dialog opens and closes`, opts, async () => {
    const site = await startSite();
    site.routes["/latest.json"] = { body: manifest(site, "9.9.9", NOTES) };
    const ed = await open(target, site);
    const { page } = ed;
    try {
      await until(page, () => !document.getElementById("updateBar").hidden, null, { what: "the bar" });
      assert.equal(await page.evaluate(() => document.getElementById("updateText").textContent), OFFERED_BAR);
      assert.equal(await page.evaluate(() => document.querySelector("#updateText b").textContent), "9.9.9");
      assert.deepEqual(await button(page), {
        estado: "nueva", label: "Actualizar a 9.9.9", title: "Hay una versión nueva. Pulsa para ver el aviso", disabled: false,
      });

      const own = await page.evaluate(async () => (await import("/state.js")).state.engine.version);
      site.routes["/changelog.json"] = {
        body: {
          entries: [
            { version: "9.9.9 beta", date: "2026-03-01", items: ["Entrada", "* Cambios", "+ uno <b>dos</b>", "+ tres", "* Arreglos", "+ cuatro"] },
            { version: `${own} beta`, date: "<i>ayer</i>", items: ["<img src=x onerror=alert(1)>"] },
            { version: 7, items: "no es una lista" },
          ],
        },
      };
      const expected = [
        [["9.9.9 beta", "2026-03-01"], [["P", "Entrada"], ["H4", "Cambios"], ["UL", ["uno <b>dos</b>", "tres"]], ["H4", "Arreglos"], ["UL", ["cuatro"]]]],
        [[`${own} beta`, "<i>ayer</i>", "tu versión"], [["P", "<img src=x onerror=alert(1)>"]]],
        [["", ""], []],
      ];
      // "Ver novedades", then the version button: one fetch, the same entries.
      const ways = [
        ["#updateNotesBtn", () => page.press("Escape")],
        // Just left of the card: the dimmed backdrop.
        ["#betaTag", () => page.clickAt("#changelogModal", -20, 10)],
        ["#updateNotesBtn", () => page.click("#changelogCloseBtn")],
      ];
      for (const [opener, close] of ways) {
        await page.click(opener);
        await until(page, () => document.querySelector("#changelogBody .changelog-entry"), null, { what: `entries from ${opener}` });
        assert.deepEqual(await rendered(page), expected);
        await close();
        await until(page, () => !document.getElementById("changelogModal").open, null, { what: "the dialog closed" });
      }
      assert.equal(site.hits["/changelog.json"], 1);
      assert.equal(await page.evaluate(() => document.querySelectorAll("#changelogBody img, #changelogBody b, #changelogBody i").length), 0);

      // "Ahora no" keeps the offer; the button shows the bar again without asking.
      await page.click("#updateLaterBtn");
      assert.equal((await button(page)).label, "Actualizar a 9.9.9");
      const checks = site.hits["/latest.json"];
      await page.click("#updateCheckBtn");
      assert.equal(await page.evaluate(() => document.getElementById("updateBar").hidden), false);
      assert.equal(site.hits["/latest.json"], checks);
    } finally {
      await ed.close();
      await site.close();
    }
  });

  test(`${target}: a check by hand answers on the button and returns to neutral after 4 s`, opts, async () => {
    const site = await startSite();
    site.routes["/latest.json"] = { drop: true };
    const ed = await open(target, site);
    const { page } = ed;
    try {
      await until(page, () => !document.getElementById("updateCheckBtn").hidden, null, { what: "the button" });
      await seen(() => site.hits["/latest.json"] === 1, "the start-up check");
      assert.deepEqual(await button(page), { ...NEUTRAL, disabled: false }, "a failed start-up check is silent");
      const upToDate = { estado: "aldia", label: "Estás al día", title: "Ya tienes la última versión publicada" };
      const failed = {
        estado: "fallo", label: "No se pudo comprobar",
        title: "No se pudo consultar. Puede ser la conexión; el editor funciona igual.",
      };
      const cases = [
        [{ body: manifest(site, "0.0.1", "vieja") }, upToDate],
        [{ status: 404, body: "no" }, failed],
        [{ body: "{no es json" }, failed],
        [{ drop: true }, failed],
      ];
      for (const [answer, shown] of cases) {
        let release;
        site.routes["/latest.json"] = { ...answer, hold: new Promise((r) => (release = r)) };
        await page.click("#updateCheckBtn");
        await until(page, () => document.getElementById("updateCheckBtn").disabled, null, { what: "the check" });
        assert.deepEqual(await button(page), { estado: null, label: "Comprobando…", title: NEUTRAL.title, disabled: true });
        const released = Date.now();
        release();
        await until(page, (e) => document.getElementById("updateCheckBtn").dataset.estado === e, shown.estado, { what: shown.label });
        assert.deepEqual(await button(page), { ...shown, disabled: false });
        await until(page, () => !("estado" in document.getElementById("updateCheckBtn").dataset), null, {
          what: "the neutral button", timeout: 20000,
        });
        assert.ok(Date.now() - released >= 4000, "the answer stays 4 s");
        assert.deepEqual(await button(page), { ...NEUTRAL, disabled: false });
      }
      assert.equal(await page.evaluate(() => document.getElementById("updateBar").hidden), true);

      site.routes["/latest.json"] = { body: manifest(site, "9.9.9", "") };
      await page.click("#updateCheckBtn");
      await until(page, () => !document.getElementById("updateBar").hidden, null, { what: "the bar" });
      assert.equal((await button(page)).estado, "nueva");
      assert.equal(
        await page.evaluate(() => document.getElementById("updateText").textContent),
        "Hay una versión nueva: 9.9.9. Se cerrará la aplicación para instalar, así que guarda antes.",
      );
    } finally {
      await ed.close();
      await site.close();
    }
  });

  test(`${target}: every change-log failure shows in the dialog in its own words`, opts, async () => {
    const site = await startSite();
    const ed = await open(target, site);
    const { page } = ed;
    try {
      const cases = [
        [{ status: 404, body: "no" }, "Las novedades no están disponibles ahora mismo (404)."],
        [{ status: 301, body: "", headers: { Location: "/otra" } }, "Las novedades no están disponibles ahora mismo (301)."],
        [{ drop: true }, "No se pudo conectar para leer las novedades."],
        [{ body: { entries: "no es una lista" } }, "Todavía no hay novedades publicadas."],
        [{ body: { entries: [] } }, "Todavía no hay novedades publicadas."],
        [{ body: [1, 2] }, "Todavía no hay novedades publicadas."],
      ];
      for (const [answer, note] of cases) {
        site.routes["/changelog.json"] = answer;
        await page.click("#betaTag");
        await until(page, (n) => document.getElementById("changelogBody").textContent === n, note, { what: note });
        await page.press("Escape");
        await until(page, () => !document.getElementById("changelogModal").open, null, { what: "closed" });
      }
      site.routes["/changelog.json"] = { body: "<html>no</html>" };
      await page.click("#betaTag");
      await until(page, () => document.getElementById("changelogBody").textContent.startsWith("Novedades ilegibles: "), null, {
        what: "the reader's fault",
      });
      await page.click("#changelogCloseBtn");

      // A document of 5 MB is read whole and drawn.
      const long = "+ " + "x".repeat(5 << 20);
      site.routes["/changelog.json"] = { body: { entries: [{ version: "1.0.0", date: "hoy", items: ["* Grande", long] }] } };
      await page.click("#betaTag");
      await until(page, () => document.querySelector("#changelogBody li"), null, { what: "the long entry", timeout: 60000 });
      assert.equal(await page.evaluate(() => document.querySelector("#changelogBody li").textContent.length), long.length - 2);
      assert.equal(await dialogOpen(page), true);
      assert.ok((await bodyText(page)).startsWith("1.0.0hoyGrande"));
    } finally {
      await ed.close();
      await site.close();
    }
  });

  test(`${target}: installing with unsaved changes asks first; "no" installs nothing`, opts, async () => {
    const site = await startSite();
    site.routes["/latest.json"] = { body: manifest(site, "9.9.9", "") };
    const ed = await open(target, site, [false, true]);
    const { page } = ed;
    const barText = () => page.evaluate(() => document.getElementById("updateText").textContent);
    const failure = "No se pudo actualizar: La firma de la actualización no se puede leer; no se instala.";
    try {
      await until(page, () => !document.getElementById("updateBar").hidden, null, { what: "the bar" });
      // Each install asks for the manifest again; an unreadable signature
      // ends it before any package is fetched.
      const checks = site.hits["/latest.json"];
      await page.evaluate(async () => ((await import("/state.js")).state.dirty = true));
      await page.click("#updateInstallBtn");
      await until(page, () => window.__questions.length === 1, null, { what: "the question" });
      assert.equal(site.hits["/latest.json"], checks, "answered no: nothing asked");
      assert.match(await barText(page), /^Hay una versión nueva/);

      await page.click("#updateInstallBtn");
      await until(page, (f) => document.getElementById("updateText").textContent === f, failure, { what: "the failed install" });
      assert.equal(site.hits["/latest.json"], checks + 1);
      assert.equal(await page.evaluate(() => document.getElementById("updateInstallBtn").disabled), false);

      // Saved work: no question, the install starts at once.
      await page.evaluate(async () => ((await import("/state.js")).state.dirty = false));
      await page.click("#updateInstallBtn");
      await seen(() => site.hits["/latest.json"] === checks + 2, "the second install");
      await until(page, (f) => document.getElementById("updateText").textContent === f, failure, { what: "the second failure" });
      assert.deepEqual(await page.evaluate(() => window.__questions), [
        "Tienes cambios sin guardar y la aplicación se va a cerrar para instalar. ¿Instalar de todas formas?",
        "Tienes cambios sin guardar y la aplicación se va a cerrar para instalar. ¿Instalar de todas formas?",
      ]);
    } finally {
      await ed.close();
      await site.close();
    }
  });
}
