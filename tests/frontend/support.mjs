// Shared by the browser tests: the built editor under `serve`, headless
// Chromium driven by playwright-core, and small clips made with FFmpeg.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const CHROMIUM = process.env.CVT_CHROMIUM || "/usr/bin/chromium";
export const EXE = process.env.CVT_EXE || join(root, "build/corvanta-clip");

function loadPlaywright() {
  try {
    return createRequire(join(root, "package.json"))("playwright-core");
  } catch {
    return null;
  }
}
const playwright = loadPlaywright();

// Why the browser tests cannot run here, or null when they can.
export const skipReason = !playwright
  ? "playwright-core is not installed (npm ci)"
  : !existsSync(CHROMIUM)
    ? `no Chromium at ${CHROMIUM}`
    : !existsSync(EXE)
      ? `no editor at ${EXE} (set CVT_EXE)`
      : null;

export function tempDir() {
  return mkdtempSync(join(tmpdir(), "cvt-fe-"));
}

// A small H.264 clip with a moving test picture and a tone.
export function makeClip(
  path,
  { width = 640, height = 360, seconds = 3, fragmented = false, audio = true, picture = "testsrc2" } = {},
) {
  const args = ["-v", "error", "-y", "-f", "lavfi", "-i", `${picture}=size=${width}x${height}:rate=30:duration=${seconds}`];
  if (audio) args.push("-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`);
  args.push("-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p");
  if (audio) args.push("-c:a", "aac", "-shortest");
  if (fragmented) args.push("-movflags", "frag_keyframe+empty_moov");
  args.push(path);
  execFileSync("ffmpeg", args);
  return path;
}

// Starts `corvanta-clip serve` with the given dialog answers and opens its
// page in a fresh headless Chromium. Returns {page, url, dir, close}.
export async function openEditor({
  dialogs = [],
  dir = tempDir(),
  viewport = { width: 1280, height: 860 },
  browserArgs = ["--disable-gpu"],
} = {}) {
  const script = join(dir, "dialogs.jsonl");
  writeFileSync(script, dialogs.map((d) => JSON.stringify(d)).join("\n") + "\n");
  const server = spawn(EXE, ["serve"], {
    env: { ...process.env, CORVANTA_DIALOG_SCRIPT: script, XDG_DATA_HOME: join(dir, "data") },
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
  const profile = join(dir, "profile");
  const context = await playwright.chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport,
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
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById("engineState")?.textContent !== "Comprobando motor…");
  // Every question the page puts is recorded before the scripted answer.
  await page.evaluate(() => {
    const ask = window.confirm;
    window.__preguntas = [];
    window.confirm = (text) => {
      window.__preguntas.push(String(text));
      return ask(text);
    };
  });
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

// Polls an async page function until it gives a truthy value.
export async function until(page, fn, arg, { timeout = 15000, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await page.evaluate(fn, arg);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The page's state record, as JSON.
export function pageState(page) {
  return page.evaluate(async () => JSON.parse(JSON.stringify((await import("/state.js")).state)));
}
