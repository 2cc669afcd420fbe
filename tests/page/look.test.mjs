// The panel's structure and look, measured in the browser engine.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openPanel, devices, calls, waitForCalls, screenshot } from "./harness.mjs";

// The engine stores alpha in 8 bits: compare colours to within one step.
function parseColor(text) {
  const m = /^rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)$/.exec(text);
  assert.ok(m, `a colour: ${text}`);
  return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
}
function assertColor(actual, expected, what) {
  const a = parseColor(actual), e = parseColor(expected);
  for (let i = 0; i < 3; i++) assert.equal(a[i], e[i], `${what}: ${actual} vs ${expected}`);
  assert.ok(Math.abs(a[3] - e[3]) <= 1 / 255 + 1e-9, `${what}: ${actual} vs ${expected}`);
}

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

async function loaded(options) {
  const panel = await openPanel(browser, options);
  await waitForCalls(panel.page, "resize_selector", 1);
  await panel.page.waitForFunction(() => !document.querySelector("#status"));
  // Geometry is read once the entrance animation (which scales the panel) has finished.
  await panel.page.waitForFunction(() => document.getElementById("panel").getAnimations().length === 0);
  return panel;
}

const cardsOf = (page) => page.$$eval(".device", (cards) => cards.map((card) => ({
  classes: card.className,
  children: [...card.children].map((c) => c.className),
  marker: card.children[0].textContent,
  name: card.querySelector(".dev-name").textContent,
  title: card.querySelector(".dev-name").title,
  sub: card.querySelector(".dev-sub").textContent,
  bars: card.querySelectorAll(".spectrum > .bar").length,
  icon: card.querySelector(".icon-wrap svg").outerHTML,
})));

test("structure for 0, 1 and 3 devices", async () => {
  {
    const { page, context } = await loaded({ config: { devices: [] } });
    assert.deepEqual((await calls(page, "resize_selector")).map((c) => c.args), [{ rows: 1 }]);
    assert.deepEqual(await page.$$eval("#panel > *", (e) => e.map((x) => [x.className, x.textContent])),
      [["status", "No audio outputs found"]]);
    await screenshot(page, "panel-empty.png");
    await context.close();
  }
  {
    const { page, context } = await loaded({ config: { devices: devices(1) } });
    const cards = await cardsOf(page);
    assert.equal(cards.length, 1);
    assert.deepEqual(cards[0].children, ["x-spacer", "icon-wrap", "info", "spectrum"]);
    assert.equal(cards[0].classes, "device active");
    assert.equal(cards[0].marker, "");
    assert.equal(cards[0].sub, "Active output");
    assert.equal(cards[0].bars, 12);
    await screenshot(page, "panel-1-card.png");
    await context.close();
  }
  {
    const { page, context } = await loaded({ config: { devices: devices(3, 1) } });
    assert.deepEqual((await calls(page, "resize_selector")).map((c) => c.args), [{ rows: 3 }]);
    const cards = await cardsOf(page);
    assert.deepEqual(cards.map((c) => c.classes), ["device", "device active", "device"]);
    assert.deepEqual(cards.map((c) => c.marker), ["\u2715", "", "\u2715"]);
    assert.deepEqual(cards.map((c) => c.sub), ["speaker", "Active output", "headphone"]);
    assert.deepEqual(cards.map((c) => c.name), ["Speakers", "HDMI Monitor", "USB Headset"]);
    assert.equal(await page.$eval(".device .dev-sub", (e) => getComputedStyle(e).textTransform), "uppercase");
    await context.close();
  }
});

