// The desktop window as a test target: the built editor under Xvfb, driven
// through WebKitGTK's own WebDriver server (WebKitWebDriver), which starts
// the editor with the automation flag and drives its main web view.
// `page` offers the few calls the page tests make (evaluate, click, fill),
// so one test body can run against Chromium or the window.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { constants as osConstants } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { EXE, X264_PRESET, requirePresent, scaled, seedEngineCache, skipWithout, tempDir } from "./support.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const WEBDRIVER = process.env.CVT_WEBKIT_WEBDRIVER || "WebKitWebDriver";
const SCREEN = { width: 1280, height: 1024 };
// A screen that holds a laptop-sized window with room to spare.
export const WIDE_SCREEN = { width: 1920, height: 1080 };

function loadSelenium() {
  try {
    return createRequire(join(root, "package.json"))("selenium-webdriver");
  } catch {
    return null;
  }
}
const selenium = loadSelenium();

function onPath(program) {
  if (program.includes("/")) return existsSync(program);
  return (process.env.PATH || "").split(":").some((d) => d && existsSync(join(d, program)));
}

// What the window as a target misses here, or null.
const windowMissing = !selenium
  ? "selenium-webdriver (npm ci installs it)"
  : !onPath(WEBDRIVER)
    ? `${WEBDRIVER} (not on the PATH; Debian package webkit2gtk-driver)`
    : !onPath("Xvfb")
      ? "Xvfb (not on the PATH)"
      : !existsSync(EXE)
        ? `the editor (nothing at ${EXE}; CVT_EXE names it)`
        : null;

