// One page test, two targets: headless Chromium against `corvanta-clip
// serve`, and the desktop window through WebKitGTK's WebDriver. Both get the
// same dialog script and data folder, and the same small set of page calls.
import { execFileSync } from "node:child_process";

import { openEditor, skipReason } from "./support.mjs";
import { openWindow, WIDE_SCREEN, windowSkipReason } from "./window.mjs";

export const TARGETS = ["chromium", "window"];

export function targetSkipReason(target) {
  return target === "window" ? windowSkipReason : skipReason;
}

const KEYS = { Control: "\uE009", Shift: "\uE008", Alt: "\uE00A", Enter: "\uE007", Escape: "\uE00C", Tab: "\uE004", Space: "\uE00D" };

// The acute accent's dead key: it waits, shown as "´", for the vowel it
// goes on.
const ACUTE = "\u00b4";
const acute = (letter) => `${letter}\u0301`.normalize("NFC");

function chromiumPage(page) {
  let ime = null;
  let accentWaits = false;
  const imeSession = async () => (ime ??= await page.context().newCDPSession(page));
  return {
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    click: (selector) => page.click(selector),
    fill: (selector, text) => page.fill(selector, text),
    async select(selector, label) {
      await page.selectOption(selector, { label });
    },
    // A shortcut pressed while an accent waits goes to the page, and the
    // input method gives the accent up.
    async press(keys) {
      accentWaits = false;
      await page.keyboard.press(keys);
    },
    // Text typed key by key into whatever has the focus. After a dead key
    // the first letter ends its composition with the accented letter, as
    // an input method commits it.
    async type(text) {
      if (accentWaits && text) {
        accentWaits = false;
        const [first, ...rest] = text;
        await (await imeSession()).send("Input.insertText", { text: acute(first) });
        text = rest.join("");
      }
      if (text) await page.keyboard.type(text);
    },
    // A Spanish keyboard's acute dead key: a composition opens with its mark.
    async deadAcute() {
      await (await imeSession()).send("Input.imeSetComposition", { text: ACUTE, selectionStart: 1, selectionEnd: 1 });
      accentWaits = true;
    },
    async clickAt(selector, x, y) {
      const box = await page.locator(selector).boundingBox();
      await page.mouse.click(box.x + x, box.y + y);
    },
    // The pointer brought over a point of an element, in CSS pixels from its top left corner.
    async hover(selector, x, y) {
      const box = await page.locator(selector).boundingBox();
      await page.mouse.move(box.x + x, box.y + y);
    },
    // A press at fromX, `y` CSS pixels down the element (its middle unless given), moved sideways to toX.
    async drag(selector, fromX, toX, { y: at } = {}) {
      const box = await page.locator(selector).boundingBox();
      const y = box.y + (at ?? box.height / 2);
      await page.mouse.move(box.x + fromX, y);
      await page.mouse.down();
      await page.mouse.move(box.x + (fromX + toX) / 2, y, { steps: 4 });
      await page.mouse.move(box.x + toX, y, { steps: 4 });
      await page.mouse.up();
    },
    async reload() {
      await page.reload();
    },
    resize: (width, height) => page.setViewportSize({ width, height }),
    // What the page shows inside a rectangle (CSS pixels), as raw RGB bytes.
    async grab(rect) {
      const clip = { x: Math.round(rect.x), y: Math.round(rect.y), width: Math.round(rect.width) & ~1, height: Math.round(rect.height) & ~1 };
      const png = await page.screenshot({ clip });
      const rgb = execFileSync("ffmpeg", ["-v", "error", "-i", "-", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], {
        input: png,
        maxBuffer: 64 << 20,
      });
      return { width: clip.width, height: clip.height, rgb };
    },
  };
}

// X key names of the keys `press` names.
const X_KEYS = { Control: "ctrl", Shift: "shift", Alt: "alt", Enter: "Return", Escape: "Escape", Tab: "Tab", Space: "space" };

