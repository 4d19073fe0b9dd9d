// What the user reads when something goes wrong: a sentence in the user's
// words first (the tool's own text may follow), on the stage tab that is
// showing. The real page against `corvanta-clip serve` and the real FFmpeg.
import assert from "node:assert/strict";
import { copyFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { makeClip, openEditor, skipReason, tempDir, until } from "./support.mjs";

const opts = { skip: skipReason ?? false, timeout: 240000 };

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
    ["the user's own cancel", null, /^Exportación cancelada\. No se ha guardado ningún vídeo\.$/],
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
