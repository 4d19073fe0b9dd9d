// The page's single edit state, the output canvas and the constants that
// several panels share.

// The canvas the montage is composed on. Not a constant: the output-size
// choice and an opened project change it, so read it at the time of use.
export const OUTPUT = { width: 1080, height: 1920, orientation: "vertical" };

// Every element the script touches, looked up once by id at start-up.
export const el = {};

export function findElements(doc = document) {
  for (const node of doc.querySelectorAll("[id]")) el[node.id] = node;
}

export const LAYER_COLORS = ["#d94f6a", "#4fb0d9", "#d9b34f", "#7f4fd9", "#4fd97f"];
export const MIN_SEGMENT_MS = 500;
export const MIN_ITEM_MS = 250;
export const MIN_SPEED = 1 / 3;
export const MAX_SPEED = 3;
export const MAX_TRACKS = 5;

// Ordered and symmetric around 1×: the label says how far from 1× and on which side.
export const SPEED_STEPS = [
  { value: 1 / 3, label: "−2x" },
  { value: 0.4, label: "−1.5x" },
  { value: 2 / 3, label: "−0.5x" },
  { value: 1, label: "1x" },
  { value: 1.5, label: "+0.5x" },
  { value: 2.5, label: "+1.5x" },
  { value: 3, label: "+2x" },
];

// The nearest step; the slower one on a tie.
export function nearestSpeedStep(value) {
  let best = SPEED_STEPS[0];
  for (const step of SPEED_STEPS) {
    if (Math.abs(step.value - value) < Math.abs(best.value - value)) best = step;
  }
  return best;
}

export function speedLabel(value) {
  return `${nearestSpeedStep(value).label} · ${Number(value).toFixed(2).replace(".", ",")}×`;
}

export function initialState() {
  return {
    sourcePath: null,
    sourceWidth: 0,
    sourceHeight: 0,
    durationMs: 0,
    segments: [],
    muteRanges: [],
    selection: null,
    project: null,
    imageSources: [],
    music: null,
    fonts: [],
    layers: [],
    clock: { tMs: 0, runs: [], runIndex: -1, totalMs: 0, playing: false, wallAnchor: 0 },
    loop: false,
    selectedId: null,
    alsoSelected: [],
    snapping: true,
    stage: "source",
    cues: [],
    transcriptionWords: [],
    silences: [],
    transcribing: false,
    whisperModels: [],
    captionStyle: null,
    captionGrouping: null,
    engine: { ffmpeg: false, whisper: false, whisper_model: false },
    assistant: { open: false, loaded: false, connectors: [], connector: null, live: false, waiting: false, task: null, conversation: [] },
    audioTracks: [],
    zoom: 1,
    waveform: [],
    fps: 30,
    lastExport: null,
    outputSizes: [],
    thumbnailTargets: [],
    paviloPrecheck: null,
    paviloLink: null,
    twitch: null,
    clipSource: null,
    sourceVod: null,
    downloadingVod: false,
    cancellingVod: false,
    repairingMp4: false,
    sendingToPavilo: false,
    exporting: false,
    templates: [],
    customLayouts: [],
    webcams: [],
    streams: [],
    currentStream: null,
    moments: [],
    batch: { active: false, cancelling: false, started: false, moments: [], stream: null, results: [] },
    projectPath: null,
    dirty: false,
  };
}

export const state = initialState();
