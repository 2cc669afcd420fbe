// What a screen reader finds in the panel: the tree the browser engine exposes, and what it says.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openPanel, devices, calls, waitForCalls } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const settled = async (options) => {
  const panel = await openPanel(browser, options);
  await waitForCalls(panel.page, "resize_selector", 1);
  await panel.page.waitForFunction(() => !document.querySelector("#status"));
  return panel;
};
const tree = (page) => page.locator("body").ariaSnapshot();

test("the outputs are a list of options named by name and kind, the default selected", async () => {
  const { page, context } = await settled({ config: { devices: devices(3, 1) } });
  // The kind icons, the markers and the meter's bars are not in the tree.
  assert.equal(await tree(page), [
    '- listbox "Audio outputs":',
    '  - option "Speakers, speaker": Speakers speaker',
    '  - option "HDMI Monitor, hdmi, active output" [selected]: HDMI Monitor Active output',
    '  - option "USB Headset, headphone": USB Headset headphone',
    "- status",
  ].join("\n"));
  // The arrow keys move the focus from option to option, where a screen reader follows it.
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  assert.deepEqual(await page.evaluate(() => [document.activeElement.getAttribute("role"),
    document.activeElement.getAttribute("aria-label")]), ["option", "HDMI Monitor, hdmi, active output"]);
  await context.close();
});

test("a switch is announced once, before the panel hides", async () => {
  const { page, context } = await settled({ config: { devices: devices(3), manual: ["set_default_device"] } });
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  await waitForCalls(page, "set_default_device", 1);
  assert.equal(await page.$eval("#announcer", (e) => e.textContent), "", "nothing before the answer");
  await page.evaluate(() => {
    window.__config.devices = window.__config.devices.map((d, i) => ({ ...d, is_default: i === 2 }));
    window.__pending.shift().resolve(null);
  });
  await page.waitForFunction(() => document.getElementById("announcer").textContent !== "");
  const said = await page.$eval("#announcer", (e) => e.textContent);
  assert.equal(said, "USB Headset is now the active output");
  assert.equal(await calls(page, "hide_selector").then((c) => c.length), 0, "said before the hide");
  await waitForCalls(page, "hide_selector", 1, 3000);
  assert.match(await tree(page), /- status: USB Headset is now the active output$/m);
  assert.match(await tree(page), /option "USB Headset, headphone, active output" \[selected\]/);
  await context.close();
});

test("an empty list and an error are said as such", async () => {
  {
    const { page, context } = await openPanel(browser, { config: { devices: [] } });
    await waitForCalls(page, "resize_selector", 1);
    assert.equal(await tree(page), "- status: No audio outputs found\n- status");
    await context.close();
  }
  {
    const { page, context } = await openPanel(browser, {
      config: { fail: { get_audio_devices: "The audio service is not running. (0x80070422)" } },
    });
    await page.waitForFunction(() => document.querySelector(".status.error"));
    assert.equal(await tree(page),
      "- alert: The audio service is not running. (0x80070422)\n- status");
    await context.close();
  }
});

// WCAG's relative luminance and contrast ratio of two sRGB colours given as [r, g, b].
const luminance = (rgb) => {
  const [r, g, b] = rgb.map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const contrast = (a, b) => {
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
};
const rgbOf = (css) => css.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);

test("the card the keys reach is outlined plainly, and Tab keeps the focus among the cards", async () => {
  const { page, context } = await settled({ config: { devices: devices(3, 0) } });
  const focused = () => page.evaluate(() => {
    const cards = Array.from(document.querySelectorAll(".device"));
    const style = getComputedStyle(document.activeElement);
    return { at: cards.indexOf(document.activeElement), style: style.outlineStyle,
             width: style.outlineWidth, color: style.outlineColor };
  });
  // The dark cards: their fill over the lightest part of the panel's background.
  const darkCard = [0x16, 0x18, 0x1b].map((c) => c + 0.045 * (255 - c));
  const greenStops = [[0x6c, 0xff, 0x86], [0x28, 0xec, 0x55]];

  await page.keyboard.press("ArrowDown");
  let seen = await focused();
  assert.deepEqual([seen.at, seen.style, seen.width], [0, "solid", "2px"], "the active card");
  for (const stop of greenStops)
    assert.ok(contrast(rgbOf(seen.color), stop) >= 3, `${seen.color} on the green card`);
  await page.keyboard.press("ArrowDown");
  seen = await focused();
  assert.deepEqual([seen.at, seen.style, seen.width], [1, "solid", "2px"], "a dark card");
  assert.ok(contrast(rgbOf(seen.color), darkCard) >= 3, `${seen.color} on a dark card`);

  const tabs = [];
  for (const key of ["Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab"]) {
    await page.keyboard.press(key);
    tabs.push((await focused()).at);
  }
  assert.deepEqual(tabs, [2, 0, 1, 0, 2], "round the cards, both ways");
  await page.keyboard.press("Enter");
  await waitForCalls(page, "set_default_device", 1);
  assert.deepEqual((await calls(page, "set_default_device"))[0].args, { id: "{0.0.0.00000000}.{2}" });

  // A click focuses a card without the outline.
  await page.mouse.click(5, 5);
  await page.locator(".device").nth(1).click({ position: { x: 5, y: 5 } });
  assert.equal(await page.locator(".device").nth(1).evaluate((e) => getComputedStyle(e).outlineStyle), "none");
  await context.close();
});
