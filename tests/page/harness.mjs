// Opens the panel page in headless Chromium with a stub native bridge that records every call
// and answers as the test scripts it.
import { chromium } from "playwright-core";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const pageUrl = pathToFileURL(
  process.env.VEXOLIN_PAGE || join(here, "..", "..", "ui", "index.html")).href;
export const screenshotDir = process.env.VEXOLIN_SCREENSHOTS || join(here, "..", "..", "build", "page-screenshots");

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

export function devices(n, activeIndex = 0) {
  const kinds = ["speaker", "hdmi", "headphone"];
  const names = ["Speakers", "HDMI Monitor", "USB Headset", "Desk Speakers", "TV"];
  return Array.from({ length: n }, (_, i) => ({
    id: `{0.0.0.00000000}.{${i}}`,
    name: names[i % names.length],
    is_default: i === activeIndex,
    device_type: kinds[i % kinds.length],
  }));
}

// bridge: "high" (invoke + listen), "low" (invoke only) or "none".
// config: { devices, spectrum, fail: {command: rejection}, manual: [commands answered by hand] }
export async function openPanel(browser, { width = 400, height = 282, bridge = "high", config = {}, clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  await page.addInitScript(({ bridge, config }) => {
    window.__config = Object.assign({ devices: [], spectrum: new Array(12).fill(0), fail: {}, manual: [] }, config);
    window.__calls = [];
    window.__pending = [];
    window.__listeners = {};
    const answer = (command) => {
      const c = window.__config;
      if (c.manual.includes(command))
        return new Promise((resolve, reject) => window.__pending.push({ command, resolve, reject }));
      if (Object.prototype.hasOwnProperty.call(c.fail, command)) return Promise.reject(c.fail[command]);
      if (command === "get_audio_devices") return Promise.resolve(JSON.parse(JSON.stringify(c.devices)));
      if (command === "get_spectrum") return Promise.resolve(c.spectrum);
      return Promise.resolve(null);
    };
    const invoke = (command, args) => {
      window.__calls.push({ command, args, at: performance.now() });
      return answer(command);
    };
    if (bridge === "high") {
      window.__VEXOLIN__ = {
        invoke,
        listen(event, handler) {
          (window.__listeners[event] ||= []).push(handler);
          return Promise.resolve(() => {});
        },
      };
    } else if (bridge === "low") {
      window.__VEXOLIN_IPC__ = { invoke };
    }
  }, { bridge, config });
  if (clock) {
    // Paused from the start: the page's timers fire only when the test advances the clock.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  await page.goto(pageUrl);
  return { page, context };
}

export const calls = (page, command) =>
  page.evaluate((command) => window.__calls.filter((c) => !command || c.command === command), command);

export async function waitForCalls(page, command, count, timeout = 5000) {
  await page.waitForFunction(
    ([command, count]) => window.__calls.filter((c) => c.command === command).length >= count,
    [command, count], { timeout });
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const path = join(screenshotDir, name);
  await page.screenshot({ path, omitBackground: true });
  return path;
}
