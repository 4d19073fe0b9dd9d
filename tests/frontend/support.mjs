// Shared by the browser tests: the built editor under `serve`, headless
// Chromium driven by playwright-core, and small clips made with FFmpeg.
import { execFileSync, spawn } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  renameSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createHash } from "node:crypto";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after } from "node:test";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

// Under scripts/test.sh (CVT_REQUIRE_TOOLS=1, as in CI) a missing browser,
// tool or program fails the page tests; by hand they are skipped.
export const REQUIRE_TOOLS = !!process.env.CVT_REQUIRE_TOOLS && process.env.CVT_REQUIRE_TOOLS !== "0";

function onPath(name) {
  for (const dir of (process.env.PATH || "").split(":")) {
    if (dir && existsSync(join(dir, name))) return join(dir, name);
  }
  return null;
}

export const CHROMIUM = process.env.CVT_CHROMIUM || onPath("chromium") || onPath("chromium-browser");
export const EXE = process.env.CVT_EXE || join(root, "build/corvanta-clip");

function loadPlaywright() {
  try {
    return createRequire(join(root, "package.json"))("playwright-core");
  } catch {
    return null;
  }
}
const playwright = loadPlaywright();

// What the browser tests miss here, or null when they can run.
function missingPiece() {
  if (!playwright) return "playwright-core (npm ci installs it)";
  if (!CHROMIUM) return "Chromium (no chromium on the PATH; CVT_CHROMIUM names another browser)";
  if (!existsSync(CHROMIUM)) return `Chromium (nothing at ${CHROMIUM})`;
  if (!onPath("ffmpeg")) return "FFmpeg (no ffmpeg on the PATH)";
  if (!existsSync(EXE)) return `the editor (nothing at ${EXE}; CVT_EXE names it)`;
  return null;
}
const missing = missingPiece();

// Fails the running test when `reason` names a missing piece.
export function requirePresent(reason) {
  if (reason) throw new Error(`missing: ${reason}`);
}

// The skip option of a test that needs `reason`'s piece: a skip by hand,
// never under CVT_REQUIRE_TOOLS, where the test runs and fails on it.
export function skipWithout(reason) {
  return REQUIRE_TOOLS || !reason ? null : `missing: ${reason}`;
}

// Why the browser tests are skipped, or null when they run (or must fail).
export const skipReason = skipWithout(missing);

// The face detector beside the editor, or what is missing of it.
export function faceDetectorMissing() {
  const dir = join(dirname(EXE), "vendor", "onnx");
  for (const file of ["libonnxruntime.so", "face_detection_yunet_2023mar.onnx"]) {
    if (!existsSync(join(dir, file))) {
      return `the face detector (no ${join(dir, file)}; the build lays it out from node_modules and models/)`;
    }
  }
  return null;
}

// How much slower than a quiet machine the tests run here: CVT_TIME_SCALE,
// which scripts/test.sh sets from the cores and the load; 1 when unset.
export const TIME_SCALE = (() => {
  const v = Number(process.env.CVT_TIME_SCALE);
  return Number.isFinite(v) && v > 0 ? v : 1;
})();

// `ms` stretched by the factor: for the bounds of waits and of whole tests.
export function scaled(ms) {
  return Math.round(ms * TIME_SCALE);
}

// Where the tests of one build keep what is made once and shared: the clips
// (by their making's parameters) and the editor's engine check. ctest names
// it; by hand, a folder of the user's temporary folder.
const SHARED = process.env.CVT_TEST_SHARED || join(tmpdir(), `cvt-test-shared-${process.getuid?.() ?? 0}`);
const IDENTIFIER = "com.corvantastudio.corvantaclipedit";

// What the editor remembers of the engine (which encoder works, which
// programs answer), checked once for the build and copied into each test's
// own cache folder: the check starts FFmpeg a few times and yt-dlp (a Python
// start), seconds on a busy machine, and every editor a test opens would run
// it again in a fresh folder. The editors keep that answer
// (CORVANTA_KEEP_ENCODER_ANSWER) instead of trying the encoders again behind
// each start.
let engineWarm = false;

// The page tests' exports check pictures and times, not sizes: libx264's
// fastest preset does them in a third of the CPU.
export const X264_PRESET = "ultrafast";

export function seedEngineCache(cacheHome) {
  const shared = join(SHARED, "cache-home");
  const from = join(shared, IDENTIFIER);
  if (!engineWarm && !existsSync(join(from, "encoder.json")) && existsSync(EXE)) {
    try {
      execFileSync(EXE, ["invoke", "engine_status", "{}"], {
        env: { ...process.env, XDG_CACHE_HOME: shared, XDG_DATA_HOME: join(SHARED, "engine-data") },
        stdio: "ignore",
      });
    } catch {
      // The test's own editor checks the engine then.
    }
  }
  engineWarm = true;
  const to = join(cacheHome, IDENTIFIER);
  mkdirSync(to, { recursive: true });
  for (const file of ["encoder.json", "programs.json"]) {
    if (existsSync(join(from, file))) copyFileSync(join(from, file), join(to, file));
  }
  return cacheHome;
}

