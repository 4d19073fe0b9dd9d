// What the assistant panel decides without the page: the instructions every
// connector gets, the four review tasks, which connector to use, and how a
// model's answer becomes a proposal. No DOM and no backend here, so all of
// it runs under node's test runner.

import { plural } from "./format.js";

export const ASISTENTE_SISTEMA = [
  "Eres el asistente del editor de clips de Corvanta. Ayudas a montar clips",
  "verticales a partir de directos de Twitch.",
  "",
  "Solo puedes contestar con texto y no ves la imagen del vídeo. Si te preguntan",
  "algo que haga falta VERLO -encuadre, qué se ve, si la cara sale centrada-,",
  "dilo en vez de suponerlo.",
  "",
  "Lo que SÍ tienes, y es bastante: la transcripción entera con el segundo en que",
  "se dice cada palabra, entre corchetes y antes del texto, y en QUITAR SILENCIOS",
  "además los huecos sin voz ya medidos sobre el audio. Con eso sabes cuánto dura",
  "cada cosa y dónde cae. NO digas que te faltan los tiempos: los tienes.",
  "",
  "Contesta en español de España, breve y directo, sin preámbulos ni despedidas.",
  "",
  "Si te piden algo que no es ninguna de las cuatro tareas de abajo, contesta con",
  "texto normal y con lo que tengas. Responder «no puedo» a todo no ayuda: di qué",
  "sí se puede hacer con la transcripción y los tiempos que tienes delante.",
  "",
  "Cuando te pidan CORREGIR SUBTITULOS responde SOLO con este JSON, sin texto",
  "alrededor y sin marcarlo como bloque de código:",
  "",
  '{"correcciones":[{"indice":0,"texto":"Palabra"}]}',
  "",
  "Reglas de esa respuesta:",
  "- `indice` es el numero que lleva la palabra delante, empezando en 0.",
  '- Incluye SOLO las palabras que cambian. Si no cambia ninguna: {"correcciones":[]}',
  "- Cada texto es UNA palabra. No puedes partirla en dos ni juntar dos en una:",
  "  cada palabra tiene sus tiempos en el video y partirla descuadra el subtitulo.",
  "- Corrige mayusculas, tildes, nombres propios de juegos y jerga, y signos de",
  "  puntuacion pegados a la palabra. No reescribas lo que se dijo.",
  "",
  "Las otras tres tareas tambien responden SOLO con JSON, sin texto alrededor",
  "y sin marcarlo como bloque de codigo. Los numeros son NUMEROS DE PALABRA de",
  "la lista que se te pasa, empezando en 0, y `hasta` va incluido.",
  "",
  "BUSCAR CLIPS:",
  '{"clips":[{"desde":12,"hasta":48,"porque":"remonta cuando ya lo daba por perdido"}]}',
  "Entre dos y cuatro. Cada uno tiene que entenderse solo, sin lo de antes, y",
  "acabar en algo que cierre. `porque` es una linea corta.",
  "",
  "QUITAR SILENCIOS:",
  '{"quitar":[{"desde":30,"hasta":34}]}',
  "Solo los huecos que sobran de verdad -pausas largas, muletillas repetidas,",
  'lectura del chat-. Si no sobra nada: {"quitar":[]}',
  "",
  "PONER ROTULOS:",
  '{"rotulos":[{"en":12,"texto":"se me fue por poco"}]}',
  "Como mucho tres. Maximo seis palabras cada uno: en vertical no cabe mas de",
  "una linea sin taparle la cara a quien habla.",
].join("\n");

export const ASISTENTE_MAX_PALABRAS = 1200;

export const NOT_UNDERSTOOD = "No he entendido la respuesta. Vuelve a pedírselo.";
export const NOTHING_TO_CORRECT = "No hay nada que corregir.";

const PREFIX_WORDS = "Estas son las palabras";
const BRACKETS = "con su número delante y el segundo en que se dice entre corchetes:\n\n";

