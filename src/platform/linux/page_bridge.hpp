#pragma once
// The page bridge in WebKitGTK: the bridge script injected at document start, the page's
// messages from a script message handler, and the program's messages delivered by running the
// bridge's receiver in the page. The protocol itself is the core's (app/page_bridge.hpp).

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "app/page_bridge.hpp"
#include "platform/shell.hpp"

namespace vexolin_lib::platform::linux_backend {

inline constexpr std::string_view kPageScheme = "vexolin";
inline constexpr std::string_view kPageUri = "vexolin://app/index.html";
inline constexpr std::string_view kMessageHandler = "vexolin";

using Dispatch = std::function<bool(Invocation)>;

// Wires the message handler and the scheme into a web view's content manager and context; the
// bridge also carries the program's events to the page.
std::shared_ptr<PageBridge> install_page_bridge(WebKitWebView* view, Dispatch dispatch,
                                                std::function<App()> app);

}  // namespace vexolin_lib::platform::linux_backend
