import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  ASISTENTE_SISTEMA,
  buildClips,
  buildCorrections,
  buildCuts,
  buildTitles,
  checkRequest,
  chooseConnector,
  clockText,
  cutRow,
  extractJson,
  liveWords,
  modelLabel,
  proposalLines,
  proposalText,
  readAnswer,
  reliefConnector,
  TAREAS,
} from "../../../ui/assistant-logic.js";

const words = (...texts) => texts.map((text, i) => ({ start_ms: i * 1000, end_ms: i * 1000 + 800, text }));

describe("the JSON object of an answer", () => {
  const cases = [
    ["a sentence around it", 'Aquí va: {"quitar":[]} y ya está.', { quitar: [] }],
    ["a code fence", '```json\n{"clips":[{"desde":1,"hasta":2}]}\n```', { clips: [{ desde: 1, hasta: 2 }] }],
    ["no braces", "No sé qué decirte.", null],
    ["a last } before the first {", "} nada {", null],
    ["braces that are not JSON", "{esto no}", null],
    ["an array between the braces' text", "[{}]", {}],
  ];
  for (const [what, text, want] of cases) {
    test(what, () => assert.deepEqual(extractJson(text), want));
  }

  test("the kinds read their own list", () => {
    assert.deepEqual(readAnswer("silencios", 'Vale. {"quitar":[]} Eso es todo.'), { empty: "No sobra nada que quitar." });
    assert.deepEqual(readAnswer("correcciones", "sin llaves"), {
      error: "No he entendido la respuesta. Vuelve a pedírselo.",
    });
    // A list under another kind's key is no list.
    assert.deepEqual(readAnswer("rotulos", '{"clips":[{"desde":0,"hasta":1}]}'), {
      error: "No he entendido la respuesta. Vuelve a pedírselo.",
    });
    assert.deepEqual(readAnswer("clips", '{"clips":{"desde":0}}').error, "No he entendido la respuesta. Vuelve a pedírselo.");
    assert.equal(readAnswer("clips", '{"clips":[{"desde":0,"hasta":1}]}').list.length, 1);
  });

  test("an answer of megabytes with 100,000 entries is read, then checked by the backend as received", () => {
    const list = Array.from({ length: 100000 }, () => ({ desde: { n: 1 }, hasta: -1.5 }));
    const read = readAnswer("silencios", JSON.stringify({ quitar: list }));
    assert.equal(read.list.length, 100000);
    const [command, args] = checkRequest("silencios", read.list, words("a"));
    assert.equal(command, "assistant_check_ranges");
    assert.deepEqual(args.tramos[0], { desde: { n: 1 }, hasta: -1.5 });
    assert.equal(args.totalPalabras, 1);
  });
});

describe("proposals", () => {
  const live = words("hola", "que", "tal", "estas", "hoy");

  test("corrections keep only entries naming a live word whose trimmed text differs", () => {
    const list = [
      { indice: 1, texto: " qué " },
      { indice: 0, texto: "hola" },
      { indice: 9, texto: "x" },
      { indice: -1, texto: "x" },
      { indice: 2.5, texto: "x" },
      { indice: "3", texto: "x" },
    ];
    assert.deepEqual(buildCorrections(list, live), [{ indice: 1, antes: "que", despues: "qué" }]);
  });

  test("a merged clip keeps the reason of the proposed clip that starts where it starts", () => {
    const proposed = [
      { desde: 3, hasta: 4, porque: "otro" },
      { desde: 0, hasta: 2, porque: "  empieza aquí  " },
      { desde: 1, hasta: 3, porque: "se funde" },
    ];
    // The check merged (0,2), (1,3) and (3,4) into (0,4).
    assert.deepEqual(buildClips([{ desde: 0, hasta: 4 }], proposed, live), [
      { desde: 0, hasta: 4800, porque: "empieza aquí", texto: "hola que tal estas hoy" },
    ]);
    assert.equal(buildClips([{ desde: 2, hasta: 2 }], [{ desde: 1, hasta: 2 }], live)[0].porque, "");
  });

  test("ranges without times or that do not move forward are dropped", () => {
    const odd = [...live, { start_ms: 9000, end_ms: 9000, text: "x" }];
    assert.deepEqual(buildCuts([{ desde: 5, hasta: 5 }, { desde: 1, hasta: 2 }, { desde: 7, hasta: 8 }], odd), [
      { desde: 1000, hasta: 2800, texto: "que tal" },
    ]);
  });

  test("titles naming no live word are dropped, the rest in the order proposed", () => {
    const proposed = [
      { en: 4, texto: " al final " },
      { en: 12, texto: "fuera" },
      { en: 0, texto: "al principio" },
    ];
    assert.deepEqual(buildTitles(proposed, live), [
      { en: 4000, texto: "al final" },
      { en: 0, texto: "al principio" },
    ]);
  });

  test("the texts of each kind count in the singular and the plural", () => {
    assert.equal(proposalText("correcciones", null, 3), "3 palabras cambian. Los tiempos no se tocan.");
    assert.equal(proposalText("clips", { clips: [{}] }), "1 momento. Quedarte con uno recorta el clip a ese tramo.");
    assert.equal(proposalText("clips", { clips: [{}, {}] }), "2 momentos. Quedarte con uno recorta el clip a ese tramo.");
    assert.equal(
      proposalText("silencios", { cortes: [{ desde: 10000, hasta: 12000 }, { desde: 30000, hasta: 31050 }] }),
      "2 tramos, 3.0s en total. O se quitan todos o ninguno.",
    );
    assert.equal(proposalText("rotulos", { rotulos: [{}] }), "1 rótulo, cada uno en su propia pista.");
    assert.equal(proposalText("rotulos", { rotulos: [{}, {}, {}] }), "3 rótulos, cada uno en su propia pista.");
  });
});

