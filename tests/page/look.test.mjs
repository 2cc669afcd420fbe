// The panel's structure and look, measured in the browser engine.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openPanel, devices, calls, waitForCalls, screenshot } from "./harness.mjs";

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

// Reads the rendered panel back: the screenshot decoded in the engine itself, and for each
// named rectangle the colour most of its pixels have (what the eye takes for its colour), its
// reddest pixel, and the alpha at its top-left corner.
async function rendered(page, rects) {
  const png = (await page.screenshot({ omitBackground: true })).toString("base64");
  const reader = await page.context().newPage();
  const result = await reader.evaluate(async ({ png, rects }) => {
    const image = new Image();
    image.src = `data:image/png;base64,${png}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const read = (x, y, w, h) => context.getImageData(Math.round(x), Math.round(y), Math.max(1, Math.round(w)), Math.max(1, Math.round(h))).data;
    const out = {};
    for (const [name, r] of Object.entries(rects)) {
      const data = read(r.x, r.y, r.width, r.height);
      const counts = new Map();
      let reddest = [0, 0, 0, 0];
      for (let i = 0; i < data.length; i += 4) {
        const key = `${data[i]},${data[i + 1]},${data[i + 2]},${data[i + 3]}`;
        counts.set(key, (counts.get(key) || 0) + 1);
        if (data[i] - data[i + 1] > reddest[0] - reddest[1]) reddest = [data[i], data[i + 1], data[i + 2], data[i + 3]];
      }
      const mode = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0].split(",").map(Number);
      out[name] = { mode, reddest, corner: read(r.x, r.y, 1, 1)[3] };
    }
    return out;
  }, { png, rects });
  await reader.close();
  return result;
}

const rectOf = (page, selector) =>
  page.$eval(selector, (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; });
const inset = (r, by) => ({ x: r.x + by, y: r.y + by, width: r.width - 2 * by, height: r.height - 2 * by });

// What a user sees of the panel and its cards: a dark panel with rounded, see-through corners,
// the default output's card bright green with darker bars, the others a shade lighter than the
// panel with faint bars and a red mark, and a green tint under the pointer.
test("the rendered panel and cards", async () => {
  const { page, context } = await loaded({ config: { devices: devices(2), spectrum: new Array(12).fill(0) } });
  const panel = await rectOf(page, ".panel");
  const active = await rectOf(page, ".device.active");
  const inactive = await rectOf(page, ".device:not(.active)");
  const rects = {
    panelCorner: { x: panel.x, y: panel.y, width: 3, height: 3 },
    // Below the last card, away from the default card's glow.
    panel: { x: panel.x + panel.width / 2 - 40, y: panel.y + panel.height - 8, width: 80, height: 5 },
    active: inset(active, 3),
    inactive: inset(inactive, 3),
    mark: await rectOf(page, ".x-mark"),
    activeBar: await rectOf(page, ".device.active .bar"),
    inactiveBar: await rectOf(page, ".device:not(.active) .bar"),
  };
  const seen = await rendered(page, rects);
  const lightness = ([r, g, b]) => r + g + b;

  assert.ok(seen.panelCorner.corner < 40, `the panel's corner shows what lies behind (alpha ${seen.panelCorner.corner})`);
  const [pr, pg, pb, pa] = seen.panel.mode;
  assert.equal(pa, 255, "the panel is opaque");
  assert.ok(pr < 40 && pg < 40 && pb < 40, `the panel is dark: ${seen.panel.mode}`);

  const [ar, ag, ab] = seen.active.mode;
  assert.ok(ag > 200 && ag - ar > 60 && ag - ab > 60, `the default output's card is bright green: ${seen.active.mode}`);
  const [br, bg] = seen.activeBar.mode;
  assert.ok(bg < ag - 60 && bg > br, `its bars are a darker green: ${seen.activeBar.mode}`);

  const inactiveLight = lightness(seen.inactive.mode);
  assert.ok(inactiveLight > lightness(seen.panel.mode) + 10 && inactiveLight < 150,
    `another output's card is a shade lighter than the panel: ${seen.inactive.mode} over ${seen.panel.mode}`);
  assert.ok(lightness(seen.inactiveBar.mode) > inactiveLight + 20, `its bars are faint but seen: ${seen.inactiveBar.mode}`);
  const [mr, mg, mb] = seen.mark.reddest;
  assert.ok(mr > 200 && mg < 100 && mb < 120, `its mark is red: ${seen.mark.reddest}`);

  await page.hover(".device:not(.active)");
  await page.waitForTimeout(250);
  const hovered = await rendered(page, { inactive: inset(await rectOf(page, ".device:not(.active)"), 3) });
  const [hr, hg, hb] = hovered.inactive.mode;
  assert.ok(hg - hr >= 5 && hg - hb >= 3, `under the pointer the card turns green: ${hovered.inactive.mode}`);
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
