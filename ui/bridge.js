// The page's side of the native bridge, run by the web view before the page's own script. It
// publishes window.__VEXOLIN__ (invoke, listen) and window.__VEXOLIN_IPC__ (invoke), and
// speaks one protocol of JSON texts over whatever channel the web view offers:
//   to the program:  {"id": n, "command": "...", "args": {...}}
//   from it:         {"id": n, "ok": value} | {"id": n, "error": "text"} | {"event": "...", "payload": value}
// A rejected command rejects with the bare error text. Answers are matched by id, since a
// channel may carry no replies of its own; where it does (WebKit's), an answer is the reply.
(() => {
  "use strict";
  const webview = window.chrome && window.chrome.webview;
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vexolin;
  const channel = webview || webkit;
  if (!channel || window.__VEXOLIN__) return;

  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const receive = (text) => {
    let message;
    try {
      message = typeof text === "string" ? JSON.parse(text) : text;
    } catch (_) {
      return;
    }
    if (!message || typeof message !== "object") return;
    if (typeof message.id === "number") {
      const waiting = pending.get(message.id);
      if (!waiting) return;
      pending.delete(message.id);
      if (Object.prototype.hasOwnProperty.call(message, "error")) waiting.reject(message.error);
      else waiting.resolve(message.ok);
    } else if (typeof message.event === "string") {
      for (const handler of [...(listeners.get(message.event) || [])]) {
        try {
          handler({ event: message.event, payload: message.payload });
        } catch (_) {}
      }
    }
  };

  const invoke = (command, args) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      const replied = channel.postMessage(JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args }));
      // WebKit's handler answers a command with the message's own reply.
      if (replied && typeof replied.then === "function")
        replied.then((text) => typeof text === "string" && receive(text), () => {});
    });

  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return Promise.resolve(() => listeners.get(event).delete(handler));
  };

  if (webview) webview.addEventListener("message", (e) => receive(e.data));
  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "__VEXOLIN_IPC__", fixed(Object.freeze({ invoke })));
  Object.defineProperty(window, "__VEXOLIN__", fixed(Object.freeze({ invoke, listen })));
  // For a web view whose program delivers messages by running a script.
  Object.defineProperty(window, "__VEXOLIN_RECEIVE__", fixed(receive));
})();