export const TAREAS = {
  subtitulos: {
    button: "Corregir subtítulos",
    hint: "arregla el texto, no los tiempos",
    pido: "Corrige los subtítulos",
    mensaje: (b) => `CORREGIR SUBTITULOS. ${PREFIX_WORDS}, una por línea, ${BRACKETS}${b.guion}`,
    espera: "correcciones",
  },
  clips: {
    button: "Buscar clips",
    hint: "en lo que hay cargado",
    pido: "Busca clips en lo que hay cargado",
    mensaje: (b) => `BUSCAR CLIPS. ${PREFIX_WORDS} del clip cargado, ${BRACKETS}${b.guion}`,
    espera: "clips",
  },
  silencios: {
    button: "Quitar silencios",
    hint: "propone los cortes",
    pido: "Quita los silencios",
    mensaje: (b) =>
      `QUITAR SILENCIOS. ${PREFIX_WORDS}, ${BRACKETS}${b.guion}` +
      (b.huecos
        ? `\n\nY estos son los huecos sin voz ya medidos sobre el audio, del más largo al más corto:\n\n${b.huecos}`
        : "\n\n(No hay huecos medidos: guíate por lo que se dice.)"),
    espera: "silencios",
  },
  rotulos: {
    button: "Poner rótulos",
    hint: "a partir de lo que dices",
    pido: "Pon rótulos a partir de lo que digo",
    mensaje: (b) => `PONER ROTULOS. ${PREFIX_WORDS}, ${BRACKETS}${b.guion}`,
    espera: "rotulos",
  },
};

// The words a task numbers: not removed, in transcript order, the first 1200.
export function liveWords(words) {
  return (words ?? []).filter((w) => !w.removed).slice(0, ASISTENTE_MAX_PALABRAS);
}

// ---- connectors ----

export function connectorBadge(c) {
  if (c.responde) return "LISTO";
  return c.instalado ? "NO ARRANCA" : "NO INSTALADO";
}

// Those the chat may use: answering, and not the local model, which is only
// good for fixing text.
export function choosable(connectors) {
  return (connectors ?? []).filter((c) => c.responde && c.id !== "ollama");
}

export function modelLabel(c) {
  return c.nombre + (c.memoria ? " · tu cuenta" : " · tu cuenta · sin memoria");
}

// One that keeps a conversation first, then one with memory, then any.
function preferred(list) {
  return list.find((c) => c.sesion) ?? list.find((c) => c.memoria) ?? list[0] ?? null;
}

// The current choice while it can still be chosen, else the preferred one.
export function chooseConnector(connectors, currentId) {
  const list = choosable(connectors);
  if (currentId && list.some((c) => c.id === currentId)) return currentId;
  return preferred(list)?.id ?? null;
}

// Who takes over when `failedId` fails, never one already given up on.
export function reliefConnector(connectors, failedId, discarded = []) {
  const list = choosable(connectors).filter((c) => c.id !== failedId && !discarded.includes(c.id));
  return preferred(list);
}

// ---- answers ----

