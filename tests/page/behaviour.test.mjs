// The panel's script: bridges, reload guard, switching, hiding and the live meter.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openPanel, devices, calls, waitForCalls, screenshot } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const count = async (page, command) => (await calls(page, command)).length;
const settle = (page) => page.waitForFunction(() => !document.querySelector("#status"), null, { polling: 20 });

test("reloads asked for during a load make one more load, which shows the newer list", async () => {
  const { page, context } = await openPanel(browser, { config: { devices: devices(3), manual: ["get_audio_devices"] } });
  await waitForCalls(page, "get_audio_devices", 1);
  // The three triggers of a show, all while the first load still waits for its list.
  await page.evaluate(() => {
    for (const handler of window.__listeners["audio-show"]) handler(null);
    window.loadDevices && window.loadDevices();
    window.dispatchEvent(new Event("focus"));
  });
  await page.waitForTimeout(100);
  assert.equal(await count(page, "get_audio_devices"), 1, "no second load while one is under way");
  // The load under way carries the list from before an output went away.
  await page.evaluate(() => window.__pending.shift().resolve(window.__config.devices));
  await waitForCalls(page, "get_audio_devices", 2);
  await page.evaluate(() => window.__pending.shift().resolve(window.__config.devices.slice(0, 1)));
  await page.waitForFunction(() => document.querySelectorAll(".device").length === 1);
  await page.waitForTimeout(200);
  assert.equal(await count(page, "get_audio_devices"), 2, "the three requests made one reload");
  assert.equal(await page.$$eval(".device", (e) => e.length), 1);
  // Once done, the next trigger reloads again.
  await page.evaluate(() => { window.__config.manual = []; window.dispatchEvent(new Event("focus")); });
  await waitForCalls(page, "get_audio_devices", 3);
  await context.close();
});

test("clicking an inactive card switches, reloads, and hides 550 ms later", async () => {
  const { page, context } = await openPanel(browser, { config: { devices: devices(3), manual: ["set_default_device"] } });
  await settle(page);
  await page.click(".device.active");
  assert.equal(await count(page, "set_default_device"), 0, "the active card has no click handler");

  const target = page.locator(".device").nth(2);
  await target.click();
  assert.deepEqual(await target.evaluate((e) => [e.style.opacity, e.style.pointerEvents]), ["0.5", "none"]);
  await target.click({ force: true });
  assert.deepEqual((await calls(page, "set_default_device")).map((c) => c.args), [{ id: "{0.0.0.00000000}.{2}" }],
    "a second click on the dimmed card is ignored");

  await page.evaluate(() => { window.__config.devices = window.__config.devices.map((d, i) => ({ ...d, is_default: i === 2 })); });
  const answered = await page.evaluate(() => { window.__pending.shift().resolve(null); return performance.now(); });
  await waitForCalls(page, "hide_selector", 1, 3000);
  const [hide] = await calls(page, "hide_selector");
  const loads = await calls(page, "get_audio_devices");
  assert.equal(loads.length, 2, "reloaded after the switch");
  assert.ok(hide.at - answered >= 540 && hide.at - answered < 1000, `hid after ${hide.at - answered} ms`);
  assert.equal(await page.$eval(".device.active .dev-name", (e) => e.textContent), "USB Headset");
  await context.close();
});

test("a failed switch restores the card silently", async () => {
  const { page, context } = await openPanel(browser, { config: { devices: devices(2), fail: { set_default_device: "Element not found. (0x80070490)" } } });
  await settle(page);
  const target = page.locator(".device").nth(1);
  await target.click();
  await page.waitForFunction(() => document.querySelectorAll(".device")[1].style.opacity === "");
  assert.deepEqual(await target.evaluate((e) => [e.style.opacity, e.style.pointerEvents, e.getAttribute("style")]), ["", "", ""]);
  await page.waitForTimeout(700);
  assert.equal(await count(page, "hide_selector"), 0);
  assert.equal(await page.$$eval(".status.error", (e) => e.length), 0);
  await context.close();
});

test("Escape hides the panel", async () => {
  const { page, context } = await openPanel(browser, { config: { devices: devices(2), fail: { hide_selector: "window missing" } } });
  await settle(page);
  await page.keyboard.press("a");
  await page.keyboard.press("Escape");
  await waitForCalls(page, "hide_selector", 1);
  assert.equal(await count(page, "hide_selector"), 1);
  assert.equal(await page.$$eval(".device", (e) => e.length), 2, "a failed hide changes nothing");
  await context.close();
});

