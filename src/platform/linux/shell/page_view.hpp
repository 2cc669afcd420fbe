#pragma once
// The page in WebKitGTK: served from inside the program under its content policy, the bridge
// script injected at document start, the page's texts from a script message handler. An answer
// to a command goes back as that message's reply; an event is delivered by running the bridge's
// receiver in the page. The protocol itself
// is the shell host's (shell_host/page_bridge.hpp).

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace vexolin_lib::platform::linux_backend {

inline constexpr std::string_view kPageScheme = "vexolin";
inline constexpr std::string_view kPageUri = "vexolin://app/index.html";
inline constexpr std::string_view kMessageHandler = "vexolin";

// Wires the scheme serving `page`, its bridge script, the navigation policy and the message
// handler into a web view, whose page's texts go to `receive` on the UI thread. The program has
// one page: the scheme serves the first one given.
void install_page(WebKitWebView* view, const PageContent& page,
                  std::function<void(std::string)> receive);

// Hands one text to the page's bridge; from any thread.
void send_to_page(WebKitWebView* view, const std::string& text);

}  // namespace vexolin_lib::platform::linux_backend