export function tempDir() {
  return mkdtempSync(join(tmpdir(), "cvt-fe-"));
}

// A small H.264 clip with a moving test picture and a tone. Made once per
// set of parameters for the build and copied to `path`; parallel tests that
// want the same one race only to a rename.
export function makeClip(
  path,
  { width = 640, height = 360, seconds = 3, fragmented = false, audio = true, picture = "testsrc2" } = {},
) {
  requirePresent(missing);
  const args = ["-v", "error", "-y", "-f", "lavfi", "-i", `${picture}=size=${width}x${height}:rate=30:duration=${seconds}`];
  if (audio) args.push("-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`);
  args.push("-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p");
  if (audio) args.push("-c:a", "aac", "-shortest");
  if (fragmented) args.push("-movflags", "frag_keyframe+empty_moov");
  const key = createHash("sha256").update(JSON.stringify(args)).digest("hex").slice(0, 16);
  const kept = keptOnce(join(SHARED, "media", `${key}.mp4`), ".part.mp4", (part) => execFileSync("ffmpeg", [...args, part]));
  copyFileSync(kept, path);
  return path;
}

// Makes `kept` with `make(part)` unless a test of this run already did;
// parallel makers race only to the rename, and a loser's copy goes.
function keptOnce(kept, partSuffix, make) {
  if (!existsSync(kept)) {
    mkdirSync(dirname(kept), { recursive: true });
    const part = `${kept}.${process.pid}${partSuffix}`;
    rmSync(part, { recursive: true, force: true });
    make(part);
    try {
      renameSync(part, kept);
    } catch {
      rmSync(part, { recursive: true, force: true });
    }
  }
  return kept;
}

// One headless Chromium per test file and set of arguments, started at the
// first page and closed after the file's last test: a start costs seconds of
// CPU, and each editor gets a context of its own anyway.
const browsers = new Map();
function sharedBrowser(browserArgs) {
  const key = JSON.stringify(browserArgs);
  if (!browsers.has(key)) {
    browsers.set(
      key,
      playwright.chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: [
          "--no-sandbox",
          ...browserArgs,
          "--disable-quic",
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--autoplay-policy=no-user-gesture-required",
        ],
      }),
    );
  }
  return browsers.get(key);
}
after(async () => {
  for (const browser of browsers.values()) await (await browser.catch(() => null))?.close();
});

