#pragma once
// The page's side of the shell: the script injected at document start that publishes the two
// bridges, and the handler that turns each message into a command invocation answered once.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace vexolin_lib::platform::linux_backend {

inline constexpr std::string_view kPageScheme = "vexolin";
inline constexpr std::string_view kPageUri = "vexolin://app/index.html";
inline constexpr std::string_view kMessageHandler = "vexolin";

// Publishes window.__VEXOLIN__ (invoke, listen) and window.__VEXOLIN_IPC__ (invoke). A rejected
// command rejects with the bare error string.
std::string bridge_script();

// The script that delivers an event to the page's listeners.
std::string emit_script(std::string_view event, const nlohmann::ordered_json& payload);

using Dispatch = std::function<bool(Invocation)>;

// Wires the message handler and the scheme into a web view's content manager and context.
void install_page_bridge(WebKitWebView* view, Dispatch dispatch, std::function<App()> app);

}  // namespace vexolin_lib::platform::linux_backend
