import assert from "node:assert/strict";
import { test } from "node:test";

import { formatDb, formatTrackGain } from "../../../ui/audio-panel.js";
import { videoErrorText } from "../../../ui/open-video.js";
import { layoutScale, scaleRect } from "../../../ui/templates.js";
import { formatSeconds, mergeRanges, segmentsToDto, vodToLocal } from "../../../ui/trim-bar.js";

const r = (startMs, endMs) => ({ startMs, endMs });

test("muted ranges are sorted and merged when they overlap or touch", () => {
  const cases = [
    [[r(2500, 5000), r(1000, 3000)], [r(1000, 5000)]],
    [[r(1000, 5000), r(5000, 6000)], [r(1000, 6000)]],
    [[r(1000, 2000), r(2001, 3000)], [r(1000, 2000), r(2001, 3000)]],
    [[r(3000, 4000), r(0, 500), r(100, 200)], [r(0, 500), r(3000, 4000)]],
  ];
  for (const [input, want] of cases) assert.deepEqual(mergeRanges(input), want);
  const input = [r(2000, 3000), r(1000, 2500)];
  mergeRanges(input);
  assert.deepEqual(input, [r(2000, 3000), r(1000, 2500)], "the input is left as it was");
});

test("read-outs: track gain with a hyphen, music with the typographic minus, seconds with a comma", () => {
  assert.deepEqual([5, -5, 0].map(formatTrackGain), ["+5 dB", "-5 dB", "0 dB"]);
  assert.deepEqual([5, -14, 0].map(formatDb), ["+5 dB", "\u221214 dB", "0 dB"]);
  assert.equal(formatSeconds(300), "0,3 s");
  assert.equal(formatSeconds(12345), "12,3 s");
  assert.deepEqual(segmentsToDto([r(0, 10), r(20, 30)]), [
    { start_ms: 0, end_ms: 10 },
    { start_ms: 20, end_ms: 30 },
  ]);
});

test("broadcast markers map into the downloaded stretch or nowhere", () => {
  const whole = { covers_ms: 0, origin_ms: 0 };
  const part = { covers_ms: 60000, origin_ms: 100000 };
  assert.equal(vodToLocal(5000, whole), 5000);
  assert.equal(vodToLocal(99999, part), null);
  assert.equal(vodToLocal(100000, part), 0);
  assert.equal(vodToLocal(130000, part), 30000);
  assert.equal(vodToLocal(160001, part), null);
});

test("saved layouts scale into the current sizes and stay inside them", () => {
  assert.equal(layoutScale(1280, 1920), 1.5);
  for (const bad of [0, undefined, null, "x", -5, Infinity]) assert.equal(layoutScale(bad, 1920), 1);
  assert.deepEqual(scaleRect({ x: 100, y: 50, width: 200, height: 100 }, 1.5, 1.5, 1920, 1080), {
    x: 150,
    y: 75,
    width: 300,
    height: 150,
  });
  // Too big, negative or missing: held inside with sides of at least 1.
  assert.deepEqual(scaleRect({ x: -40, y: 5000, width: 5000, height: 0 }, 1, 1, 1920, 1080), {
    x: 0,
    y: 1079,
    width: 1920,
    height: 1,
  });
  assert.deepEqual(scaleRect({}, 1, 1, 640, 360), { x: 0, y: 0, width: 640, height: 360 });
});

test("a video the player cannot load: its reason by error code, the window's decoder advice where it helps", () => {
  const cases = [
    [1, "browser", "No se pudo cargar el vídeo: carga cancelada"],
    [2, "window", "No se pudo cargar el vídeo: error de red al leer el archivo"],
    [3, "browser", "No se pudo cargar el vídeo: no se pudo decodificar el vídeo"],
    [4, "browser", "No se pudo cargar el vídeo: el origen fue rechazado o no es accesible"],
    [7, "window", "No se pudo cargar el vídeo: código 7"],
    [undefined, "window", "No se pudo cargar el vídeo: desconocido"],
  ];
  for (const [code, host, want] of cases) assert.equal(videoErrorText(code, host), want, `${code} in the ${host}`);
  for (const code of [3, 4]) {
    assert.match(videoErrorText(code, "window"), /^No se pudo cargar el vídeo: [^.]+\. El reproductor de la ventana \(GStreamer\).*gstreamer1\.0-libav/);
  }
});
