#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "audio/capture_generation.hpp"
#include "audio/default_switch.hpp"
#include "audio/device_cache.hpp"
#include "fake_shell.hpp"
#include "test_helpers.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using vexolin_lib::AudioCache;
using vexolin_lib::CaptureGen;

// Two outputs, "a" the default, and a cache holding one record.
void prepare(Harness& h) {
  h.audio->add_output({"out-a", "A"});
  h.audio->add_output({"out-b", "B"});
  h.audio->set_default("out-a");
  **h.app.state<AudioCache>()->list.lock() = {{"out-a", "A", true, "speaker"}};
}

std::size_t cache_size(Harness& h) {
  return (*h.app.state<AudioCache>()->list.lock())->size();
}
std::uint64_t generation(Harness& h) {
  return h.app.state<CaptureGen>()->value.load();
}
CommandAnswer set_default(Harness& h, const std::string& id) {
  return invoke(h.shell, h.backend, "set_default_device", {{"id", id}})->wait();
}

class DefaultSwitch : public ::testing::Test {
 protected:
  void SetUp() override { prepare(h); }
  std::size_t cache_size() { return vexolin_test::cache_size(h); }
  std::uint64_t generation() { return vexolin_test::generation(h); }
  CommandAnswer set_default(const std::string& id) { return vexolin_test::set_default(h, id); }
  Harness h;
};

TEST_F(DefaultSwitch, MakesTheOutputTheDefaultThenEmptiesCacheAndAdvancesGeneration) {
  auto answer = set_default("out-b");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer.value().is_null());
  EXPECT_EQ(h.audio->make_default_calls(), std::vector<std::string>{"out-b"});
  EXPECT_EQ(cache_size(), 0u);
  EXPECT_EQ(generation(), 1u);
  // The next switch reaches the stack through the session the first one opened, kept.
  ASSERT_TRUE(set_default("out-b").ok()) << "the current default again still restarts capture";
  EXPECT_EQ(h.audio->sessions_opened(), 1);
  EXPECT_EQ(h.audio->sessions_closed(), 0);
  EXPECT_EQ(h.audio->make_default_calls().size(), 2u);
  EXPECT_EQ(generation(), 2u);
  EXPECT_EQ(h.audio->foreign_thread_uses(), 0);

  // The next listing is fresh and marks the new default.
  auto devices = invoke(h.shell, h.backend, "get_audio_devices")->wait();
  EXPECT_EQ(devices.value()[1]["is_default"], true);
}

// A switch the stack refuses, or one that cannot reach it, answers the stack's own text.
TEST(DefaultSwitchFailures, LeaveCacheAndGenerationAlone) {
  for (AudioCall call : {AudioCall::open_session, AudioCall::make_default}) {
    Harness h;
    prepare(h);
    h.audio->fail(call, "Access denied");
    auto answer = set_default(h, "out-b");
    ASSERT_FALSE(answer.ok()) << name_of(call);
    EXPECT_EQ(answer.error(), "Access denied") << name_of(call);
    EXPECT_EQ(h.audio->default_output(), "out-a") << name_of(call);
    EXPECT_EQ(cache_size(h), 1u) << name_of(call);
    EXPECT_EQ(generation(h), 0u) << name_of(call);
  }
  Harness h;
  prepare(h);
  auto answer = set_default(h, "out-nothing");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "No such output");
  EXPECT_EQ(cache_size(h), 1u);
  EXPECT_EQ(generation(h), 0u);
}

TEST_F(DefaultSwitch, SlowSwitchTimesOutAndItsLateSuccessChangesNothingHere) {
  h.audio->delay(AudioCall::make_default, 150ms);
  auto outcome = vexolin_lib::set_default_device(h.app, h.backend, "out-b", 100ms);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "set_default timed out");
  // The worker finishes the switch later, untouched by the caller that gave up.
  ASSERT_TRUE(eventually([&] { return h.audio->default_output() == "out-b"; }));
  EXPECT_EQ(cache_size(), 1u);
  EXPECT_EQ(generation(), 0u);
}

TEST_F(DefaultSwitch, RealDeadlineIsThreeSeconds) {
  h.audio->hang(AudioCall::make_default);
  const auto started = std::chrono::steady_clock::now();
  auto answer = set_default("out-b");
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "set_default timed out");
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 4000ms);
  h.audio->release_hangs();
  EXPECT_TRUE(eventually([&] { return h.audio->default_output() == "out-b"; }));
}

TEST_F(DefaultSwitch, SimultaneousSwitchesRunOneAtATimeAndTheLastWins) {
  h.audio->add_output({"out-c", "C"});
  h.audio->delay(AudioCall::make_default, 10ms);
  std::vector<std::shared_ptr<PageCall>> calls;
  for (const char* id : {"out-b", "out-a", "out-c"})
    calls.push_back(invoke(h.shell, h.backend, "set_default_device", {{"id", id}}));
  for (auto& call : calls) EXPECT_TRUE(call->wait().ok());

  const auto made = h.audio->make_default_calls();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(h.audio->most_at_once(AudioCall::make_default), 1) << "switches overlapped";
  EXPECT_EQ(h.audio->default_output(), made.back());
  EXPECT_EQ(generation(), 3u);
  EXPECT_EQ(h.audio->foreign_thread_uses(), 0);
}

}  // namespace
}  // namespace vexolin_test