test("the low-level bridge gets an empty object and still reloads on show", async () => {
  const { page, context } = await openPanel(browser, { bridge: "low", config: { devices: devices(1) } });
  await settle(page);
  const first = await calls(page);
  assert.deepEqual(first.slice(0, 2).map((c) => [c.command, c.args]),
    [["get_audio_devices", {}], ["resize_selector", { rows: 1 }]]);
  await page.evaluate(() => window.loadDevices && window.loadDevices());
  await waitForCalls(page, "get_audio_devices", 2);
  await context.close();
});

test("no bridge gives an error after about 4.5 s", async () => {
  // The page's own clock, so that a slow machine cannot stretch or shrink the wait.
  const { page, context } = await openPanel(browser, { bridge: "none", clock: true });
  await page.clock.runFor(4400);
  assert.equal(await page.$$eval(".status.error", (e) => e.length), 0, "still looking at 4.4 s");
  await page.clock.runFor(200);
  await page.waitForSelector(".status.error", { timeout: 5000 });
  assert.match(await page.$eval("#status", (e) => e.textContent), /native interface is not available/);
  assert.equal(await page.evaluate(() => typeof window.loadDevices), "undefined");
  await context.close();
});

test("the active card's bars follow the smoothing rule, to the device pixel", async () => {
  const spectrum = [1, 0.5, 0, NaN, -1, 2, null, 0.3, 1, 1, 1, 1];
  const { page, context } = await openPanel(browser, { config: { devices: devices(2), spectrum }, clock: true });
  await settle(page);
  const track = await page.$eval(".device.active .spectrum", (e) => e.clientHeight);
  const pixels = (percent) => Math.round((percent / 100) * track);
  const shown = () => page.$$eval(".device.active .bar", (bars) => bars.map((b) => parseFloat(b.style.height)));
  const smooth = new Array(12).fill(0.06);
  const check = async (label) => {
    const got = await shown();
    smooth.forEach((s, i) => assert.equal(pixels(got[i]), pixels(s * 100), `${label} bar ${i}: ${got[i]} vs ${s * 100}`));
  };
  for (const tick of [1, 2, 3]) {
    await page.clock.runFor(50);
    spectrum.forEach((v, i) => {
      const raw = Number(v);
      const target = Math.min(1, Math.max(0.04, !raw || Number.isNaN(raw) ? 0 : raw));
      smooth[i] += (target - smooth[i]) * (target > smooth[i] ? 0.65 : 0.2);
    });
    await check(`tick ${tick}`);
  }
  // A failing request makes every bar sink by 0.88 per tick down to 4 %.
  await page.evaluate(() => { window.__config.fail.get_spectrum = "gone"; });
  for (const tick of [1, 2, 3, 4, 5]) {
    await page.clock.runFor(50);
    smooth.forEach((s, i) => { smooth[i] = Math.max(0.04, s * 0.88); });
    await check(`failing tick ${tick}`);
  }
  await context.close();
});

test("a bar change that would not move a device pixel is not written", async () => {
  const { page, context } = await openPanel(browser, { config: { devices: devices(2), spectrum: new Array(12).fill(0.5) }, clock: true });
  await settle(page);
  await page.clock.runFor(1000);  // the bars have settled on the level
  await page.evaluate(() => {
    window.__writes = 0;
    const observer = new MutationObserver((records) => { window.__writes += records.length; });
    for (const bar of document.querySelectorAll(".device.active .bar")) observer.observe(bar, { attributes: true });
  });
  await page.clock.runFor(1000);
  assert.equal(await page.evaluate(() => window.__writes), 0, "a steady level writes nothing");
  await page.evaluate(() => { window.__config.spectrum = new Array(12).fill(0.9); });
  await page.clock.runFor(50);
  assert.equal(await page.evaluate(() => window.__writes), 12, "a new level moves every bar");
  await context.close();
});

