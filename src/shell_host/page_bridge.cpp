#include "shell_host/page_bridge.hpp"

#include <memory>
#include <mutex>

namespace vexolin_lib {
namespace {

// One request: answered exactly once, whatever the command does with its responder; a
// responder dropped unanswered answers that the command was dropped.
class Reply {
 public:
  Reply(PageBridge::Post post, nlohmann::ordered_json id)
      : post_(std::move(post)), id_(std::move(id)) {}
  ~Reply() { answer(err(std::string(kCommandDropped))); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void answer(const platform::CommandAnswer& outcome) {
    {
      std::lock_guard held(mutex_);
      if (answered_) return;
      answered_ = true;
    }
    (void)post_(encode(outcome));
  }

 private:
  // The answer as the page reads it. A text that is not UTF-8 is shown with U+FFFD in its
  // place; an answer that cannot be written at all is an error answer, never an exception.
  std::string encode(const platform::CommandAnswer& outcome) const {
    try {
      nlohmann::ordered_json message{{"id", id_}};
      if (outcome.ok())
        message["ok"] = outcome.value();
      else
        message["error"] = outcome.error();
      return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception&) {
      return nlohmann::ordered_json{{"id", id_}, {"error", std::string(kAnswerNotEncoded)}}.dump();
    }
  }

  std::mutex mutex_;
  PageBridge::Post post_;
  nlohmann::ordered_json id_;
  bool answered_ = false;
};

}  // namespace

PageBridge::PageBridge(Post post, platform::CommandHandler dispatch)
    : post_(std::move(post)), dispatch_(std::move(dispatch)) {}

void PageBridge::receive(std::string_view text, const platform::App& app) {
  auto message = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  auto id = message.find("id");
  if (id == message.end() || !id->is_number()) return;
  auto reply = std::make_shared<Reply>(post_, *id);
  auto command = message.find("command");
  if (command == message.end() || !command->is_string()) {
    reply->answer(err(std::string(kMalformedCommand)));
    return;
  }
  platform::Invocation invocation;
  invocation.name = command->get<std::string>();
  if (auto args = message.find("args"); args != message.end()) invocation.arguments = *args;
  invocation.app = app;
  invocation.respond = [reply](platform::CommandAnswer outcome) { reply->answer(outcome); };
  const std::string name = invocation.name;
  if (!dispatch_ || !dispatch_(std::move(invocation)))
    reply->answer(err("command " + name + " not found"));
}

Status PageBridge::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  try {
    return post_(nlohmann::ordered_json{{"event", std::string(event)}, {"payload", payload}}.dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } catch (const std::exception& failure) {
    return err(std::string(failure.what()));
  }
}

}  // namespace vexolin_lib
