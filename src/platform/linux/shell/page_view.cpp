#include "platform/linux/shell/page_view.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/linux/system/ui_thread.hpp"

namespace vexolin_lib::platform::linux_backend {

namespace {

// The page's texts, and the replies its commands wait on. A command's answer goes back as the
// reply to the message that asked it: no script is made and compiled in the page for each
// answer (the meter asks twenty times a second). Replies belong to one document: a new one
// (a reload after the web process died) drops those of the old, and an answer that finds no
// reply is for a page that is gone.
class PageChannel {
 public:
  explicit PageChannel(std::function<void(std::string)> receive) : receive_(std::move(receive)) {}
  ~PageChannel() { drop_replies(); }
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // A message of the page; true when its reply is kept for the answer.
  bool received(JSCValue* value, WebKitScriptMessageReply* reply) {
    if (!jsc_value_is_string(value)) return false;
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    bool kept = false;
    if (const auto id = id_of(message)) {
      if (auto old = replies_.find(*id); old != replies_.end()) {
        release(old->second);
        replies_.erase(old);
      }
      // The answer is made a value of the message's own context.
      replies_.emplace(*id, Reply{webkit_script_message_reply_ref(reply),
                                  JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
      kept = true;
    }
    receive_(std::move(message));
    return kept;
  }

  // An answer goes to its reply; any other text (an event) is run in the page.
  void send(WebKitWebView* view, const std::string& text) {
    if (const auto id = id_of(text)) {
      const auto found = replies_.find(*id);
      if (found == replies_.end()) return;
      const Reply reply = found->second;
      replies_.erase(found);
      JSCValue* value = jsc_value_new_string(reply.context, text.c_str());
      webkit_script_message_reply_return_value(reply.reply, value);
      g_object_unref(value);
      release(reply);
      return;
    }
    const std::string call = "window.__VEXOLIN_RECEIVE__ && window.__VEXOLIN_RECEIVE__(" +
                             nlohmann::ordered_json(text).dump() + ")";
    webkit_web_view_evaluate_javascript(view, call.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }

  void drop_replies() {
    for (auto& [id, reply] : replies_) release(reply);
    replies_.clear();
  }

 private:
  struct Reply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  static void release(const Reply& reply) {
    webkit_script_message_reply_unref(reply.reply);
    g_object_unref(reply.context);
  }

  // The id of a command or of its answer: {"id": n, ...}.
  static std::optional<std::int64_t> id_of(const std::string& text) {
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    const auto id = parsed.find("id");
    if (id == parsed.end() || !id->is_number_integer()) return std::nullopt;
    return id->get<std::int64_t>();
  }

  std::function<void(std::string)> receive_;
  std::map<std::int64_t, Reply> replies_;
};

constexpr char kChannelKey[] = "vexolin-page-channel";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  // Not kept: WebKit resolves the page's postMessage with undefined by itself.
  return static_cast<PageChannel*>(data)->received(value, reply) ? TRUE : FALSE;
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  const auto& content = *static_cast<const PageContent*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path != "/index.html" && path != "/") {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto page = content.html;
  GInputStream* stream =
      g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(content.content_policy).c_str());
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
  return FALSE;
}

}  // namespace

void install_page(WebKitWebView* view, const PageContent& page,
                  std::function<void(std::string)> receive) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  static std::once_flag scheme_registered;
  std::call_once(scheme_registered, [context, page] {
    webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve_page,
                                           new PageContent(page), nullptr);  // for good
  });
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  const auto script_bytes = page.bridge_script;
  const std::string script(script_bytes.begin(), script_bytes.end());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);

  auto* channel = new PageChannel(std::move(receive));
  g_object_set_data_full(
      G_OBJECT(view), kChannelKey, channel,
      +[](gpointer data) { delete static_cast<PageChannel*>(data); });
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), channel);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED)
                       static_cast<PageChannel*>(data)->drop_replies();
                   }),
                   channel);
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

void send_to_page(WebKitWebView* view, const std::string& text) {
  post_to_ui([view, text] {
    if (auto* channel = static_cast<PageChannel*>(g_object_get_data(G_OBJECT(view), kChannelKey)))
      channel->send(view, text);
  });
}

}  // namespace vexolin_lib::platform::linux_backend
