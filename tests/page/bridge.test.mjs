// The bridge script (ui/bridge.js) in Chromium, the engine the Windows web view is built on:
// the page over a channel shaped like that web view's (postMessage out, "message" events in)
// and like WebKit's (postMessage out, answers as its replies, events by the receiver).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launch, pageUrl, devices, screenshot } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const bridgeScript = readFileSync(process.env.VEXOLIN_BRIDGE || join(here, "..", "..", "ui", "bridge.js"), "utf8");

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// A channel that records what the page posts; the program's side answers through deliver().
async function openWith(channel, { answer = true, list = devices(2) } = {}) {
  const context = await browser.newContext({ viewport: { width: 400, height: 282 } });
  const page = await context.newPage();
  await page.addInitScript(({ channel, answer, list }) => {
    window.__posted = [];
    let listener = null;
    window.__deliver = (text) => {
      if (channel === "webview") listener && listener({ data: text });
      else window.__VEXOLIN_RECEIVE__(text);
    };
    // WebView2 answers with a web message; WebKit's handler with the reply its postMessage
    // promises (undefined when the handler keeps none), events by running the receiver.
    const postMessage = (text) => {
      window.__posted.push(text);
      if (!answer) return channel === "webkit" ? Promise.resolve(undefined) : undefined;
      const request = JSON.parse(text);
      const ok = request.command === "get_audio_devices" ? list
        : request.command === "get_spectrum" ? new Array(12).fill(0) : null;
      const answerText = JSON.stringify({ id: request.id, ok });
      if (channel === "webkit") return new Promise((resolve) => setTimeout(() => resolve(answerText), 0));
      setTimeout(() => window.__deliver(answerText), 0);
    };
    if (channel === "webview")
      window.chrome = { webview: { postMessage, addEventListener: (type, handler) => { if (type === "message") listener = handler; } } };
    else
      window.webkit = { messageHandlers: { vexolin: { postMessage } } };
  }, { channel, answer, list });
  await page.addInitScript({ content: bridgeScript });
  return { page, context };
}

const posted = (page) => page.evaluate(() => window.__posted.map((text) => JSON.parse(text)));

for (const channel of ["webview", "webkit"]) {
  test(`the panel runs over a ${channel} channel: requests by id, answers, the show event`, async () => {
    const { page, context } = await openWith(channel);
    await page.goto(pageUrl);
    await page.waitForFunction(() => document.querySelectorAll(".device").length === 2);
    const sent = await posted(page);
    assert.ok(sent.length >= 2);
    const ids = sent.map((m) => m.id);
    assert.equal(new Set(ids).size, ids.length, "every request has an id of its own");
    assert.ok(sent.every((m) => typeof m.command === "string" && typeof m.args === "object"));
    assert.ok(sent.some((m) => m.command === "get_audio_devices"));
    const before = sent.filter((m) => m.command === "get_audio_devices").length;
    await page.evaluate(() => window.__deliver(JSON.stringify({ event: "audio-show", payload: null })));
    await page.waitForFunction(
      (before) => window.__posted.filter((t) => JSON.parse(t).command === "get_audio_devices").length > before, before);
    if (channel === "webview") await screenshot(page, "bridge-webview-channel.png");
    await context.close();
  });
}

test("answers find their request by id; rejections are bare strings; the bridge cannot be replaced", async () => {
  const { page, context } = await openWith("webview", { answer: false });
  await page.goto("data:text/html,<!doctype html><title>bridge</title>");
  const outcome = await page.evaluate(async () => {
    const first = window.__VEXOLIN__.invoke("get_audio_devices");
    const second = window.__VEXOLIN_IPC__.invoke("set_default_device", { id: "x" });
    const [a, b] = window.__posted.map((t) => JSON.parse(t));
    window.__deliver(JSON.stringify({ id: 999, ok: "nobody asked" }));
    window.__deliver("not json");
    window.__deliver(JSON.stringify({ id: b.id, error: "set_default timed out" }));
    window.__deliver(JSON.stringify({ id: a.id, ok: [1, 2] }));
    const rejected = await second.then(() => "resolved", (e) => `${typeof e}: ${e}`);
    const resolved = await first;
    let events = [];
    const stop = await window.__VEXOLIN__.listen("audio-show", (e) => events.push(e));
    window.__deliver(JSON.stringify({ event: "audio-show", payload: 7 }));
    stop();
    window.__deliver(JSON.stringify({ event: "audio-show", payload: 8 }));
    const original = window.__VEXOLIN__;
    try { window.__VEXOLIN__ = null; } catch (_) {}
    return { a, b, rejected, resolved, events, kept: window.__VEXOLIN__ === original };
  });
  assert.deepEqual(outcome.a.args, {}, "no arguments travel as an empty object");
  assert.deepEqual(outcome.b.args, { id: "x" });
  assert.equal(outcome.rejected, "string: set_default timed out");
  assert.deepEqual(outcome.resolved, [1, 2]);
  assert.deepEqual(outcome.events, [{ event: "audio-show", payload: 7 }], "until the listener stops");
  assert.ok(outcome.kept);
  await context.close();
});