test("the meter polls only while the page can be seen", async () => {
  const { page, context } = await openPanel(browser, { config: { devices: devices(2) }, clock: true });
  await settle(page);
  const setHidden = (hidden) => page.evaluate((hidden) => {
    Object.defineProperty(document, "hidden", { value: hidden, configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
  await page.clock.runFor(500);
  const polls = await count(page, "get_spectrum");
  assert.ok(polls >= 9, `${polls} polls in 500 ms`);
  await setHidden(true);
  await page.clock.runFor(2000);
  assert.equal(await count(page, "get_spectrum"), polls, "no poll while hidden");
  await setHidden(false);
  await page.clock.runFor(500);
  assert.ok(await count(page, "get_spectrum") >= polls + 9, "polling again once seen");
  await context.close();
});

test("a show keeps the cards of an unchanged list and rebuilds a changed one", async () => {
  const { page, context } = await openPanel(browser, { height: 984, config: { devices: devices(13, 0) } });
  await settle(page);
  const show = async (loads) => {
    await page.evaluate(() => { for (const handler of window.__listeners["audio-show"]) handler(null); });
    await waitForCalls(page, "resize_selector", loads);
    await page.waitForFunction(() => document.querySelectorAll(".device").length > 0);
  };
  await page.evaluate(() => {
    document.querySelectorAll(".device").forEach((card) => { card.__built = "first"; });
  });
  await page.keyboard.press("End");
  assert.ok(await page.$eval("#panel", (e) => e.scrollTop > 0));

  await show(2);
  assert.deepEqual(await page.$$eval(".device", (cards) => [...new Set(cards.map((c) => c.__built))]), ["first"]);
  assert.equal(await page.$eval("#panel", (e) => e.scrollTop), 0, "back at the top, as a new list would be");
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains("device")), false, "no card keeps the focus");

  await page.evaluate(() => { window.__config.devices[1].name = "Renamed"; });
  await show(3);
  assert.deepEqual(await page.$$eval(".device", (cards) => [...new Set(cards.map((c) => c.__built))]), [undefined]);
  assert.equal(await page.$eval(".device:nth-child(2) .dev-name", (e) => e.textContent), "Renamed");
  await context.close();
});

test("a list taller than the window scrolls, by wheel and by keyboard, and Enter chooses", async () => {
  // 13 outputs in a window capped at 984 pixels: eleven rows fit.
  const { page, context } = await openPanel(browser, { height: 984, config: { devices: devices(13, 0) } });
  await settle(page);
  const geometry = () => page.$eval("#panel", (p) => ({ top: p.scrollTop, client: p.clientHeight, height: p.scrollHeight }));
  const start = await geometry();
  assert.ok(start.height > start.client, `the list overflows: ${JSON.stringify(start)}`);
  const lastVisible = () => page.evaluate(() => {
    const cards = document.querySelectorAll(".device");
    const last = cards[cards.length - 1].getBoundingClientRect();
    return last.bottom <= window.innerHeight && last.top >= 0;
  });
  assert.equal(await lastVisible(), false);

  await page.mouse.move(200, 400);
  await page.mouse.wheel(0, 2000);
  await page.waitForFunction(() => document.getElementById("panel").scrollTop > 0);
  assert.equal(await lastVisible(), true, "the wheel reaches the last card");

  await page.evaluate(() => { document.getElementById("panel").scrollTop = 0; });
  for (let i = 0; i < 13; i++) await page.keyboard.press("ArrowDown");
  assert.equal(await page.evaluate(() => [...document.querySelectorAll(".device")].indexOf(document.activeElement)), 12);
  assert.equal(await lastVisible(), true, "the arrows scroll the focused card into view");
  assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), "solid", "the focus shows");
  await page.waitForTimeout(300);
  await screenshot(page, "panel-13-cards-keyboard.png");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await waitForCalls(page, "set_default_device", 1);
  assert.deepEqual((await calls(page, "set_default_device")).map((c) => c.args), [{ id: "{0.0.0.00000000}.{12}" }]);
  await page.keyboard.press("Enter");
  await page.waitForTimeout(100);
  assert.equal(await count(page, "set_default_device"), 1, "a card being switched is not chosen twice");

  await page.keyboard.press("Home");
  await page.keyboard.press(" ");
  await page.waitForTimeout(100);
  assert.equal(await count(page, "set_default_device"), 1, "the active card is not chosen");
  await context.close();
});

test("a list that fits neither scrolls nor changes a pixel, and a mouse click shows no focus ring", async () => {
  const { page, context } = await openPanel(browser, { config: { devices: devices(3) }, clock: true });
  await settle(page);
  await page.waitForFunction(() => document.getElementById("panel").getAnimations().length === 0);
  assert.equal(await page.$eval("#panel", (p) => p.scrollHeight === p.clientHeight), true);
  const scrolling = await page.screenshot();
  // The same panel as a list that could never scroll.
  await page.addStyleTag({ content: ".panel { overflow: hidden !important; }" });
  const clipped = await page.screenshot();
  assert.ok(scrolling.equals(clipped), "a list that fits looks as if it could not scroll");
  await page.mouse.click(200, 50);  // the active card: it takes the focus and stays
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains("device")), true);
  assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), "none");
  await context.close();
});
