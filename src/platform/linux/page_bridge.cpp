/*
 * Serves the panel page to a web view and carries messages between its scripts and the program. A
 * script's invoke call reaches on_message as JSON, becomes an Invocation for the dispatcher, and
 * its answer travels back through a PendingReply that settles the page's promise. In the other
 * direction, emit_script builds the script text that hands an event to the page's listeners.
 * Replies are posted to the UI thread, so a command may answer later and from another thread.
 */
#include "platform/linux/page_bridge.hpp"

#include <memory>
#include <mutex>

#include "platform/linux/ui_thread.hpp"
#include "popup/panel_page.hpp"

namespace vexolin_lib::platform::linux_backend {

std::string bridge_script() {
  // Does nothing in a page without the message handler. A failed command rejects with the bare
  // message text, and a listener that throws does not keep the next ones from running. The three
  // globals are neither writable nor configurable, so later scripts cannot replace them.
  return R"JS((() => {
  const channel = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.vexolin;
  if (!channel) return;
  const invoke = (command, args) =>
    channel.postMessage({ command: String(command), args: args === undefined ? {} : args })
      .catch((error) => {
        throw error && typeof error.message === "string" ? error.message : error;
      });
  const listeners = new Map();
  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return Promise.resolve(() => listeners.get(event).delete(handler));
  };
  const emit = (event, payload) => {
    for (const handler of listeners.get(event) || []) {
      try { handler({ event, payload }); } catch (_) {}
    }
  };
  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "__VEXOLIN_IPC__", fixed(Object.freeze({ invoke })));
  Object.defineProperty(window, "__VEXOLIN__", fixed(Object.freeze({ invoke, listen })));
  Object.defineProperty(window, "__VEXOLIN_EMIT__", fixed(emit));
})();)JS";
}

std::string emit_script(std::string_view event, const nlohmann::ordered_json& payload) {
  // Dumping the name as JSON quotes and escapes it: event "a" with payload {"x":1} ends in ("a",
  // {"x":1}). The test in front makes the script a no-op where the bridge was not installed.
  return "window.__VEXOLIN_EMIT__ && window.__VEXOLIN_EMIT__(" +
         nlohmann::ordered_json(std::string(event)).dump() + ", " + payload.dump() + ")";
}

namespace {

// One page message: answered exactly once, on the UI thread, whatever the command does.
class PendingReply {
 public:
  // Both objects are needed after the signal handler has returned, so each gets a reference here,
  // given back by the destructor's task.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  // Runs when the last copy of the respond callback is gone. A command that never answered still
  // gets an error, or the page's promise would stay pending. The task takes plain copies because
  // this object no longer exists when it runs.
  ~PendingReply() {
    auto* reply = reply_;
    auto* context = context_;
    const bool answered = answered_;
    post_to_ui([reply, context, answered] {
      if (!answered)
        webkit_script_message_reply_return_error_message(reply, "the command was dropped");
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  void answer(CommandAnswer outcome) {
    {
      // The first answer wins and later ones are ignored, even when two threads answer at once.
      std::lock_guard<std::mutex> held(mutex_);
      if (answered_) return;
      answered_ = true;
    }
    // The task holds references of its own, so it does not depend on this object's lifetime.
    auto* reply = webkit_script_message_reply_ref(reply_);
    auto* context = JSC_CONTEXT(g_object_ref(context_));
    post_to_ui([reply, context, outcome = std::move(outcome)] {
      if (outcome.ok()) {
        // The value is serialized and rebuilt as a JavaScript value inside the task, since the
        // page's context is used on the UI thread.
        const std::string json = outcome.value().dump();
        JSCValue* value = jsc_value_new_from_json(context, json.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, outcome.error().c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  std::mutex mutex_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

// The data pointer of the message signal. The app function is called anew for each well-formed
// message.
struct BridgeState {
  Dispatch dispatch;
  std::function<App()> app;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* state = static_cast<BridgeState*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  char* text = jsc_value_to_json(value, 0);
  // With exceptions off, bad JSON gives a discarded value, which is not an object. Missing text is
  // parsed as null, so both end in the malformed answer below.
  auto message = nlohmann::ordered_json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
    pending->answer(err("malformed command message"));
    return TRUE;
  }
  Invocation invocation;
  invocation.name = message["command"].get<std::string>();
  invocation.arguments =
      message.contains("args") ? message["args"] : nlohmann::ordered_json::object();
  invocation.app = state->app();
  // The callback shares ownership of the reply, which keeps it open after this handler returns
  // until the command answers or drops its last copy.
  invocation.respond = [pending](CommandAnswer outcome) { pending->answer(std::move(outcome)); };
  // Copied now because the invocation is moved away before the error text is built.
  const std::string name = invocation.name;
  if (!state->dispatch(std::move(invocation)))
    pending->answer(err("command " + name + " not found"));
  // TRUE tells WebKit that the reply is handled here, even if it comes later.
  return TRUE;
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path != "/index.html" && path != "/") {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto page = panel_page_html();
  // The stream reads the page's bytes in place and frees nothing, so they must outlive it.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Nothing is loaded by default; only inline styles and scripts are allowed, so the page has to
  // carry everything within itself.
  soup_message_headers_append(
      headers, "Content-Security-Policy",
      "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'");
  // The response takes over the headers, which is why only the response and the stream are
  // released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Only the page itself may be shown; links and new windows never open in the view.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The whole address must match, so even the page's own address with a fragment added is
    // refused.
    if (uri && std::string_view(uri) == kPageUri) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decisions, such as those on responses, are left to WebKit's default.
  return FALSE;
}

}  // namespace

void install_page_bridge(WebKitWebView* view, Dispatch dispatch, std::function<App()> app) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  static std::once_flag scheme_registered;
  // WebKit accepts a scheme only once per context, so only the first call registers it.
  std::call_once(scheme_registered, [context] {
    webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve_page,
                                           nullptr, nullptr);
  });
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  // Injected before the page's own scripts run, so they find the globals ready, and only in the
  // top frame.
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  auto* state = new BridgeState{std::move(dispatch), std::move(app)};
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  // Connected before the handler is registered, so no message can arrive without a receiver.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), state);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, std::string(kMessageHandler).c_str(), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // Returning no widget refuses a new window asked for by a script.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // TRUE keeps WebKit's context menu from showing.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
}

}  // namespace vexolin_lib::platform::linux_backend