// Keys through the X server, as a user's hands press them (`keyboard`), or
// through WebDriver's own key events.
function windowKeys(win, keyboard) {
  const { driver } = win;
  if (keyboard) {
    return {
      async press(keys) {
        win.pressKeys(keys.split("+").map((k) => X_KEYS[k] ?? k.toLowerCase()).join("+"));
      },
      async type(text) {
        win.typeKeys(text);
      },
      async deadAcute() {
        win.pressKeys("dead_acute");
      },
    };
  }
  return {
    async press(keys) {
      const parts = keys.split("+");
      const key = parts.pop();
      let a = driver.actions({ async: true });
      for (const m of parts) a = a.keyDown(KEYS[m]);
      a = a.sendKeys(KEYS[key] ?? key.toLowerCase());
      for (const m of parts.reverse()) a = a.keyUp(KEYS[m]);
      await a.perform();
    },
    async type(text) {
      await driver.actions({ async: true }).sendKeys(text).perform();
    },
    async deadAcute() {
      throw new Error("a dead key needs the keyboard's own keys: open the window with a keyboard layout");
    },
  };
}

function windowPage(win, keyboard) {
  const { page, driver } = win;
  const element = (selector) => driver.findElement({ css: selector });
  return {
    ...page,
    ...windowKeys(win, keyboard),
    async select(selector, label) {
      const options = await (await element(selector)).findElements({ css: "option" });
      for (const o of options) {
        if ((await o.getText()).trim() === label) {
          await o.click();
          return;
        }
      }
      throw new Error(`no option "${label}" in ${selector}`);
    },
    // The screen's pointer, not WebDriver's: the window's own tooltips answer to it.
    async hover(selector, x, y) {
      const r = await page.evaluate((s) => {
        const b = document.querySelector(s).getBoundingClientRect();
        return { x: b.x, y: b.y };
      }, selector);
      win.pointTo(r.x + x, r.y + y);
    },
    async drag(selector, fromX, toX, { y } = {}) {
      const e = await element(selector);
      const rect = await e.getRect();
      const at = (x) => ({ origin: e, x: Math.round(x - rect.width / 2), y: y === undefined ? 0 : Math.round(y - rect.height / 2) });
      await driver
        .actions({ async: true })
        .move(at(fromX))
        .press()
        .move({ ...at((fromX + toX) / 2), duration: 100 })
        .move({ ...at(toX), duration: 100 })
        .release()
        .perform();
    },
    async reload() {
      await driver.navigate().refresh();
    },
    // The window brought to a page area of width × height CSS pixels.
    async resize(width, height) {
      const inner = () => page.evaluate(() => [window.innerWidth, window.innerHeight]);
      await driver.manage().window().setRect({ width, height });
      for (let i = 0; i < 50; i += 1) {
        const [w, h] = await inner();
        if (w === width && h === height) return;
        // Whatever the window adds around the page, once it has settled.
        const rect = await driver.manage().window().getRect();
        await driver.manage().window().setRect({ width: rect.width + width - w, height: rect.height + height - h });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      }
      throw new Error(`the window did not take ${width}×${height}`);
    },
    grab: async (rect) => win.grab(rect),
  };
}

// Opens the editor in a target, `env` added to its environment. Returns {target, page, dir, close}.
// `wide` gives the window a screen larger than a laptop's; `screen` one of that size.
// `keyboard` (an XKB layout: "es") has the window's keys pressed on a keyboard
// of that layout, through the X server and the toolkit's input method; in
// Chromium keys are always the browser's key and input-method events.
export async function openTarget(target, { dialogs = [], dir, env = {}, wide = false, screen, keyboard = null } = {}) {
  if (target === "window") {
    const win = await openWindow({
      dialogs,
      dir,
      env,
      layout: keyboard,
      ...(screen ? { screen } : wide ? { screen: WIDE_SCREEN } : {}),
    });
    return { target, page: windowPage(win, keyboard), dir: win.dir, close: () => win.close() };
  }
  const ed = await openEditor({ dialogs, dir, env });
  return { target, page: chromiumPage(ed.page), dir: ed.dir, errors: ed.errors, close: () => ed.close() };
}