describe("what a proposal shows", () => {
  test("the first 12 changes, then how many more", () => {
    const cambios = Array.from({ length: 15 }, (_, i) => ({ indice: i, antes: `a${i}`, despues: `b${i}` }));
    const lines = proposalLines("correcciones", { cambios });
    assert.equal(lines.length, 13);
    assert.equal(lines[0], "a0 → b0");
    assert.equal(lines[12], "y 3 más");
    assert.equal(proposalLines("correcciones", { cambios: cambios.slice(0, 12) }).length, 12);
  });

  test("rows cut at 46 characters, the first 10 only", () => {
    assert.equal(cutRow("  " + "x".repeat(46) + "  "), "x".repeat(46));
    assert.equal(cutRow("á".repeat(47)), "á".repeat(45) + "…");
    const cortes = Array.from({ length: 11 }, (_, i) => ({ desde: i * 61000, hasta: i * 61000 + 500, texto: "y".repeat(50) }));
    const lines = proposalLines("silencios", { cortes });
    assert.equal(lines.length, 10);
    assert.equal(lines[1], `2. quitar 1:01 – 1:01 · ${"y".repeat(45)}…`);
    assert.equal(proposalLines("rotulos", { rotulos: [{ en: 5400, texto: "hola" }] })[0], "1. rótulo 0:05 · hola");
    assert.equal(clockText(600000), "10:00");
  });
});

describe("connectors", () => {
  const row = (id, extra) => ({ id, nombre: id.toUpperCase(), responde: true, sesion: false, memoria: false, ...extra });
  const all = [
    row("claude", { sesion: true, memoria: true }),
    row("codex", { memoria: true }),
    row("kimi"),
    row("gemini", { responde: false }),
    row("ollama"),
  ];

  test("the choice stays while it can be chosen, else one with a session, memory, or any", () => {
    assert.equal(chooseConnector(all, null), "claude");
    assert.equal(chooseConnector(all, "kimi"), "kimi");
    assert.equal(chooseConnector(all, "ollama"), "claude");
    assert.equal(chooseConnector(all.slice(1), "gemini"), "codex");
    assert.equal(chooseConnector([all[2], all[4]], null), "kimi");
    assert.equal(chooseConnector([all[3], all[4]], "kimi"), null);
  });

  test("relief skips the failed one, those given up on, and the local model", () => {
    assert.equal(reliefConnector(all, "claude").id, "codex");
    assert.equal(reliefConnector(all, "codex", ["claude"]).id, "kimi");
    assert.equal(reliefConnector(all, "kimi", ["claude", "codex"]), null);
  });

  test("labels say whether the connector remembers", () => {
    assert.equal(modelLabel(all[1]), "CODEX · tu cuenta");
    assert.equal(modelLabel(all[2]), "KIMI · tu cuenta · sin memoria");
  });
});

test("the instructions are 49 lines and the tasks build their messages on the brief", () => {
  const lines = ASISTENTE_SISTEMA.split("\n");
  assert.equal(lines.length, 49);
  assert.equal(lines[21], '{"correcciones":[{"indice":0,"texto":"Palabra"}]}');
  assert.equal(lines[48], "una linea sin taparle la cara a quien habla.");
  const brief = { guion: "0 [0.0] hola", huecos: "" };
  assert.equal(
    TAREAS.silencios.mensaje(brief),
    "QUITAR SILENCIOS. Estas son las palabras, con su número delante y el segundo en que se dice entre corchetes:\n\n" +
      "0 [0.0] hola\n\n(No hay huecos medidos: guíate por lo que se dice.)",
  );
  assert.match(TAREAS.silencios.mensaje({ guion: "g", huecos: "h" }), /del más largo al más corto:\n\nh$/);
  const many = Array.from({ length: 1300 }, (_, i) => ({ text: `w${i}`, removed: i === 0 }));
  const live = liveWords(many);
  assert.equal(live.length, 1200);
  assert.equal(live[0].text, "w1");
});
