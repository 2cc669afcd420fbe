#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "shell_host/page_bridge.hpp"

namespace vexolin_test {
namespace {

using vexolin_lib::PageBridge;
using vexolin_lib::platform::Invocation;

// A bridge whose commands answer as their names say, and which records what it posts.
struct BridgeFixture {
  BridgeFixture()
      : bridge(
            [this](std::string message) -> vexolin_lib::Status {
              std::lock_guard held(mutex);
              posted.push_back(std::move(message));
              return {};
            },
            [this](Invocation invocation) {
              names.push_back(invocation.name);
              if (invocation.name == "echo") {
                invocation.respond(nlohmann::ordered_json{{"got", invocation.arguments}});
              } else if (invocation.name == "fail") {
                invocation.respond(vexolin_lib::err(std::string("set_default timed out")));
              } else if (invocation.name == "odd") {
                // Text from outside that is not UTF-8, in an answer and in an error.
                invocation.respond(nlohmann::ordered_json{{"name",
                                                           "odd\xff"
                                                           "name"}});
              } else if (invocation.name == "odd_error") {
                invocation.respond(vexolin_lib::err(std::string("Cesu \xed\xa0\x80")));
              } else if (invocation.name == "twice") {
                invocation.respond(nlohmann::ordered_json(1));
                invocation.respond(nlohmann::ordered_json(2));
              } else if (invocation.name == "later") {
                later = std::thread([respond = invocation.respond] {
                  respond(nlohmann::ordered_json::array({1, 2, 3}));
                });
              } else if (invocation.name != "drop") {
                return false;
              }
              return true;
            }) {}
  ~BridgeFixture() {
    if (later.joinable()) later.join();
  }
  std::vector<std::string> take() {
    if (later.joinable()) later.join();
    std::lock_guard held(mutex);
    return std::exchange(posted, {});
  }

  std::mutex mutex;
  std::vector<std::string> posted;
  std::vector<std::string> names;
  std::thread later;
  Harness h;
  PageBridge bridge;
};

TEST(PageBridgeProtocol, EachRequestIsAnsweredOnceByItsId) {
  struct Case {
    const char* request;
    std::vector<std::string> answers;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"command":"echo","args":{"rows":3}})", {R"({"id":1,"ok":{"got":{"rows":3}}})"}},
      {R"({"id":2,"command":"echo"})", {R"({"id":2,"ok":{"got":{}}})"}},
      {R"({"id":3,"command":"fail","args":{}})", {R"({"id":3,"error":"set_default timed out"})"}},
      {R"({"id":4,"command":"Echo","args":{}})", {R"({"id":4,"error":"command Echo not found"})"}},
      {R"({"id":5,"command":"drop","args":{}})", {R"({"id":5,"error":"the command was dropped"})"}},
      {R"({"id":6,"command":"twice","args":{}})", {R"({"id":6,"ok":1})"}},
      {R"({"id":7,"command":"later","args":{}})", {R"({"id":7,"ok":[1,2,3]})"}},
      {R"({"id":8,"args":{}})", {R"({"id":8,"error":"malformed command message"})"}},
      {R"({"id":9,"command":42})", {R"({"id":9,"error":"malformed command message"})"}},
      // Bytes that are not UTF-8 reach the page as U+FFFD, never as an exception.
      {R"({"id":11,"command":"odd"})", {"{\"id\":11,\"ok\":{\"name\":\"odd\uFFFDname\"}}"}},
      {R"({"id":12,"command":"odd_error"})", {"{\"id\":12,\"error\":\"Cesu \uFFFD\uFFFD\uFFFD\"}"}},
      // Nothing to answer to: dropped without a word.
      {R"({"command":"echo"})", {}},
      {R"({"id":"10","command":"echo"})", {}},
      {"not json", {}},
      {"[1,2]", {}},
  };
  BridgeFixture f;
  for (const auto& c : cases) {
    f.bridge.receive(c.request, f.h.app);
    EXPECT_EQ(f.take(), c.answers) << c.request;
  }
  EXPECT_EQ(f.names, (std::vector<std::string>{"echo", "echo", "fail", "Echo", "drop", "twice",
                                               "later", "odd", "odd_error"}))
      << "only well-formed requests reach the dispatcher";
}

TEST(PageBridgeProtocol, EventsCarryTheirNameAndPayload) {
  BridgeFixture f;
  ASSERT_TRUE(f.bridge.emit("audio-show", nullptr));
  ASSERT_TRUE(f.bridge.emit("levels", nlohmann::ordered_json::array({0.5, 1})));
  EXPECT_EQ(f.take(), (std::vector<std::string>{R"({"event":"audio-show","payload":null})",
                                                R"({"event":"levels","payload":[0.5,1]})"}));
}

}  // namespace
}  // namespace vexolin_test
