// A project as long as a ten-hour broadcast's transcript saves and opens
// again whole, in Chromium against `serve` and in the window; a call larger
// than any project is told why it is refused.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { makeClip, scaled, tempDir, until } from "./support.mjs";
import { openTarget, TARGETS, targetSkipReason } from "./targets.mjs";

const WORDS = 120000;

for (const target of TARGETS) {
  const opts = { skip: targetSkipReason(target) ?? false, timeout: scaled(180000) };
  test(`in the ${target}, a ten-hour transcript is saved and opens again whole, a call too large is told why`, opts, async () => {
    const dir = tempDir();
    const clip = makeClip(join(dir, "directo.mp4"), { seconds: 2 });
    const doc = join(dir, "diez-horas.cvtclip");
    const ed = await openTarget(target, { dir, dialogs: [clip, doc, doc] });
    const { page } = ed;
    try {
      await page.click("#dropzone");
      await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, {
        what: "the clip",
        timeout: 30000,
      });
      await page.evaluate(async (n) => {
        const { state } = await import("/state.js");
        state.transcriptionWords = Array.from({ length: n }, (_, i) => ({
          start_ms: i * 300,
          end_ms: i * 300 + 250,
          text: "canción",
          removed: i % 7 === 0,
        }));
        state.dirty = true;
      }, WORDS);

      await page.click("#saveProjectBtn");
      const saved = await until(page, async (p) => {
        const { state } = await import("/state.js");
        const label = document.getElementById("projectState");
        if (label.classList.contains("error")) return label.textContent;
        return state.projectPath === p && !state.dirty ? "saved" : null;
      }, doc, { what: "the save", timeout: 60000 });
      assert.equal(saved, "saved");
      const file = JSON.parse(readFileSync(doc, "utf8"));
      assert.equal(file.transcription_words.length, WORDS);

      // Another edit in between, so that what comes back is the document's.
      await page.evaluate(async () => ((await import("/state.js")).state.transcriptionWords = []));
      await page.click("#openProjectBtn");
      const opened = await until(page, async () => {
        const { state } = await import("/state.js");
        const label = document.getElementById("projectState");
        if (label.classList.contains("error")) return label.textContent;
        return state.transcriptionWords.length > 0 ? "opened" : null;
      }, null, { what: "the opening", timeout: 60000 });
      assert.equal(opened, "opened");
      const words = await page.evaluate(async () => {
        const w = (await import("/state.js")).state.transcriptionWords;
        return { n: w.length, removed: w.filter((x) => x.removed).length, last: w.at(-1) };
      });
      assert.deepEqual(words, {
        n: WORDS,
        removed: Math.ceil(WORDS / 7),
        last: { start_ms: (WORDS - 1) * 300, end_ms: (WORDS - 1) * 300 + 250, text: "canción", removed: false },
      });

      // A call larger than any project is refused with the reason, as any
      // other rejection reaches the page.
      const refusal = await page.evaluate(async () => {
        try {
          await window.__CORVANTA__.invoke("list_templates", { relleno: "x".repeat(66 * 1024 * 1024) });
          return "answered";
        } catch (err) {
          return String(err);
        }
      });
      assert.equal(refusal, "La petición es demasiado grande: el editor acepta hasta 65 MB de una vez.");
    } finally {
      await ed.close();
    }
  });
}