// Why the window tests are skipped, or null when they run; under
// CVT_REQUIRE_TOOLS they run and openWindow fails on what is missing.
export const windowSkipReason = skipWithout(windowMissing);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function withLimit(promise, ms, what) {
  let timer;
  const limit = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${what}: no answer within ${ms / 1000} s`)), ms);
  });
  try {
    return await Promise.race([promise, limit]);
  } finally {
    clearTimeout(timer);
  }
}

function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.unref();
    s.on("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

// Live members of a process group (zombies left to a process 1 that does
// not reap them are not running).
export function liveMembers(pgid) {
  const live = [];
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    let stat;
    try {
      stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(fields[2]) === pgid && fields[0] !== "Z") live.push(stat.slice(0, stat.lastIndexOf(")") + 1));
  }
  return live;
}

// A process group of its own, so that ending it ends everything it started.
function startGroup(program, args, env, logTo) {
  const child = spawn(program, args, { env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  const keep = (d) => {
    log += d;
    if (log.length > 200000) log = log.slice(-100000);
  };
  child.stdout.on("data", keep);
  child.stderr.on("data", keep);
  const exited = new Promise((r) => child.on("exit", r));
  return {
    child,
    log: () => log,
    exited,
    async stop() {
      for (const sig of ["SIGTERM", "SIGKILL"]) {
        if (child.exitCode !== null || child.signalCode !== null) break;
        try {
          process.kill(-child.pid, sig);
        } catch {
          break;
        }
        await Promise.race([exited, sleep(3000)]);
      }
      // The editor may outlive the driver: the whole group goes, and its
      // members are given a moment to finish dying.
      const end = Date.now() + 10000;
      while (liveMembers(child.pid).length && Date.now() < end) {
        try {
          process.kill(-child.pid, "SIGKILL");
        } catch {
          break;
        }
        await sleep(100);
      }
      if (logTo) writeFileSync(logTo, log);
    },
  };
}

// How many times a display that does not start is started again, and how
// long one start may take to name its display on a loaded machine. The
// window test's display (tests/integration/window_test.cpp) starts the same
// way and says the same of each try.
const DISPLAY_TRIES = 3;
const DISPLAY_LIMIT_MS = scaled(60000);

// How a child ended, as the failure tells it.
function endOf(code, signal) {
  return signal ? `killed by signal ${osConstants.signals[signal] ?? signal}` : `exit status ${code}`;
}

// One start of Xvfb: {name, stop} once the first line it writes is a display
// number, or {why} with its exit status and error output. The first line
// decides at once: anything else is no display, whatever Xvfb does next, so
// that try is stopped then and there rather than left to run out its limit.
// It never resets (the window test's display says why).
function startXvfb(program, screen) {
  return new Promise((settle) => {
    let xvfb;
    try {
      xvfb = spawn(
        program,
        ["-displayfd", "1", "-screen", "0", `${screen.width}x${screen.height}x24`, "-nolisten", "tcp", "-noreset"],
        { stdio: ["ignore", "pipe", "pipe"], detached: true },
      );
    } catch (err) {
      settle({ why: `${program} could not be started: ${err.message}` });
      return;
    }
    let out = "";
    let err = "";
    let decided = false;
    let judged = false;
    const exited = new Promise((r) => xvfb.on("exit", (code, signal) => r({ code, signal })));
    // How it ended, once its error output is read to the end too.
    const ended = async () => {
      const status = await exited;
      if (xvfb.stderr.readable) await new Promise((r) => xvfb.stderr.once("close", r));
      return status;
    };
    const kill = () => {
      try {
        process.kill(-xvfb.pid, "SIGKILL");
      } catch {
        // already gone
      }
    };
    const finish = (result) => {
      if (decided) return false;
      decided = true;
      clearTimeout(timer);
      settle(result);
      return true;
    };
    const said = () => `error output «${err.trim()}»`;
    const timer = setTimeout(() => {
      kill();
      finish({ why: `no display number within ${Math.floor(DISPLAY_LIMIT_MS / 1000)} s; ${said()}` });
    }, DISPLAY_LIMIT_MS);
    // The first line: a display, or no display and the try stopped; what
    // ended it (a status of its own, not the stop) goes into the reason.
    const judge = async (line) => {
      if (judged) return;
      judged = true;
      if (/^\d+$/.test(line)) {
        finish({ name: `:${line}`, stop: async () => kill() });
        return;
      }
      kill();
      const { code, signal } = await ended();
      finish({ why: `it wrote «${line}» instead of a display number${signal === "SIGKILL" ? "" : `, ${endOf(code, signal)}`}; ${said()}` });
    };
    xvfb.stdout.on("data", (d) => {
      if (out.length < 20000) out += d;
      const nl = out.indexOf("\n");
      if (nl >= 0) judge(out.slice(0, nl));
    });
    // Its output closed: a last line without a line feed is still its first
    // line; with none, it is ending (within the limit, or the limit stops it).
    xvfb.stdout.on("end", async () => {
      if (out !== "") {
        judge(out);
        return;
      }
      const { code, signal } = await ended();
      finish({ why: `it ended before naming a display, ${endOf(code, signal)}; ${said()}` });
    });
    xvfb.stderr.on("data", (d) => {
      if (err.length < 20000) err += d;
    });
    xvfb.on("error", (e) => finish({ why: `${program} could not be started: ${e.message}` }));
  });
}

// A virtual display for the window. A start that names no display is
// started again a few times; one that never does fails with each try's
// reason, never with an empty display name. `program` stands in for Xvfb.
export async function startDisplay(screen = SCREEN, { program = "Xvfb" } = {}) {
  const failures = [];
  for (let attempt = 1; attempt <= DISPLAY_TRIES; attempt += 1) {
    const started = await startXvfb(program, screen);
    if (started.name) return { name: started.name, stop: started.stop };
    failures.push(`try ${attempt} of ${program}: ${started.why}`);
  }
  throw new Error(`the test display did not start in ${DISPLAY_TRIES} tries:\n${failures.join("\n")}`);
}

// The JavaScript sent to the page: runs `fn(arg)` and hands back its value
// or the error it threw, so a page error fails the test with its reason.
const RUN = `const done = arguments[arguments.length - 1];
Promise.resolve().then(() => (__FN__)(arguments[0])).then(
  (v) => done({ ok: v === undefined ? null : v }),
  (e) => done({ err: e instanceof Error ? e.name + ": " + e.message + "\\n" + (e.stack || "") : String(e) }));`;

function pageOf(driver) {
  const { By } = selenium;
  return {
    async evaluate(fn, arg) {
      const r = await driver.executeAsyncScript(RUN.replace("__FN__", fn.toString()), arg === undefined ? null : arg);
      if (r && "err" in r) throw new Error(`page: ${r.err}`);
      return r?.ok;
    },
    async click(selector) {
      await (await driver.findElement(By.css(selector))).click();
    },
    async fill(selector, text) {
      const e = await driver.findElement(By.css(selector));
      await e.clear();
      await e.sendKeys(text);
    },
    // Clicks at a point of an element, in CSS pixels from its top left corner.
    async clickAt(selector, x, y) {
      const e = await driver.findElement(By.css(selector));
      const rect = await e.getRect();
      await driver
        .actions({ async: true })
        .move({ origin: e, x: Math.round(x - rect.width / 2), y: Math.round(y - rect.height / 2) })
        .click()
        .perform();
    },
  };
}

// Starts the editor's window through WebKitWebDriver with the given dialog
// answers. Returns {page, driver, dir, grab, close}. `automation: false`
// starts it as a user would, which must refuse the session. `layout` gives
// the screen's keyboard that layout (an XKB name: "es") before the editor
// starts, for the keys pressed through the X server (`pressKeys`).
export async function openWindow({
  dialogs = [],
  dir = tempDir(),
  args = [],
  automation = true,
  env = {},
  sessionLimitMs = 90000,
  screen = SCREEN,
  layout = null,
} = {}) {
  requirePresent(windowMissing);
  if (layout) requirePresent(onPath("setxkbmap") ? null : "setxkbmap (not on the PATH; Debian package x11-xkb-utils)");
  mkdirSync(dir, { recursive: true });
  const script = join(dir, "dialogs.jsonl");
  writeFileSync(script, dialogs.map((d) => JSON.stringify(d)).join("\n") + "\n");
  const display = await startDisplay(screen);
  if (layout) {
    try {
      execFileSync("setxkbmap", ["-layout", layout], { env: { ...process.env, DISPLAY: display.name }, stdio: "pipe" });
    } catch (err) {
      await display.stop();
      throw new Error(`the keyboard layout ${layout}: ${err.stderr?.toString().trim() || err.message}`);
    }
  }
  const port = await freePort();
  const driverEnv = {
    ...process.env,
    DISPLAY: display.name,
    XDG_DATA_HOME: join(dir, "data"),
    XDG_CACHE_HOME: seedEngineCache(join(dir, "cache")),
    CORVANTA_KEEP_ENCODER_ANSWER: "1",
    CORVANTA_X264_PRESET: X264_PRESET,
    CORVANTA_DIALOG_SCRIPT: script,
    ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ? process.env.ASAN_OPTIONS + ":" : ""}detect_leaks=0`,
    ...env,
  };
  const server = startGroup(WEBDRIVER, [`--port=${port}`], driverEnv, join(dir, "webdriver.log"));
  const cleanup = async () => {
    await server.stop();
    await display.stop();
  };
  let driver;
  try {
    // The driver answers its status once it listens.
    const base = `http://127.0.0.1:${port}`;
    await withLimit(
      (async () => {
        for (;;) {
          try {
            if ((await fetch(`${base}/status`)).ok) return;
          } catch {
            // not listening yet
          }
          if (server.child.exitCode !== null) throw new Error(`${WEBDRIVER} ended: ${server.log()}`);
          await sleep(100);
        }
      })(),
      30000,
      WEBDRIVER,
    );
    const capabilities = {
      browserName: "corvanta-clip",
      "webkitgtk:browserOptions": { binary: EXE, args: [...(automation ? ["--automation"] : []), ...args] },
    };
    driver = await withLimit(
      new selenium.Builder().usingServer(base).withCapabilities(capabilities).build(),
      sessionLimitMs,
      "the WebDriver session",
    );
    await driver.manage().setTimeouts({ script: 120000, pageLoad: 60000, implicit: 0 });
    const page = pageOf(driver);
    await withLimit(
      (async () => {
        const checked = () => {
          // The engine check has answered, one way or the other.
          const e = document.getElementById("engineState");
          return Boolean(e) && (e.classList.contains("ready") || e.classList.contains("error"));
        };
        while (!(await page.evaluate(checked).catch(() => false))) {
          await sleep(100);
        }
      })(),
      60000,
      "the page's engine check",
    );
  } catch (err) {
    await cleanup();
    throw new Error(`${err.message}\n${server.log().slice(-4000)}`);
  }
  const page = pageOf(driver);
  const onDisplay = { env: { ...process.env, DISPLAY: display.name } };
  const windowId = () =>
    execFileSync("xdotool", ["search", "--name", "^Corvanta Clip Editor \\(beta\\)$"], onDisplay)
      .toString()
      .trim()
      .split("\n")
      .at(-1);
  // Where the page's top left corner lies on the screen.
  const pageOrigin = () => {
    const geometry = execFileSync("xdotool", ["getwindowgeometry", windowId()], onDisplay).toString();
    const [, wx, wy] = geometry.match(/Position: (\d+),(\d+)/) ?? [0, "0", "0"];
    return { x: Number(wx), y: Number(wy) };
  };
  return {
    page,
    driver,
    dir,
    display,
    log: server.log,
    // The process group of the driver, the editor and its web processes.
    group: server.child.pid,
    stopDriver: () => server.stop(),
    // The screen inside a rectangle of the page (CSS pixels, one device pixel
    // each here), as raw RGB bytes.
    grab(rect) {
      const origin = pageOrigin();
      const x = origin.x + Math.round(rect.x);
      const y = origin.y + Math.round(rect.y);
      const w = Math.round(rect.width) & ~1;
      const h = Math.round(rect.height) & ~1;
      return {
        width: w,
        height: h,
        rgb: execFileSync(
          "ffmpeg",
          ["-v", "error", "-f", "x11grab", "-video_size", `${w}x${h}`, "-i", `${display.name}+${x},${y}`,
            "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
          { maxBuffer: 64 << 20 },
        ),
      };
    },
    // The screen's own pointer moved to a point of the page (CSS pixels), as
    // a user's hand moves it: the window's tooltips follow this one only.
    pointTo(x, y) {
      const origin = pageOrigin();
      execFileSync("xdotool", ["mousemove", "--sync", String(origin.x + Math.round(x)), String(origin.y + Math.round(y))], onDisplay);
    },
    // Keys pressed on the screen's keyboard, as a user's hands press them:
    // through the X server to the window, which has the keyboard's focus, and
    // its input method (a dead key waits there for the next key). `keys`
    // are X key names (ctrl+z, dead_acute, e); `text` is typed key by key.
    // Sent apart from the focus: chained to a window, xdotool would send the
    // keys to it as sent events (XSendEvent), not through the keyboard.
    pressKeys(...keys) {
      execFileSync("xdotool", ["windowfocus", "--sync", windowId()], onDisplay);
      execFileSync("xdotool", ["key", ...keys], onDisplay);
    },
    typeKeys(text) {
      execFileSync("xdotool", ["windowfocus", "--sync", windowId()], onDisplay);
      execFileSync("xdotool", ["type", "--", text], onDisplay);
    },
    async close() {
      await withLimit(driver.quit(), 15000, "closing the session").catch(() => {});
      await cleanup();
    },
  };
}
