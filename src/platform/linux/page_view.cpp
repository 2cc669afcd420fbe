/*
 * Serves the panel page from memory over the custom scheme and carries texts between that page and
 * the program. install_page does the wiring: it registers the scheme, injects the bridge script,
 * connects the message handler and pins navigation to the one page URI. It loads nothing itself,
 * so the caller loads kPageUri afterwards. Texts from the page then arrive in on_message and go on
 * to the receiver, while send_to_page posts a script call to the UI thread for the other
 * direction.
 */
#include "platform/linux/page_view.hpp"

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/linux/ui_thread.hpp"
#include "popup/panel_page.hpp"

namespace vexolin_lib::platform::linux_backend {

namespace {

// The channel's own reply is not used (answers travel as messages, matched by id): WebKit
// resolves the page's postMessage with undefined by itself.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*,
                    gpointer data) {
  auto* receive = static_cast<std::function<void(std::string)>*>(data);
  if (!jsc_value_is_string(value)) return FALSE;
  // The C string is a fresh allocation owned here; the receiver gets its own std::string, so
  // freeing it afterwards is fine.
  char* text = jsc_value_to_string(value);
  (*receive)(text ? text : "");
  g_free(text);
  return FALSE;
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  // Only the path is compared: kPageUri gives "/index.html". Any other path, such as a subresource
  // the page might ask for, ends in a not-found error.
  if (path != "/index.html" && path != "/") {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto page = panel_page_html();
  // The stream does not copy the bytes and, with no destroy function, does not free them: they
  // must stay valid until WebKit has read them, which can be after this function returns.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(kPageContentSecurityPolicy).c_str());
  // The response takes ownership of the headers, so they are not released here, unlike the
  // response and the stream.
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
  // Other decisions, such as those on responses, are left to WebKit's default handling.
  return FALSE;
}

}  // namespace

void install_page(WebKitWebView* view, std::function<void(std::string)> receive) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  static std::once_flag scheme_registered;
  std::call_once(scheme_registered, [context] {
    webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve_page,
                                           nullptr, nullptr);
  });
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  const auto script_bytes = page_bridge_js();
  const std::string script(script_bytes.begin(), script_bytes.end());
  // Injected before the page's own scripts run, so they find the bridge in place; subframes do not
  // get it.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);

  // The view lives as long as the process: so does its receiver.
  auto* receiver = new std::function<void(std::string)>(std::move(receive));
  // The signal's detail must equal the registered handler name. Connecting before registering
  // means no early message is missed.
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), receiver);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, std::string(kMessageHandler).c_str(), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
}

// The program's texts reach the page through the bridge's receiver, as a string literal.
void send_to_page(WebKitWebView* view, const std::string& text) {
  // JSON quoting keeps the text from ending the literal: a"b is sent as "a\"b". Without a receiver
  // in the page yet, the guard makes the call do nothing and the text is dropped, not queued.
  const std::string call = "window.__VEXOLIN_RECEIVE__ && window.__VEXOLIN_RECEIVE__(" +
                           nlohmann::ordered_json(text).dump() + ")";
  post_to_ui([view, call] {
    webkit_web_view_evaluate_javascript(view, call.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  });
}

}  // namespace vexolin_lib::platform::linux_backend
