#pragma once
// The program's side of the page bridge (ui/bridge.js), the same on every platform: a web view
// only carries JSON texts both ways. From the page come requests
// {"id": n, "command": "...", "args": {...}}; each is dispatched as a command and answered once,
// {"id": n, "ok": value} or {"id": n, "error": "text"}; events go out as
// {"event": "...", "payload": value}.

#include <functional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace vexolin_lib {

inline constexpr std::string_view kMalformedCommand = "malformed command message";
inline constexpr std::string_view kCommandDropped = "the command was dropped";
inline constexpr std::string_view kAnswerNotEncoded = "the answer could not be encoded";

class PageBridge {
 public:
  // Delivers one message to the page; called from any thread, at most once per answer.
  using Post = std::function<Status(std::string message)>;

  PageBridge(Post post, platform::CommandHandler dispatch);

  // One message from the page. A request without a numeric id cannot be answered and is
  // dropped; one with an id but no command name is answered with kMalformedCommand.
  void receive(std::string_view message, const platform::App& app);
  Status emit(std::string_view event, const nlohmann::ordered_json& payload);

 private:
  Post post_;
  platform::CommandHandler dispatch_;
};

}  // namespace vexolin_lib