// The object between the first "{" and the last "}": the sentence or code
// fence a model puts around it is left out.
export function extractJson(text) {
  const s = String(text ?? "");
  const first = s.indexOf("{");
  const last = s.lastIndexOf("}");
  if (first < 0 || last <= first) return null;
  try {
    const v = JSON.parse(s.slice(first, last + 1));
    return v !== null && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

// Per answer kind: the list's key and the texts of its outcomes.
export const KINDS = {
  correcciones: {
    key: "correcciones",
    empty: NOTHING_TO_CORRECT,
    none: NOTHING_TO_CORRECT,
    noneIsError: false,
  },
  clips: {
    key: "clips",
    empty: "No he encontrado ningún momento claro.",
    none: "Los tramos que propuso no cuadran con la transcripción.",
    noneIsError: true,
  },
  silencios: {
    key: "quitar",
    empty: "No sobra nada que quitar.",
    none: "Los tramos que propuso no cuadran con la transcripción.",
    noneIsError: true,
  },
  rotulos: {
    key: "rotulos",
    empty: "No se me ocurre ningún rótulo para esto.",
    none: "Los rótulos que propuso no cuadran con la transcripción.",
    noneIsError: true,
  },
};

// The list an answer carries for its kind: {list}, {empty} when it is an
// empty list, or {error} when there is none to read.
export function readAnswer(kind, text) {
  const texts = KINDS[kind];
  const obj = extractJson(text);
  const list = obj?.[texts.key];
  if (!Array.isArray(list)) return { error: NOT_UNDERSTOOD };
  if (list.length === 0) return { empty: texts.empty };
  return { list };
}

// The arguments of the check command of each kind, from the list as received.
export function checkRequest(kind, list, live) {
  switch (kind) {
    case "correcciones":
      return ["assistant_apply_corrections", { palabras: live.map((w) => w.text), correcciones: list }];
    case "clips":
    case "silencios":
      return [
        "assistant_check_ranges",
        { tramos: list.map((e) => ({ desde: e?.desde, hasta: e?.hasta })), totalPalabras: live.length },
      ];
    case "rotulos":
      return [
        "assistant_check_captions",
        {
          rotulos: list.map((e) => ({ en: e?.en, texto: e?.texto == null ? "" : String(e.texto) })),
          totalPalabras: live.length,
        },
      ];
  }
  return null;
}

const trimmed = (v) => (typeof v === "string" ? v.trim() : "");
const isIndex = (n, live) => Number.isInteger(n) && n >= 0 && n < live.length;
const wordsOf = (live, from, to) =>
  live
    .slice(from, to + 1)
    .map((w) => w.text)
    .join(" ");

export function buildCorrections(list, live) {
  const cambios = [];
  for (const e of list) {
    if (!isIndex(e?.indice, live)) continue;
    const despues = trimmed(e.texto);
    const antes = live[e.indice].text;
    if (despues !== antes) cambios.push({ indice: e.indice, antes, despues });
  }
  return cambios;
}

// Ranges checked by the backend, in source times; a range without times, or
// that does not move forward, is dropped.
function timedRanges(ranges, live) {
  const out = [];
  for (const r of ranges) {
    const desde = live[r.desde]?.start_ms;
    const hasta = live[r.hasta]?.end_ms;
    if (!Number.isFinite(desde) || !Number.isFinite(hasta) || hasta <= desde) continue;
    out.push({ desde, hasta, texto: wordsOf(live, r.desde, r.hasta), from: r.desde });
  }
  return out;
}

// Merging reorders and joins ranges: a merged clip keeps the reason of the
// proposed clip that starts where it starts.
export function buildClips(checked, proposed, live) {
  return timedRanges(checked, live).map(({ desde, hasta, texto, from }) => ({
    desde,
    hasta,
    porque: trimmed(proposed.find((p) => p?.desde === from)?.porque),
    texto,
  }));
}

export function buildCuts(checked, live) {
  return timedRanges(checked, live).map(({ desde, hasta, texto }) => ({ desde, hasta, texto }));
}

export function buildTitles(proposed, live) {
  const out = [];
  for (const p of proposed) {
    if (!isIndex(p?.en, live)) continue;
    out.push({ en: live[p.en].start_ms, texto: trimmed(p.texto) });
  }
  return out;
}


// The turn's text when a proposal was built.
export function proposalText(kind, propuesta, cambiadas) {
  switch (kind) {
    case "correcciones":
      return `${cambiadas} palabras cambian. Los tiempos no se tocan.`;
    case "clips":
      return `${plural(propuesta.clips.length, "momento", "momentos")}. Quedarte con uno recorta el clip a ese tramo.`;
    case "silencios": {
      const total = propuesta.cortes.reduce((s, c) => s + (c.hasta - c.desde), 0) / 1000;
      return `${plural(propuesta.cortes.length, "tramo", "tramos")}, ${total.toFixed(1)}s en total. O se quitan todos o ninguno.`;
    }
    case "rotulos":
      return `${plural(propuesta.rotulos.length, "rótulo", "rótulos")}, cada uno en su propia pista.`;
  }
  return "";
}

// ---- showing ----

export const SHOWN_CHANGES = 12;
export const SHOWN_ROWS = 10;
export const ROW_CHARS = 46;

// Minutes and seconds, the seconds in two digits.
export function clockText(ms) {
  const s = Math.floor(Math.max(0, ms) / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// Trimmed and cut to `max` characters, the last of them an ellipsis when cut.
export function cutRow(text, max = ROW_CHARS) {
  const chars = Array.from(String(text ?? "").trim());
  return chars.length > max ? chars.slice(0, max - 1).join("") + "…" : chars.join("");
}

// The lines a proposal shows of its changes, cuts or titles.
export function proposalLines(kind, p) {
  if (kind === "correcciones") {
    const lines = p.cambios.slice(0, SHOWN_CHANGES).map((c) => `${c.antes} → ${c.despues}`);
    if (p.cambios.length > SHOWN_CHANGES) lines.push(`y ${p.cambios.length - SHOWN_CHANGES} más`);
    return lines;
  }
  if (kind === "silencios") {
    return p.cortes
      .slice(0, SHOWN_ROWS)
      .map((c, i) => `${i + 1}. quitar ${clockText(c.desde)} – ${clockText(c.hasta)} · ${cutRow(c.texto)}`);
  }
  if (kind === "rotulos") {
    return p.rotulos.slice(0, SHOWN_ROWS).map((r, i) => `${i + 1}. rótulo ${clockText(r.en)} · ${cutRow(r.texto)}`);
  }
  return [];
}

export function applyCount(kind, p) {
  if (kind === "correcciones") return p.cambios.length;
  if (kind === "silencios") return p.cortes.length;
  if (kind === "rotulos") return p.rotulos.length;
  return 0;
}
