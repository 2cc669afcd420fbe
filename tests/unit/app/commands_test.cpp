/*
 * Invokes the page's commands by name with JSON arguments and checks the exact answers, error
 * texts and side effects. Most tests go through the fixture's call(), which expects the name to be
 * known and waits for the answer, so that commands answering later are tested like those answering
 * at once. The harness supplies the shell, whose log shows what was done to the window, and the
 * simulated audio system, which counts calls. Tests script failures on either before invoking.
 */
#include <gtest/gtest.h>

#include "audio/capture_generation.hpp"
#include "fake_shell.hpp"

namespace vexolin_test {
namespace {

using nlohmann::ordered_json;

class Commands : public ::testing::Test {
 protected:
  CommandAnswer call(const std::string& name, ordered_json arguments = ordered_json::object()) {
    auto c = invoke(h.shell, h.backend, name, std::move(arguments));
    EXPECT_TRUE(c->handled) << name;
    return c->wait();
  }
  Harness h;
};

// Covers wrong case, a trailing and a leading space, a hyphen for the underscore, and the empty
// name. It uses invoke directly because call() expects the name to be handled.
TEST_F(Commands, NamesAreMatchedExactly) {
  for (const char* name : {"Get_Spectrum", "get_spectrum ", " get_spectrum", "GET_AUDIO_DEVICES",
                           "hide-selector", ""}) {
    auto c = invoke(h.shell, h.backend, name);
    EXPECT_FALSE(c->handled) << '"' << name << '"';
    EXPECT_FALSE(c->answer.has_value()) << "the shell, not the dispatcher, rejects " << name;
  }
}

// Comparing the dumped text also pins the number type: integer zeros would print as 0, not 0.0.
TEST_F(Commands, GetSpectrumRightAfterStartIsTwelveZeros) {
  auto answer = call("get_spectrum");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value().dump(), "[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]");
}

struct RowsCase {
  const char* json;  // the argument object as the page sends it
  bool accepted;
};

// 4294967295 is the largest unsigned 32-bit value and passes; 4294967296 is refused. 3.0 and 1e2
// are whole numbers, but the JSON parser reads them as floating point, so they are refused too.
// Unknown keys are ignored, while "Rows" does not count as "rows".
TEST_F(Commands, ResizeSelectorDecodesRowsStrictly) {
  const RowsCase cases[] = {
      {R"({"rows":0})", true},           {R"({"rows":3})", true},
      {R"({"rows":4294967295})", true},  {R"({"rows":2,"extra":"ignored"})", true},
      {R"({"rows":-1})", false},         {R"({"rows":1.5})", false},
      {R"({"rows":3.0})", false},        {R"({"rows":1e2})", false},
      {R"({"rows":"3"})", false},        {R"({"rows":null})", false},
      {R"({"rows":true})", false},       {R"({})", false},
      {R"({"rows":4294967296})", false}, {R"({"Rows":3})", false},
  };
  for (const auto& c : cases) {
    // All cases share one shell, so an accepted case's log entries would otherwise make the next
    // refused case fail.
    h.shell->log->clear();
    auto answer = call("resize_selector", ordered_json::parse(c.json));
    if (c.accepted) {
      ASSERT_TRUE(answer.ok()) << c.json << ": " << answer.error();
      EXPECT_TRUE(answer.value().is_null());
      EXPECT_FALSE(h.shell->log->entries().empty()) << c.json;
    } else {
      ASSERT_FALSE(answer.ok()) << c.json;
      // A refusal must name both the argument and the command.
      EXPECT_NE(answer.error().find("`rows`"), std::string::npos) << answer.error();
      EXPECT_NE(answer.error().find("`resize_selector`"), std::string::npos) << answer.error();
      EXPECT_TRUE(h.shell->log->entries().empty()) << c.json << ": the window is unchanged";
    }
  }
}

TEST_F(Commands, SetDefaultDeviceNeedsAStringId) {
  for (const char* arguments : {R"({})", R"({"id":7})", R"({"id":null})", R"({"ID":"x"})"}) {
    auto answer = call("set_default_device", ordered_json::parse(arguments));
    ASSERT_FALSE(answer.ok()) << arguments;
    EXPECT_NE(answer.error().find("`id`"), std::string::npos) << answer.error();
    EXPECT_NE(answer.error().find("`set_default_device`"), std::string::npos);
  }
  // A refused argument must be caught before the audio stack is reached: no session was opened,
  // and the capture generation still has its starting value.
  EXPECT_EQ(h.audio->calls(AudioCall::open_session), 0) << "nothing is switched";
  EXPECT_EQ(h.app.state<vexolin_lib::CaptureGen>()->value.load(), 0u);
}

// A window command answers what went wrong with the window: that there is none, or the shell's
// own description of the operation that failed.
TEST_F(Commands, WindowCommandsAnswerWhatWentWrongWithTheWindow) {
  // The first two cases have no popup at all; the other two have one and make a single operation
  // on it fail.
  const struct {
    bool with_popup;
    std::set<std::string> failing;
    const char* name;
    const char* arguments;
    const char* expected;
  } cases[] = {
      {false, {}, "hide_selector", R"({})", "window missing"},
      {false, {}, "resize_selector", R"({"rows":2})", "window missing"},
      {true, {"hide"}, "hide_selector", R"({})", "hide failed"},
      {true, {"set_size"}, "resize_selector", R"({"rows":2})", "set_size failed"},
  };
  for (const auto& c : cases) {
    // Whether there is a popup is settled at construction, so each case builds its own shell and
    // registers the states on it, borrowing only the harness's audio backend.
    auto shell = std::make_shared<FakeShell>(c.with_popup);
    register_states(shell->states());
    if (c.with_popup) shell->popup->fail(c.failing);
    auto answer = invoke(shell, h.backend, c.name, ordered_json::parse(c.arguments))->wait();
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error(), c.expected) << c.name;
    shell->release_handlers();
  }
}

// The dump is compared as a whole, so key order, the escaped quotes and the absence of spaces all
// count. Only B is the default, and "HDMI Monitor" yields "hdmi" where the other name yields
// "speaker".
TEST_F(Commands, GetAudioDevicesAnswersTheCompactRecordList) {
  h.audio->add_output({"{0.0.0.00000000}.{A}", "Speakers \"Desk\""});
  h.audio->add_output({"{0.0.0.00000000}.{B}", "HDMI Monitor"});
  h.audio->set_default("{0.0.0.00000000}.{B}");
  auto answer = call("get_audio_devices");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value().dump(),
            R"([{"id":"{0.0.0.00000000}.{A}","name":"Speakers \"Desk\"","is_default":false,)"
            R"("device_type":"speaker"},{"id":"{0.0.0.00000000}.{B}","name":"HDMI Monitor",)"
            R"("is_default":true,"device_type":"hdmi"}])");
}

// A listing that fails in the audio stack is answered with an empty list, but a task that fails
// itself must surface as an error. The id "x" names no output, yet the answer is the task's
// failure, not a complaint about the id.
TEST_F(Commands, AsyncCommandsReportABlockingTaskThatFailed) {
  h.shell->fail({"blocking"});
  auto devices = call("get_audio_devices");
  ASSERT_FALSE(devices.ok());
  EXPECT_EQ(devices.error(), "blocking task failed");
  auto switched = call("set_default_device", {{"id", "x"}});
  ASSERT_FALSE(switched.ok());
  EXPECT_EQ(switched.error(), "blocking task failed");
}

}  // namespace
}  // namespace vexolin_test