test("native text stays text and unknown kinds use the speaker drawing", async () => {
  const hostile = '<img src=x onerror="window.__owned=1"><b>Bold</b>';
  const list = [
    { id: "a", name: hostile, is_default: true, device_type: "speaker" },
    { id: "b", name: "Other", is_default: false, device_type: "<i>bluetooth</i>" },
    { id: "c", name: "Third", is_default: false, device_type: "speaker" },
  ];
  const { page, context } = await loaded({ config: { devices: list } });
  const cards = await cardsOf(page);
  assert.equal(cards[0].name, hostile);
  assert.equal(cards[0].title, hostile);
  assert.equal(cards[1].sub, "<i>bluetooth</i>");
  assert.equal(cards[1].icon, cards[2].icon, "unknown kind draws the speaker");
  assert.equal(await page.$$eval("img, b, i", (e) => e.length), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  await context.close();
});

test("computed styles of panel and cards", async () => {
  const { page, context } = await loaded({ config: { devices: devices(2) } });
  const style = await page.evaluate(() => {
    const pick = (selector, ...props) => {
      const s = getComputedStyle(document.querySelector(selector));
      return Object.fromEntries(props.map((p) => [p, s[p]]));
    };
    return {
      panel: pick(".panel", "borderTopLeftRadius", "borderTopColor", "paddingTop", "backgroundImage", "backgroundColor", "animationName", "rowGap"),
      active: pick(".device.active", "backgroundImage", "borderTopColor", "boxShadow", "cursor", "height"),
      inactive: pick(".device:not(.active)", "backgroundColor", "borderTopColor", "cursor", "borderTopLeftRadius"),
      mark: pick(".x-mark", "color", "fontSize", "fontWeight", "width"),
      activeName: pick(".device.active .dev-name", "color", "fontWeight", "textOverflow", "whiteSpace"),
      activeBar: pick(".device.active .bar", "backgroundColor", "minHeight"),
      inactiveBar: pick(".device:not(.active) .bar", "backgroundColor", "height"),
      spectrum: pick(".spectrum", "width", "height"),
    };
  });
  assert.equal(style.panel.borderTopLeftRadius, "14px");
  assertColor(style.panel.borderTopColor, "rgba(255, 255, 255, 0.1)", "panel border");
  assert.equal(style.panel.paddingTop, "12px");
  assert.equal(style.panel.backgroundColor, "rgb(11, 12, 14)");
  assert.match(style.panel.backgroundImage, /radial-gradient\(140% 100% at 50% 0%, rgb\(22, 24, 27\) 0%, rgb\(11, 12, 14\) 70%\)/);
  assert.equal(style.panel.animationName, "slideUp");
  assert.equal(style.panel.rowGap, "4px");
  assert.equal(style.active.backgroundImage, "linear-gradient(160deg, rgb(108, 255, 134) 0%, rgb(40, 236, 85) 100%)");
  assert.equal(style.active.borderTopColor, "rgba(110, 255, 140, 0.5)");
  assert.match(style.active.boxShadow, /rgba\(45, 255, 90, 0\.4\) 0px 0px 28px 0px/);
  assert.equal(style.active.cursor, "default");
  assert.equal(style.active.height, "82px");
  assertColor(style.inactive.backgroundColor, "rgba(255, 255, 255, 0.045)", "inactive background");
  assertColor(style.inactive.borderTopColor, "rgba(255, 255, 255, 0.04)", "inactive border");
  assert.equal(style.inactive.cursor, "pointer");
  assert.equal(style.inactive.borderTopLeftRadius, "11px");
  assert.deepEqual(style.mark, { color: "rgb(255, 42, 72)", fontSize: "17px", fontWeight: "800", width: "26px" });
  assert.deepEqual(style.activeName, { color: "rgb(5, 10, 5)", fontWeight: "700", textOverflow: "ellipsis", whiteSpace: "nowrap" });
  assertColor(style.activeBar.backgroundColor, "rgba(0, 0, 0, 0.5)", "active bar");
  assert.equal(style.activeBar.minHeight, "3px");
  assertColor(style.inactiveBar.backgroundColor, "rgba(255, 255, 255, 0.16)", "inactive bar");
  assert.ok(Math.abs(parseFloat(style.inactiveBar.height) - 44 * 0.14) < 0.02, "inactive bars stay at 14 %");
  assert.deepEqual(style.spectrum, { width: "72px", height: "44px" });

  await page.hover(".device:not(.active)");
  await page.waitForTimeout(250);
  assertColor(await page.$eval(".device:not(.active)", (e) => getComputedStyle(e).backgroundColor), "rgba(115, 255, 140, 0.06)", "hover");
  assert.equal(await page.$eval(".device:not(.active) .icon-wrap", (e) => getComputedStyle(e).transform), "matrix(1.05, 0, 0, 1.05, 0, 0)");
  await context.close();
});

test("heights fit the window of 86n + 24 and the text block follows the width", async () => {
  for (const n of [1, 3, 5]) {
    const { page, context } = await loaded({ height: 86 * n + 24, config: { devices: devices(n) } });
    const used = await page.evaluate(() => {
      const cards = document.querySelectorAll(".device");
      return cards[cards.length - 1].getBoundingClientRect().bottom + 12 + 1;
    });
    assert.equal(used, 86 * n + 22, `n = ${n}`);
    if (n === 5) await screenshot(page, "panel-5-cards.png");
    await context.close();
  }
  // At the narrowest width the marker, icon, bars and gaps give up room to the text.
  for (const [width, info] of [[320, 146], [600, 348]]) {
    const { page, context } = await loaded({ width, config: { devices: devices(2) } });
    const widths = await page.$$eval(".info", (e) => e.map((x) => x.getBoundingClientRect().width));
    assert.deepEqual(widths, [info, info], `window ${width}`);
    await context.close();
  }
  const long = [{ id: "x", name: "A very long output name that cannot fit in the narrow text block", is_default: false, device_type: "speaker" }];
  const { page, context } = await loaded({ width: 320, config: { devices: long } });
  assert.ok(await page.$eval(".dev-name", (e) => e.scrollWidth > e.clientWidth), "cut with an ellipsis");
  await context.close();
});

test("error status shows the rejected text", async () => {
  for (const [rejection, shown] of [["enumeration failed", "enumeration failed"], [{ message: "with message" }, "with message"]]) {
    const { page, context } = await openPanel(browser, { config: { fail: { get_audio_devices: rejection } } });
    await page.waitForSelector(".status.error");
    assert.equal(await page.$eval(".status.error", (e) => e.textContent), shown);
    assert.equal(await page.$eval(".status.error", (e) => getComputedStyle(e).color), "rgb(255, 64, 85)");
    if (shown === "enumeration failed") await screenshot(page, "panel-error.png");
    assert.equal((await calls(page, "resize_selector")).length, 0, "the window keeps its size");
    await context.close();
  }
});

// Every width placement can give (320 logical pixels at the least, 576 at the most): no line
// wraps, nothing overlaps, and the name has the room the rest does not need.
test("long names at the narrowest and widest panels", async () => {
  const names = ["Speakers (Realtek(R) High Definition Audio)", "LG ULTRAGEAR (NVIDIA High Definition Audio)",
    "Headphones (USB Audio Device)"];
  const list = devices(3).map((device, i) => ({ ...device, name: names[i] }));
  for (const width of [320, 576]) {
    const { page, context } = await loaded({ width, config: { devices: list } });
    const layout = await page.$$eval(".device", (cards) => cards.map((card) => {
      const box = (selector) => card.querySelector(selector).getBoundingClientRect();
      const lines = (selector) => {
        const element = card.querySelector(selector);
        return Math.round(element.scrollHeight / parseFloat(getComputedStyle(element).lineHeight || "0"));
      };
      const sub = card.querySelector(".dev-sub");
      return {
        card: card.getBoundingClientRect().toJSON(),
        marker: card.children[0].getBoundingClientRect().toJSON(),
        icon: box(".icon-wrap").toJSON(), info: box(".info").toJSON(), spectrum: box(".spectrum").toJSON(),
        nameWidth: box(".dev-name").width,
        subHeight: sub.getBoundingClientRect().height, subFontSize: parseFloat(getComputedStyle(sub).fontSize),
        subFits: sub.scrollWidth <= sub.clientWidth,
        nameLines: lines(".dev-name"),
      };
    }));
    for (const [i, card] of layout.entries()) {
      const what = `${width} px, card ${i}`;
      assert.ok(card.marker.right <= card.icon.left, `${what}: marker and icon apart`);
      assert.ok(card.icon.right <= card.info.left, `${what}: icon and text apart`);
      assert.ok(card.info.right <= card.spectrum.left, `${what}: text and bars apart`);
      assert.ok(card.spectrum.right <= card.card.right, `${what}: bars inside the card`);
      assert.ok(card.subHeight < card.subFontSize * 2, `${what}: the kind on one line`);
      assert.ok(card.subFits, `${what}: the kind is not cut`);
      assert.ok(card.nameWidth >= (width === 320 ? 120 : 280), `${what}: the name gets its room (${card.nameWidth})`);
    }
    await screenshot(page, `panel-long-names-${width}.png`);
    await context.close();
  }
});