// Starts `corvanta-clip serve` with the given dialog answers and opens its
// page in a fresh context of headless Chromium. Returns {page, url, dir, close}.
export async function openEditor({
  dialogs = [],
  dir = tempDir(),
  viewport = { width: 1280, height: 860 },
  browserArgs = ["--disable-gpu"],
  env = {},
  init = null,
} = {}) {
  requirePresent(missing);
  const script = join(dir, "dialogs.jsonl");
  writeFileSync(script, dialogs.map((d) => JSON.stringify(d)).join("\n") + "\n");
  const server = spawn(EXE, ["serve"], {
    env: { ...process.env, CORVANTA_DIALOG_SCRIPT: script, XDG_DATA_HOME: join(dir, "data"), XDG_CACHE_HOME: seedEngineCache(join(dir, "cache")),
      CORVANTA_KEEP_ENCODER_ANSWER: "1", CORVANTA_X264_PRESET: X264_PRESET, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  server.stderr.on("data", (d) => (stderr += d));
  const url = await new Promise((ok, fail) => {
    let out = "";
    server.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=\w+/);
      if (m) ok(m[0]);
    });
    server.on("exit", (code) => fail(new Error(`serve ended (${code}): ${stderr}`)));
  });
  // A fresh context of the file's one browser: its own storage and
  // cookies, as a fresh profile would have, without a browser start.
  const context = await (await sharedBrowser(browserArgs)).newContext({ viewport });
  context.setDefaultTimeout(scaled(30000));
  // A script of the test's own that runs before the page's, e.g. to stand
  // between the page and the host's event stream.
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById("engineState")?.textContent !== "Comprobando motor…");
  await recordQuestions(page);
  return {
    page,
    url,
    dir,
    errors,
    async close() {
      await context.close().catch(() => {});
      server.kill("SIGTERM");
      await new Promise((r) => (server.exitCode !== null ? r() : server.on("exit", r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Every question the page puts from now on is recorded in
// `window.__questions` before the scripted answer (again after a reload).
export async function recordQuestions(page) {
  await page.evaluate(() => {
    window.__questions = [];
    if (window.__recordingQuestions) return;
    window.__recordingQuestions = true;
    const ask = window.confirm;
    window.confirm = (text) => {
      window.__questions.push(String(text));
      return ask(text);
    };
  });
}

// What keeps a message line's text from being read whole on the screen, or
// null: the line must hold it uncut, or the page's note laid over the line
// must; neither may be cut by what holds it or lie past the window's edge.
// Runs in the page.
export function cutMessage(selector) {
  const line = document.querySelector(selector);
  const text = line.textContent;
  const note = [...document.querySelectorAll(".whole-message")].find((n) => !n.hidden && n.textContent === text);
  const box = note ?? line;
  const r = box.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return `${selector}: «${text}» is not shown`;
  if (box.scrollHeight > box.clientHeight + 1 || box.scrollWidth > box.clientWidth + 1) {
    return `${selector}: «${text}» needs ${box.scrollWidth}×${box.scrollHeight} px and has ${box.clientWidth}×${box.clientHeight}`;
  }
  for (let p = box.parentElement; p; p = p.parentElement) {
    if (getComputedStyle(p).overflow === "visible") continue;
    const c = p.getBoundingClientRect();
    if (r.left < c.left - 1 || r.right > c.right + 1 || r.top < c.top - 1 || r.bottom > c.bottom + 1) {
      return `${selector}: «${text}» is cut by ${p.tagName.toLowerCase()}.${p.className}`;
    }
  }
  if (r.left < -1 || r.top < -1 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1) return `${selector}: «${text}» lies past the window's edge`;
  return null;
}

// Polls an async page function until it gives a truthy value; the bound
// scales with the machine.
export async function until(page, fn, arg, { timeout = 15000, what = "condition" } = {}) {
  const end = Date.now() + scaled(timeout);
  for (;;) {
    const v = await page.evaluate(fn, arg);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Reads the screen (`read`, an async reading of a grab) until `shows` holds
// for what it read, and gives the last reading either way, for the caller's
// assertion to judge and report. The page's state changes before the screen
// shows it: the compositor draws a frame or more later, and on a busy
// machine many frames later.
export async function untilScreen(read, shows, { timeout = 15000 } = {}) {
  const end = Date.now() + scaled(timeout);
  for (;;) {
    const seen = await read();
    if (shows(seen) || Date.now() > end) return seen;
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The service's record of a past broadcast of user 42 ("ana"); `over`
// replaces any field.
export function helixVideo(id, over = {}) {
  return {
    id,
    user_id: "42",
    user_login: "ana",
    title: "",
    game_id: "9",
    game_name: "Juego",
    url: `https://www.twitch.tv/videos/${id}`,
    thumbnail_url: "",
    created_at: "2026-11-02T18:00:00Z",
    duration: "1m0s",
    view_count: 3,
    ...over,
  };
}

// The page's state record, as JSON.
export function pageState(page) {
  return page.evaluate(async () => JSON.parse(JSON.stringify((await import("/state.js")).state)));
}

// An xdg-open first on the PATH that writes down each address it is given.
export function browserStandIn(dir) {
  const bin = join(dir, "bin");
  mkdirSync(bin, { recursive: true });
  const log = join(dir, "opened.txt");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return { bin, opened: () => (existsSync(log) ? readFileSync(log, "utf8") : "") };
}

// One minute of a small picture with a tone, as two-second HLS segments
// (index.m3u8 and seg000.ts…) in `dir`. Made once for the build, like the
// clips above, and copied.
export function makeBroadcast(dir) {
  requirePresent(missing);
  const kept = keptOnce(join(SHARED, "media", "broadcast-60-320x180.d"), ".part", (part) => {
    mkdirSync(part);
    execFileSync("ffmpeg", [
      "-nostdin", "-loglevel", "error", "-y",
      "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=60",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=60",
      "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-c:a", "aac",
      "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
      "-hls_segment_filename", join(part, "seg%03d.ts"), join(part, "index.m3u8"),
    ]);
  });
  mkdirSync(dir, { recursive: true });
  for (const name of readdirSync(kept)) copyFileSync(join(kept, name), join(dir, name));
  return dir;
}

// A stored Twitch session of user 42 ("ana") in the data folder of `dir`.
export function storeTwitchSession(dir) {
  const folder = join(dir, "data", "com.corvantastudio.corvantaclipedit");
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    join(folder, "twitch.json"),
    JSON.stringify({ access_token: "tok-ana", refresh_token: "", login: "ana", user_id: "42", scopes: ["user:read:broadcast"] }),
  );
}
