// The browser behind the Windows program's web view under Wine, where no Edge runtime runs: the
// runtime double (tests/doubles) connects here, and every document, script and message of the
// program's web view goes to a real page in headless Chromium, the program's own page served
// by the program's own resource handler. Runs the command after "--" with VEXOLIN_PAGE_RUNNER
// set to the port the double connects to, and ends with it.
//
// One JSON text a line each way. From the double: view, script {id, text}, navigate {uri},
// response {id, status, headers, body (base64)}, post {text}, exec {text}, reload, close,
// click {selector}, cards. To it: script-added {id}, request {id, uri}, committed, loaded {ok},
// message {text, string}, clicked {selector, ok}, cards {cards}, failed {what}.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { launch } from "./harness.mjs";

const dash = process.argv.indexOf("--");
const command = dash >= 0 ? process.argv.slice(dash + 1) : [];
if (command.length === 0) {
  console.error("usage: webview-runner.mjs -- <command...>");
  process.exit(2);
}

// What chrome.webview is in a real web view, as far as the page uses it: strings posted to
// the host, and the host's messages as "message" events whose data is the text posted.
const webviewShim = `(() => {
  const listeners = new Set();
  const webview = {
    postMessage(message) {
      const text = typeof message === "string" ? message : JSON.stringify(message);
      window.__vexolinToHost(text, typeof message === "string");
    },
    addEventListener(type, handler) { if (type === "message") listeners.add(handler); },
    removeEventListener(type, handler) { listeners.delete(handler); },
  };
  window.chrome = window.chrome || {};
  window.chrome.webview = webview;
  window.__vexolinFromHost = (text) => {
    for (const handler of [...listeners]) handler({ data: text, source: webview });
  };
})();`;

const browser = await launch();
const context = await browser.newContext({ viewport: { width: 400, height: 282 } });
let socket = null;
let page = null;
const responses = new Map();
let nextRequest = 1;
const send = (message) => socket && socket.write(JSON.stringify(message) + "\n");

async function newView() {
  if (page) await page.close().catch(() => {});
  page = await context.newPage();
  const view = page;
  await view.exposeFunction("__vexolinToHost", (text, string) => {
    if (view === page) send({ op: "message", text, string });
  });
  await view.addInitScript(webviewShim);
  // The new document is there (and can be posted to) once its navigation commits.
  view.on("framenavigated", (frame) => {
    if (view === page && frame === view.mainFrame()) send({ op: "committed" });
  });
  // Every request of the page's origin is the program's to answer, as its resource filter asks.
  await view.route("https://panel.vexolin.invalid/**", async (route) => {
    const id = nextRequest++;
    const answered = new Promise((resolve) => responses.set(id, resolve));
    send({ op: "request", id, uri: route.request().url() });
    const response = await answered;
    if (response.status === 0) return route.abort();
    const headers = {};
    for (const line of (response.headers || "").split("\r\n")) {
      const colon = line.indexOf(":");
      if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
    }
    await route.fulfill({ status: response.status, headers, body: Buffer.from(response.body || "", "base64") });
  });
}

async function cards() {
  return page.$$eval(".device", (all) =>
    all.map((card) => ({
      name: card.querySelector(".dev-name")?.textContent ?? "",
      active: card.classList.contains("active"),
    })));
}

// In order, one at a time, but for the answers to requests, which a navigation under way waits for.
let chain = Promise.resolve();
function handle(message) {
  if (message.op === "response") {
    const resolve = responses.get(message.id);
    responses.delete(message.id);
    if (resolve) resolve(message);
    return;
  }
  chain = chain.then(async () => {
    try {
      switch (message.op) {
        case "view": await newView(); break;
        case "script":
          await page.addInitScript(message.text);
          send({ op: "script-added", id: message.id });
          break;
        case "navigate":
        case "reload": {
          const view = page;
          const loading = message.op === "navigate" ? view.goto(message.uri) : view.reload();
          loading.then((r) => view === page && send({ op: "loaded", ok: !!r && r.ok() }),
                       () => view === page && send({ op: "loaded", ok: false }));
          break;
        }
        case "post": await page.evaluate((text) => window.__vexolinFromHost && window.__vexolinFromHost(text), message.text); break;
        // As ExecuteScript: the script runs, and nothing waits for what it starts.
        case "exec": await page.evaluate(`${message.text};\nundefined`).catch(() => {}); break;
        case "close": if (page) await page.close().catch(() => {}); page = null; break;
        case "click":
          await page.click(message.selector, { timeout: 5000 });
          send({ op: "clicked", selector: message.selector, ok: true });
          break;
        case "cards": send({ op: "cards", cards: await cards() }); break;
      }
    } catch (error) {
      send({ op: "failed", what: `${message.op}: ${error.message.split("\n")[0]}` });
    }
  });
}

const server = createServer((connection) => {
  socket = connection;
  connection.setEncoding("utf8");
  let buffered = "";
  connection.on("data", (data) => {
    buffered += data;
    for (let end; (end = buffered.indexOf("\n")) >= 0;) {
      const line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      try {
        handle(JSON.parse(line));
      } catch (_) {}
    }
  });
  connection.on("error", () => {});
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

const child = spawn(command[0], command.slice(1), {
  stdio: "inherit",
  env: { ...process.env, VEXOLIN_PAGE_RUNNER: String(server.address().port) },
});
const code = await new Promise((resolve) => child.on("exit", (status, signal) => resolve(signal ? 1 : status)));
server.close();
if (socket) socket.destroy();
await browser.close();
process.exit(code);
